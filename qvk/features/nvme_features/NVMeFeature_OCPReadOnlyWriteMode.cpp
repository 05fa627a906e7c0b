/*
 * Reads and sets the OCP C2h feature that chooses between read-only and write-through fallback.
 * getProperties takes bits 2:0 of completion dword 0 and lets modeText pick a sentence by the
 * "Select" parameter. setMode checks OCP support, accepts only modes 1 and 2, and sends the mode
 * in dword 11 with Save set.
 */
#include "qvk/features/nvme_features/NVMeFeature_OCPReadOnlyWriteMode.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::features::nvme_features {

namespace {

constexpr std::uint32_t kTransferBytes = 32;
constexpr char kNotFound[] = "Property not found";

// Select 0, 1 and 2 describe the current, default and saved mode; only modes 1 and 2 have a
// sentence there, and other modes get kNotFound. Select 3 has a sentence only for the value 5.
// Select values above 3 return null, which getProperties reads as "set nothing".
const char* modeText(std::uint32_t select, std::uint32_t mode)
{
    switch (select) {
    case 0:
        return mode == 1 ? "The device will transition to Read Only Mode(ROM) at End of Life (EOL) or on PLP failure"
               : mode == 2
                   ? "The device will transition to Write Through Mode(WTM) at End of Life(EOL) or on PLP failure"
                   : kNotFound;
    case 1:
        return mode == 1   ? "Read Only Mode (ROM) is the factory default"
               : mode == 2 ? "The Write Through Mode (WTM) is the factory default"
                           : kNotFound;
    case 2:
        return mode == 1   ? "Last Saved State is Read Only Mode (ROM)"
               : mode == 2 ? "Last Saved Stat is Write Through Mode (WTM)"
                           : kNotFound;
    case 3:
        return mode == 5 ? "Feature is Saveable, Changeable and not Namespace Specific." : kNotFound;
    default:
        return nullptr;
    }
}

} // namespace

NVMeFeature_OCPReadOnlyWriteMode::NVMeFeature_OCPReadOnlyWriteMode(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0xC2, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
    parameters.setUint32(core::properties::TransferBytes(), kTransferBytes);
    parameters.setBool(core::properties::EnableSave(), true);
}

core::Status NVMeFeature_OCPReadOnlyWriteMode::canRun()
{
    const core::Status status = canRunOcp();
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status NVMeFeature_OCPReadOnlyWriteMode::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    const std::uint32_t select = parameters.getUint8(core::properties::Select());
    // Only bits 2:0 count, so a dword 0 of 0x9 reads as mode 1.
    const std::uint32_t mode = *value & 0x7;
    QVK_LOG_INFO << "Selection: " << select;
    QVK_LOG_INFO << "Mode: " << mode;
    // A null text leaves "Mode" unset while the call still succeeds.
    if (const char* text = modeText(select, mode)) {
        properties.setString(core::properties::Mode(), text);
    }
    return core::status::completedSuccessfully();
}

core::Status NVMeFeature_OCPReadOnlyWriteMode::setMode(std::uint32_t mode)
{
    // Support is checked before the argument, so an unsupported drive gets canRun's status even
    // for an invalid mode.
    const core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    QVK_LOG_INFO << "Input mode = " << mode;
    if (mode != 1 && mode != 2) {
        return core::status::invalidReadOnlyWriteThroughMode();
    }
    parameters.setBool(core::properties::Save(), true);
    parameters.setUint32(core::properties::DWORD11(), mode);
    // Namespace 0 is set again here, so a namespace id changed on parameters since construction
    // does not reach the set.
    parameters.setUint32(core::properties::NamespaceId(), 0);
    return sendSetFeature();
}

} // namespace qvk::features::nvme_features
