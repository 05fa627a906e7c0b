/*
 * Two OCP features share this file. For C3h, a set clears the PCIe correctable error counter
 * through the "ClearCounter" property. For C4h, a get reports the IEEE 1667 silo state as a
 * sentence chosen by "Select". Both gate on canRunOcp, but only the C3h feature records that
 * status.
 */
#include <utility>

#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/nvme_features/NVMeFeature_OCP.h"

namespace qvk::features::nvme_features {

NVMeFeature_PCIeCorrectable::NVMeFeature_PCIeCorrectable(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0xC3, 1, NamespaceOfDevice{})
{}

core::Status NVMeFeature_PCIeCorrectable::canRun()
{
    return recordStatus(canRunOcp());
}

core::Status NVMeFeature_PCIeCorrectable::setProperty(const core::Property& property)
{
    // canRun records its status, so lastStatus holds the failure returned here.
    if (canRun() != core::status::completedSuccessfully()) {
        return lastStatus;
    }
    if (!(property == core::properties::ClearCounter())) {
        // Any property other than ClearCounter is refused, and the refusal is recorded.
        return recordStatus(core::status::noPropertiesSpecified());
    }
    parameters.setUint32(core::properties::NamespaceId(), 0);
    // True sets only bit 31 of dword 11; false sends all zeros.
    parameters.setUint32(core::properties::DWORD11(), propertyIsTrue(property) ? 0x80000000u : 0u);
    return sendSetFeature();
}

NVMeFeature_IEEESilo::NVMeFeature_IEEESilo(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0xC4, 0, NamespaceOfDevice{})
{}

core::Status NVMeFeature_IEEESilo::canRun()
{
    // Unlike the C3h feature, the status is returned without being recorded.
    return canRunOcp();
}

core::Status NVMeFeature_IEEESilo::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    // Any nonzero value in bits 2:0 counts as enabled for selects 0-2, while select 3 needs
    // exactly 5.
    const std::uint32_t state = *value & 0x7;
    const bool on = state != 0;
    std::string text;
    switch (parameters.getUint8(core::properties::Select())) {
    case 0:
        text = on ? "Currently Enabled" : "Currently Disabled";
        break;
    case 1:
        text = on ? "Enabled by Default" : "Disabled by Default";
        break;
    case 2:
        text = on ? "Last Saved State is Enabled" : "Last Saved State is Disabled";
        break;
    case 3:
        text = state == 5 ? "Saveable, Changeable and not Namespace Specific" : "Not Saveable or Changeable";
        break;
    default:
        break;
    }
    // The property is set even when select is above 3, with empty text.
    properties.setString(core::Property("Silo", "IEEE1667 Silo Value", core::property_types::string()), text);
    return core::status::completedSuccessfully();
}

} // namespace qvk::features::nvme_features
