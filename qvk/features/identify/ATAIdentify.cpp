/*
 * Prepares and reads an ATA drive's IDENTIFY DEVICE data and decodes it to XML. identify calls
 * canRun itself, so it fails early with that status on an unsuitable device or NVMe-only
 * parameters. Only then does it send the error-clearing commands and the identify read.
 */
#include "qvk/features/identify/ATAIdentify.h"

#include <utility>

#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/identify/IdentifyDecoders.h"

namespace qvk::features::identify::ata {

Identify::Identify(std::shared_ptr<core::Device> device, const core::PropertyMap& parameters)
    : IdentifyInterface(std::move(device), parameters)
{}

Identify::~Identify() = default;

core::Status Identify::canRun()
{
    QVK_SCOPE_TRACE();
    // A null device fails here, before identify dereferences it.
    if (!device || !device->supportsCommandSet(constants::COMMAND_SET_ATA)) {
        return core::status::commandSetNotSupported();
    }
    if (parameters.contains(core::properties::ControllerNamespaceStructure()) ||
        parameters.contains(core::properties::NamespaceId())) {
        return core::status::featureNotSupportedByDrive();
    }
    return core::status::completedSuccessfully();
}

core::Status Identify::identify()
{
    QVK_SCOPE_TRACE();
    const core::Status allowed = canRun();
    if (allowed != core::status::completedSuccessfully()) {
        return allowed;
    }
    if (!device->getBool(core::properties::CSMI())) {
        QVK_LOG_DEBUG << "Attempting ReadDMA first to clear potential PIO errors";
        commands::ata::ReadDMA readDma;
        readDma.currentTaskFile.sectorCount = 1;
        readDma.transferBlocks = 1;
        // One sector at LBA 0, read only for its side effect on the drive's error state.
        commands::ata::setAddress28(readDma, 0);
        if (device->sendCommandWithoutData(readDma).getStatus() != core::status::completedSuccessfully()) {
            QVK_LOG_DEBUG << "ReadDMA failed for some reason. Trying CheckPowerMode instead";
            commands::ata::CheckPowerMode checkPowerMode;
            // Only clears the drive's error state; what it reports does not matter.
            device->sendCommandWithoutData(checkPowerMode).getStatus().ignore();
        }
    }
    commands::ata::IdentifyDevice identifyDevice;
    return readIdentifyData(identifyDevice);
}

std::unique_ptr<core::xml::XmlObject> Identify::toXmlObject()
{
    // Without a device the decoder gets an empty static map, so device-derived rows come out
    // without values instead of dereferencing null.
    static const core::PropertyMap noProperties;
    return decodeIdentifyDevice(payload, device ? device->properties : noProperties);
}

} // namespace qvk::features::identify::ata
