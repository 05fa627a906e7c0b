// The operating system's own NVMe driver, on a controller's SCSI port or, with a
// namespace, on the disk the namespace makes: protocol-specific property queries
// (adapter level; device level on a disk), the protocol-specific property set, storage
// protocol commands, the hardware firmware download and activation, temperature
// thresholds, bus resets and the miniport firmware requests, and the disk's reads and
// writes.
//
// Machine file: {"driver": "nvmeInbox", "device": "<controller>"} on the port,
// {"driver": "nvmeInbox", "device": "<controller>", "namespace": <id>} on the disk.
#pragma once

#include <optional>

#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/sim/drivers/NvmeNamespaceDisk.h"

namespace platform::sim {

class NvmeInboxDriver : public Driver {
public:
    // nsid 0: the controller's port.
    NvmeInboxDriver(std::shared_ptr<Device> controller, DWORD nsid);
    static std::shared_ptr<Driver> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return "nvmeInbox"; }
    DWORD control(IoRequest& request) override;
    void save(JsonWriter& out) const override;
    Media* blockStorage() override;

private:
    DWORD queryProperty(IoRequest& request);
    DWORD setProperty(IoRequest& request);
    DWORD protocolCommand(IoRequest& request);
    DWORD firmwareDownload(IoRequest& request);
    DWORD firmwareActivate(IoRequest& request);
    DWORD temperatureThreshold(IoRequest& request);

    std::shared_ptr<Device> device_;
    NvmeController& controller_;
    DWORD nsid_;
    std::optional<NvmeNamespaceDisk> disk_;
};

} // namespace platform::sim
