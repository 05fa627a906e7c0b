#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Property.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}

// The parameters of the SCT transport.
namespace qvk::core::properties {
Property ActionCode();
Property FunctionCode();
// Pages to read from log E1h after the key page; 0: no data phase.
Property Sectors();
// The most pages one SMART READ LOG asks for; 255 when absent (or 0).
Property TransferSize();
} // namespace qvk::core::properties

namespace qvk::features::sct {

// Carries one SCT command to an ATA drive: the 512-byte key page written with SMART
// WRITE LOG to log E0h, then, when the command has data, SMART READ LOG of log E1h in
// chunks of at most TransferSize pages. Its owner (feature control, data tables) sets
// the codes and the sector count, lays out key-page bytes 4 to 511 in
// keyPageParameters, calls sendSCT and reads returnedValue and dataBuffer.
class SCT : public Feature {
public:
    // ATA log pages are 512 bytes whatever the drive's logical sector size.
    static constexpr std::uint32_t logPageBytes = 512;

    explicit SCT(std::shared_ptr<core::Device> device);
    ~SCT() override;

    // The maker's drive, no RAID volume, no error state, reached through "ATA".
    virtual core::Status canRun();

    void setActionCode(std::uint16_t code);
    void setFunctionCode(std::uint16_t code);
    void setSectors(std::uint32_t count);

    core::Status sendSCT();

    // Bytes read in the data phase of the last successful key page: Sectors x 512 bytes,
    // zero where nothing was read.
    core::Payload dataBuffer;
    // After each successful key page: LBA Low (high byte) and Sector Count (low byte) as
    // the drive returned them.
    std::uint16_t returnedValue = 0;
    // Key-page bytes 4 to 511; they keep their values from one command to the next.
    core::Payload keyPageParameters;

private:
    std::uint32_t chunkLimit() const;
    // The data phase of sendSCT, which logs at site.
    core::Status readData(const core::LogSite& site, std::uint32_t sectors);

    std::shared_ptr<core::Device> device;
};

} // namespace qvk::features::sct
