/*
 * Builds and serves the disk stack for an ATA or SCSI drive. load validates the drive kind, port,
 * translation options and path id, and control routes each request by code. Shared storage-disk
 * answers run first, then the pass-through switch applies. After that, layout codes go to an
 * embedded DiskDriver over the same device, pass-through goes to the ATA or SCSI port object,
 * SMART goes to the ATA drive, and bus reset goes to the drive itself.
 */
#include "platform/sim/drivers/InboxDiskDriver.h"

#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaDevice.h"
#include "platform/sim/devices/ScsiDevice.h"
#include "platform/sim/drivers/SmartInterface.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Smart.h"
#include "platform/win32/Storage.h"

namespace platform::sim {

// device_ is declared before disk_, so it copies the pointer before disk_'s initializer moves it
// away; reordering those members would leave device_ empty.
InboxDiskDriver::InboxDiskDriver(std::shared_ptr<Device> device, Port port, BYTE pathId, SatOptions translation)
    : device_(device), port_(port), pathId_(pathId), translation_(translation), disk_(std::move(device))
{
    // Seeds the facts with the path id, so that load, which passes these facts as defaults, keeps
    // it unless the description overrides it.
    facts_.pathId = pathId;
}

std::shared_ptr<Driver> InboxDiskDriver::load(const JsonReader& description, Machine& machine)
{
    auto device = endpointDevice(description, "device", machine);
    const bool ata = dynamic_cast<AtaDevice*>(device.get()) != nullptr;
    if (!ata && dynamic_cast<ScsiDevice*>(device.get()) == nullptr) {
        description.fail("device", "the inbox disk driver serves ATA and SCSI drives");
    }
    // The port defaults from the drive kind. A SCSI drive on an ATA port is rejected below, while
    // an ATA drive may sit on a SCSI port.
    const std::string port = description.text("port", ata ? "ata" : "scsi");
    if (port != "ata" && port != "scsi") {
        description.fail("port", "expected \"ata\" or \"scsi\"");
    }
    if (port == "ata" && !ata) {
        description.fail("port", "an ATA port serves ATA drives");
    }
    SatOptions translation;
    if (description.has("translation")) {
        const JsonReader options = description.object("translation");
        translation.ignoreCheckCondition = options.boolean("ignoreCheckCondition", false);
        const std::string format = options.text("senseFormat", "descriptor");
        if (format != "descriptor" && format != "fixed") {
            options.fail("senseFormat", "expected \"descriptor\" or \"fixed\"");
        }
        translation.fixedFormatSense = format == "fixed";
        options.finish();
    }
    const auto pathId = static_cast<BYTE>(description.number("pathId", 255, 0));
    auto driver = std::make_shared<InboxDiskDriver>(std::move(device), port == "ata" ? Port::Ata : Port::Scsi, pathId,
                                                    translation);
    driver->setDiskFacts(DiskFacts::load(description, driver->facts_));
    driver->setPassThrough(description.boolean("passThrough", true));
    return driver;
}

void InboxDiskDriver::save(JsonWriter& out) const
{
    out.set("device", device_->id());
    out.set("port", port_ == Port::Ata ? "ata" : "scsi");
    out.set("pathId", pathId_);
    // The translation options are always written, even when defaulted, while passThrough is
    // written only when it differs from its default of true.
    JsonWriter& translation = out.object("translation");
    translation.set("ignoreCheckCondition", translation_.ignoreCheckCondition);
    translation.set("senseFormat", translation_.fixedFormatSense ? "fixed" : "descriptor");
    if (!passThrough_) {
        out.set("passThrough", false);
    }
    facts_.save(out);
}

DWORD InboxDiskDriver::control(IoRequest& request)
{
    auto* ata = dynamic_cast<AtaDevice*>(device_.get());
    const DiskPort port = port_ == Port::Ata ? DiskPort::Ata : DiskPort::Scsi;
    if (const auto answer = answerStorageDisk(request, *device_, port, facts_, device_->media())) {
        return *answer;
    }
    // With pass-through turned off, only the two pass-through codes are refused; SMART, layouts
    // and bus reset still work.
    if (!passThrough_ &&
        (request.code == IOCTL_ATA_PASS_THROUGH_DIRECT || request.code == IOCTL_SCSI_PASS_THROUGH_DIRECT)) {
        return ERROR_INVALID_FUNCTION;
    }
    switch (request.code) {
    case IOCTL_DISK_GET_DRIVE_LAYOUT:
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
        return disk_.control(request);
    case IOCTL_ATA_PASS_THROUGH_DIRECT:
        return port_ == Port::Ata && ata != nullptr ? ata_.control(request, *ata) : ERROR_INVALID_FUNCTION;
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        // An ATA drive is reached through a translator built for this request from the saved
        // options, on either port. A non-ATA device here is a SCSI drive, the only other kind load
        // admits.
        if (ata != nullptr) {
            SatTranslator translator(*ata, translation_);
            return scsi_.control(request, translator);
        }
        return scsi_.control(request, dynamic_cast<ScsiDevice&>(*device_));
    case SMART_RCV_DRIVE_DATA:
    case SMART_SEND_DRIVE_COMMAND:
        return port_ == Port::Ata && ata != nullptr ? smartRequest(request, *ata) : ERROR_INVALID_FUNCTION;
    case IOCTL_STORAGE_RESET_BUS:
        return resetBus(request);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

DWORD InboxDiskDriver::resetBus(IoRequest& request)
{
    STORAGE_BUS_RESET_REQUEST reset;
    // A short input, or a path id other than this driver's, is rejected before any device is
    // reset.
    if (!request.readInput(reset) || reset.PathId != pathId_) {
        return ERROR_INVALID_PARAMETER;
    }
    if (auto* ata = dynamic_cast<AtaDevice*>(device_.get())) {
        ata->reset(request);
    } else {
        dynamic_cast<ScsiDevice&>(*device_).reset(request);
    }
    return ERROR_SUCCESS;
}

} // namespace platform::sim
