/*
 * Builds a plain disk from its machine-file entry: its id and any media.
 */
#include "platform/sim/devices/BasicDisk.h"

namespace platform::sim {

std::shared_ptr<Device> BasicDisk::load(const JsonReader& description)
{
    auto disk = std::make_shared<BasicDisk>(description.text("id"));
    disk->loadCommon(description);
    return disk;
}

} // namespace platform::sim
