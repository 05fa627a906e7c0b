// A simulated driver that answers every control code with the fuzz input, cut to the
// caller's buffer: the fuzz targets put it behind the paths whose replies they read.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/drivers/Driver.h"

namespace marlux::fuzz {

class EchoDriver : public platform::sim::Driver {
public:
    explicit EchoDriver(std::vector<BYTE> reply) : reply_(std::move(reply)) {}
    std::string type() const override { return "echo"; }
    void save(platform::sim::JsonWriter&) const override {}
    DWORD control(platform::sim::IoRequest& request) override
    {
        const std::size_t count = std::min(reply_.size(), request.output.size());
        if (count > 0) {
            request.writeOutput(0, reply_.data(), count);
        }
        request.bytesReturned = static_cast<DWORD>(count);
        return ERROR_SUCCESS;
    }

private:
    std::vector<BYTE> reply_;
};

} // namespace marlux::fuzz
