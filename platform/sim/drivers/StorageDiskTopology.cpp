// The physical-topology query of a volume: one node whose device records are the drives
// the adapter reports behind it.
#include <algorithm>

#include "platform/sim/drivers/StorageDisk.h"
#include "platform/win32/Storage.h"

namespace platform::sim {

// Lays out the head, one node, and then one device record per drive. DeviceDataOffset is counted
// from the node's start, so the records begin at devicesAt. For two drives, Size is devicesAt plus
// twice sizeof(STORAGE_PHYSICAL_DEVICE_DATA). Zero drives still give one node with DeviceCount 0.
DWORD answerTopology(IoRequest& request, const std::vector<DiskFacts::TopologyDevice>& devices)
{
    constexpr std::size_t nodeAt = offsetof(STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR, Node);
    constexpr std::size_t devicesAt = nodeAt + sizeof(STORAGE_PHYSICAL_NODE_DATA);
    const std::size_t size = devicesAt + devices.size() * sizeof(STORAGE_PHYSICAL_DEVICE_DATA);
    STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR head{};
    head.Version = sizeof(STORAGE_PHYSICAL_TOPOLOGY_DESCRIPTOR);
    head.Size = static_cast<DWORD>(size);
    head.NodeCount = 1;
    // A buffer holding the head but not the whole answer gets the head, with Size, and
    // ERROR_MORE_DATA, so the caller can ask again. A smaller buffer gets nothing.
    if (request.output.size() < nodeAt) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    request.writeOutput(0, &head, nodeAt);
    if (request.output.size() < size) {
        request.bytesReturned = static_cast<DWORD>(nodeAt);
        return ERROR_MORE_DATA;
    }
    STORAGE_PHYSICAL_NODE_DATA node{};
    node.DeviceCount = static_cast<DWORD>(devices.size());
    node.DeviceDataLength = static_cast<DWORD>(devices.size() * sizeof(STORAGE_PHYSICAL_DEVICE_DATA));
    node.DeviceDataOffset = sizeof(STORAGE_PHYSICAL_NODE_DATA);
    request.writeOutput(nodeAt, node);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        STORAGE_PHYSICAL_DEVICE_DATA data{};
        data.DeviceId = devices[i].deviceId;
        // Texts are cut to their field width with no terminator; the zeroed record fills shorter
        // texts out with zeros.
        const auto copy = [](BYTE* field, std::size_t width, const std::string& text) {
            std::copy_n(text.data(), std::min(width, text.size()), field);
        };
        copy(data.Vendor, sizeof(data.Vendor), devices[i].vendor);
        copy(data.Model, sizeof(data.Model), devices[i].model);
        copy(data.FirmwareRevision, sizeof(data.FirmwareRevision), devices[i].firmware);
        request.writeOutput(devicesAt + i * sizeof(data), data);
    }
    request.bytesReturned = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

} // namespace platform::sim
