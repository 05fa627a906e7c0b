#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/core/Command.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Status.h"

namespace qvk::core {
class CommandTransaction;
}

namespace qvk::commands::generic_ioctl {

// SRB_IO_CONTROL request code of the OFA NVMe driver interface that resets the
// controller of one RAID member.
inline constexpr uint32_t OFA_NVME_RESET_CONTROL_CODE = NVME_RESET_DEVICE_SRB_IO_CODE;
// Fixed word of every OFANVMeReset request (data bytes 4-7) that the driver in
// charge expects; the simulated driver checks it too.
inline constexpr uint32_t OFA_NVME_RESET_MARKER = NVME_RESET_DEVICE_MARKER;

// The driver-private request of the "NvmeMini" interface: an SRB_IO_CONTROL header
// and nine data bytes, little-endian, one buffer for input and output.
#pragma pack(push, 1)
struct NvmeMiniRequest {
    SRB_IO_CONTROL header;
    uint8_t data[9];
};
#pragma pack(pop)

static_assert(sizeof(NvmeMiniRequest) == 37);
static_assert(offsetof(NvmeMiniRequest, data) == 28);

inline constexpr const char (&NVME_MINI_SIGNATURE)[8] = NVME_MINIPORT_SIGNATURE;

// The name of a storage control code, "Unknown" when it has none.
std::string controlCodeToString(uint32_t controlCode);

// A raw device I/O control request, handed unchanged to the driver by the generic
// IOCTL path. The sizes are what the driver is told and are kept apart from the
// payloads; one payload may serve as both input and output.
class Command : public core::Command {
public:
    explicit Command(std::string name);

    // Always a plain Command: a clone keeps the fields but not a leaf's behaviour.
    std::unique_ptr<core::Command> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::Command::copyFrom;

    // What the transaction of a send becomes: unchanged here.
    virtual core::CommandTransaction getResult(const core::CommandTransaction& transaction) const;
    // Called by the path before each send with its time-out in whole seconds.
    virtual void setTimeout(uint32_t seconds);
    // Takes every field of the other request (its buffers shared), the names included.
    virtual void copyFrom(const Command& other);

    // Code 75 "Invalid transfer size specified." when a size exceeds its payload:
    // the driver would otherwise read or write past our buffer. Checked by the path
    // before anything is sent.
    core::Status validateTransferSizes() const;

    // true: the disk's own device path; false: the adapter's SCSI port.
    bool isPhysicalHandleCommand = false;
    uint32_t controlCode = 0;
    core::Payload inputBuffer;
    uint32_t inputBufferSize = 0;
    core::Payload outputBuffer;
    uint32_t outputBufferSize = 0;
    // The driver's byte count of the last send, written back by the path.
    uint32_t bytesReturned = 0;
};

// IOCTL_STORAGE_RESET_BUS: one input byte, the PathId (0 until the user sets it).
class Reset : public Command {
public:
    Reset();

    std::string toString() const override;
};

// An "NvmeMini" request to the OFA NVMe driver interface through
// IOCTL_SCSI_MINIPORT; the driver answers in the same 37-byte buffer.
class PQVNVMePrivateIoctl : public Command {
public:
    explicit PQVNVMePrivateIoctl(std::string name);

    // A ReturnCode other than 0 on a successful send becomes the driver's status.
    core::CommandTransaction getResult(const core::CommandTransaction& transaction) const override;
    // Writes the Timeout field of the request.
    void setTimeout(uint32_t seconds) override;
};

// Resets the controller of a member behind the enterprise RAID driver; the user
// writes the member's disk identifier into ReturnCode before sending.
class OFANVMeReset : public PQVNVMePrivateIoctl {
public:
    OFANVMeReset();
};

} // namespace qvk::commands::generic_ioctl
