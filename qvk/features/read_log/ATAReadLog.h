#pragma once

#include <cstdint>
#include <memory>

#include "qvk/core/Payload.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::read_log {

// Reads an ATA general-purpose log with READ LOG EXT. The parameters "LogAddress",
// "PageNum", "SectorCount" (pages, 1 when absent) and "SectorsPerTransfer" (255 when
// absent) choose what is read; a long read goes in chunks of at most that many pages.
class ATAReadLog : public Feature {
public:
    explicit ATAReadLog(std::shared_ptr<core::Device> device);
    ~ATAReadLog() override;

    void setLogAddress(std::uint8_t logAddress);
    // Every user reads a single page.
    void setSectorCount();

    // Success when the device is reached through "ATA".
    core::Status canRun();
    // Reads the log into the result; a refused call leaves the previous result. A failing
    // chunk ends the read and the result keeps the chunks before it.
    core::Status sendCommand();
    const core::Payload& getPayload() const { return result; }

private:
    std::shared_ptr<core::Device> device;
    core::Payload result;
};

} // namespace qvk::features::read_log
