/*
 * Turns CSMI IOCTL_SCSI_MINIPORT requests into commands for the configured member drives. load
 * reads the members, rejects repeated ports and devices that are neither SATA nor NVMe, and wraps
 * any NVMe members in a VsxRaidDriver. control first routes bus resets and the vendor NVMe,
 * firmware and remap signatures to that driver, then answers the STP pass-through itself and hands
 * the other CSMI codes to discovery.
 */
#include "platform/sim/drivers/CsmiMiniport.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaFis.h"
#include "platform/sim/drivers/Miniport.h"
#include "platform/sim/drivers/VsxRaidDriver.h"
#include "platform/win32/Csmi.h"
#include "platform/win32/Storage.h"
#include "platform/win32/VoraxDrivers.h"

namespace platform::sim {

namespace {

// Byte offsets into the request buffer: the pass-through parameters, the status block written
// back, and the data that follows the fixed part.
constexpr std::size_t parametersAt = offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Parameters);
constexpr std::size_t statusAt = offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, Status);
constexpr std::size_t dataAt = offsetof(CSMI_SAS_STP_PASSTHRU_BUFFER, bDataBuffer);

// The direction of uFlags: exactly one of read, write and unspecified, and data only with
// read or write.
bool directionOf(ULONG flags, ULONG length, DataDirection& direction)
{
    const ULONG directions = flags & (CSMI_SAS_STP_READ | CSMI_SAS_STP_WRITE | CSMI_SAS_STP_UNSPECIFIED);
    const ULONG protocol = flags & (CSMI_SAS_STP_PIO | CSMI_SAS_STP_DMA);
    // Only a value equal to exactly one of the two protocol constants passes; with neither set the
    // value is zero and fails.
    if (protocol != CSMI_SAS_STP_PIO && protocol != CSMI_SAS_STP_DMA) {
        return false;
    }
    // Any combination other than one of the three single direction values reaches default and
    // fails.
    switch (directions) {
    case CSMI_SAS_STP_READ:
        direction = DataDirection::In;
        return true;
    case CSMI_SAS_STP_WRITE:
        direction = DataDirection::Out;
        return true;
    case CSMI_SAS_STP_UNSPECIFIED:
        direction = DataDirection::None;
        // Unspecified means no data, so it is accepted only with a zero length.
        return length == 0;
    default:
        return false;
    }
}

} // namespace

CsmiMiniport::CsmiMiniport(std::vector<Member> members) : members_(std::move(members)) {}

std::shared_ptr<Driver> CsmiMiniport::load(const JsonReader& description, Machine& machine)
{
    std::vector<Member> members;
    for (const auto& entry : description.objects("members")) {
        Member member;
        member.portIdentifier = static_cast<BYTE>(entry.number("portIdentifier", 0xFE));
        // Defaults to the port identifier; save writes it only when it differs, so the file reads
        // back the same.
        member.phyIdentifier = static_cast<BYTE>(entry.number("phyIdentifier", 0xFE, member.portIdentifier));
        const std::vector<BYTE> address = entry.hex("sasAddress");
        if (address.size() != member.sasAddress.size()) {
            entry.fail("sasAddress", "must be 8 bytes");
        }
        std::copy(address.begin(), address.end(), member.sasAddress.begin());
        member.device = endpointDevice(entry, "device", machine);
        // The casts decide the member kind: drive is set for a SATA member, controller for an NVMe
        // one, and stpPassThrough and raidConfig branch on which is set.
        member.drive = dynamic_cast<AtaDevice*>(member.device.get());
        member.controller = dynamic_cast<NvmeController*>(member.device.get());
        if (member.drive == nullptr && member.controller == nullptr) {
            entry.fail("device", "a CSMI member is a SATA or an NVMe drive");
        }
        if (entry.has("raidSet")) {
            member.raidSet = static_cast<std::uint32_t>(entry.number("raidSet", 255));
        }
        member.driveStatus = static_cast<BYTE>(entry.number("driveStatus", 255, 0));
        entry.finish();
        // Ports must be distinct, since a pass-through addressed by port selects a member by port
        // alone; PHY identifiers are not checked here.
        for (const auto& other : members) {
            if (other.portIdentifier == member.portIdentifier) {
                entry.fail("portIdentifier", "must be a port of its own");
            }
        }
        members.push_back(std::move(member));
    }
    std::vector<VsxRaidDriver::Member> nvmeMembers;
    for (const auto& member : members) {
        if (member.controller != nullptr) {
            // Bytes 3, 1 and 0 of the SAS address, in that order, are handed to the NVMe driver as
            // its address for the member; byte 2 is not passed.
            nvmeMembers.push_back(
                {member.sasAddress[3], member.sasAddress[1], member.sasAddress[0], member.device, member.controller});
        }
    }
    auto driver = std::make_shared<CsmiMiniport>(std::move(members));
    // Without NVMe members nvmeMembers_ stays null, and control never forwards the vendor
    // requests.
    if (!nvmeMembers.empty()) {
        driver->nvmeMembers_ = std::make_shared<VsxRaidDriver>(std::move(nvmeMembers));
    }
    // Loaded after the members exist, because it checks each member's raidSet against the sets it
    // reads.
    driver->loadDiscovery(description);
    return driver;
}

void CsmiMiniport::save(JsonWriter& out) const
{
    JsonWriter& list = out.array("members");
    for (const auto& member : members_) {
        JsonWriter& entry = list.addObject();
        entry.set("portIdentifier", member.portIdentifier);
        if (member.phyIdentifier != member.portIdentifier) {
            entry.set("phyIdentifier", member.phyIdentifier);
        }
        entry.set("sasAddress", toHex(member.sasAddress.data(), member.sasAddress.size()));
        entry.set("device", member.device->id());
        if (member.raidSet) {
            entry.set("raidSet", *member.raidSet);
        }
        if (member.driveStatus != 0) {
            entry.set("driveStatus", member.driveStatus);
        }
    }
    saveDiscovery(out);
}

DWORD CsmiMiniport::control(IoRequest& request)
{
    // Checked before the CSMI signatures so that a bus reset or vendor request reaches the RAID
    // driver; without NVMe members these fall through and fail below as invalid functions.
    if (nvmeMembers_ && (request.code == IOCTL_STORAGE_RESET_BUS || hasSignature(request, VSX_NVME_SIGNATURE) ||
                         hasSignature(request, VSX_FIRMWARE_SIGNATURE) || hasSignature(request, VSX_REMAP_SIGNATURE))) {
        return nvmeMembers_->control(request);
    }
    if (request.code != IOCTL_SCSI_MINIPORT ||
        (!hasSignature(request, CSMI_SAS_SIGNATURE) && !hasSignature(request, CSMI_ALL_SIGNATURE) &&
         !hasSignature(request, CSMI_RAID_SIGNATURE))) {
        return ERROR_INVALID_FUNCTION;
    }
    SRB_IO_CONTROL header{};
    if (const DWORD error = readSrbHeader(request, header); error != ERROR_SUCCESS) {
        return error;
    }
    // If echoRequest fails, the request fails with ERROR_INSUFFICIENT_BUFFER and no CSMI return
    // code is written.
    if (!echoRequest(request)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // Stays BAD_CNTL_CODE when the code is unknown or comes under a signature its handler does not
    // take, e.g. an STP pass-through under the RAID signature.
    ULONG returnCode = CSMI_SAS_STATUS_BAD_CNTL_CODE;
    if (header.ControlCode == CC_CSMI_SAS_STP_PASSTHRU && hasSignature(request, CSMI_SAS_SIGNATURE)) {
        returnCode = stpPassThrough(request);
    } else if (const auto answered = discovery(request, header)) {
        returnCode = *answered;
    }
    // Handler errors are reported in ReturnCode only; the IOCTL itself succeeds with the whole
    // output returned.
    request.writeOutput(offsetof(SRB_IO_CONTROL, ReturnCode), returnCode);
    request.bytesReturned = static_cast<DWORD>(request.output.size());
    return ERROR_SUCCESS;
}

ULONG CsmiMiniport::stpPassThrough(IoRequest& request)
{
    CSMI_SAS_STP_PASSTHRU parameters{};
    // input.size() - dataAt is computed only after input.size() >= dataAt has been checked, so it
    // cannot wrap; uDataLength must fit in what follows the fixed part.
    if (!request.readInput(parameters, parametersAt) || request.input.size() < dataAt ||
        parameters.uDataLength > request.input.size() - dataAt) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    const Member* target = nullptr;
    // A PHY identifier equal to CSMI_SAS_USE_PORT_IDENTIFIER selects by port, otherwise by PHY;
    // the loop does not stop, so the last match is kept.
    for (const auto& member : members_) {
        const bool byPort = parameters.bPhyIdentifier == CSMI_SAS_USE_PORT_IDENTIFIER;
        if (byPort ? member.portIdentifier == parameters.bPortIdentifier
                   : member.phyIdentifier == parameters.bPhyIdentifier) {
            target = &member;
        }
    }
    if (target == nullptr) {
        return parameters.bPhyIdentifier == CSMI_SAS_USE_PORT_IDENTIFIER ? CSMI_SAS_PORT_DOES_NOT_EXIST
                                                                         : CSMI_SAS_PHY_DOES_NOT_EXIST;
    }
    if (target->drive == nullptr) {
        return CSMI_SAS_STATUS_FAILED; // an NVMe member speaks no SATA
    }
    // Compared with the member's true address, even when discovery reports the old address form.
    if (std::memcmp(parameters.bDestinationSASAddress, target->sasAddress.data(), target->sasAddress.size()) != 0) {
        return CSMI_SAS_NO_DEVICE_ADDRESS;
    }
    wire::ata::RegisterHostToDeviceFis fis;
    std::memcpy(&fis, parameters.bCommandFIS, sizeof(fis));
    DataDirection direction = DataDirection::None;
    // Without a register host-to-device FIS that has the command bit set, nothing is sent to the
    // drive.
    if (fis.fisType != wire::ata::RegisterHostToDeviceFis::type ||
        (fis.flags & wire::ata::RegisterHostToDeviceFis::commandBit) == 0 ||
        !directionOf(parameters.uFlags, parameters.uDataLength, direction)) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    AtaCommand command = commandFromFis(fis);
    command.direction = direction;
    if (direction == DataDirection::Out) {
        command.dataOut = std::span<const BYTE>(request.input.data() + dataAt, parameters.uDataLength);
    } else if (direction == DataDirection::In) {
        command.dataInLength = parameters.uDataLength;
    }
    // Whatever the drive reports, the CSMI status is success; a device error shows only in the
    // status FIS.
    const AtaResult result = target->drive->execute(command, request);

    CSMI_SAS_STP_PASSTHRU_STATUS status{};
    status.bConnectionStatus = CSMI_SAS_OPEN_ACCEPT;
    const wire::ata::RegisterDeviceToHostFis answer = statusFis(result);
    std::memcpy(status.bStatusFIS, &answer, sizeof(status.bStatusFIS));
    if (direction == DataDirection::In) {
        // Reports the bytes actually copied: a 512-byte answer to a 4096-byte read gives
        // uDataBytes 512.
        const std::size_t count = std::min<std::size_t>(result.data.size(), parameters.uDataLength);
        if (count > 0) {
            request.writeOutput(dataAt, result.data.data(), count);
        }
        status.uDataBytes = static_cast<ULONG>(count);
    } else if (direction == DataDirection::Out) {
        // For writes the whole requested length is reported as moved.
        status.uDataBytes = parameters.uDataLength;
    }
    request.writeOutput(statusAt, status);
    return CSMI_SAS_STATUS_SUCCESS;
}

} // namespace platform::sim
