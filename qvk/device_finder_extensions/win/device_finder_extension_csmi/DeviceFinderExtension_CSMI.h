#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Types.h"
#include "qvk/core/DeviceFinderExtension.h"
#include "qvk/core/Status.h"
#include "qvk/core/Prototype.h"

namespace qvk::core {
class Device;
class DeviceIOControlUtility;
} // namespace qvk::core

namespace qvk::connections::path {
class Connection;
}

namespace qvk::device_finder_extensions::csmi {

// "CSMI" (priority 99): the member drives of the RAID sets behind CSMI-capable RAID
// drivers on the SCSI ports, each with the path that reaches it through the driver, and
// each attached to the volume the operating system shows for its set.
class DeviceFinderExtension : public core::Prototype<DeviceFinderExtension, core::DeviceFinderExtension> {
public:
    using Port = std::shared_ptr<connections::path::Connection>;
    // The volumes that received members in one matching pass, by address.
    using VolumeMap = std::map<core::Device*, core::Device*>;

    // Pairs members with volumes: the topology query of a volume and the attach step.
    class DeviceFinderHelper {
    public:
        // One physical drive as a volume's adapter reports it.
        struct TopologyMemberModel {
            std::string model; // cleaned
            std::uint32_t deviceId = 0;
        };

        explicit DeviceFinderHelper(std::shared_ptr<core::DeviceIOControlUtility> utility);
        virtual ~DeviceFinderHelper();
        DeviceFinderHelper(const DeviceFinderHelper&) = default;
        DeviceFinderHelper& operator=(const DeviceFinderHelper&) = default;

        // The drives behind the volume, node by node; empty (with a warning) on any failure.
        virtual std::vector<TopologyMemberModel> retrieveDeviceTopologyMemberModels(core::Device& volume);
        // Records the pairing on both sides and enters the volume in volumes.
        void addMemberToVolume(core::Device& volume, core::Device& member, VolumeMap& volumes);

        std::shared_ptr<core::DeviceIOControlUtility> ioControlUtility;
    };

    DeviceFinderExtension();
    // Clones share the prototype's utility.
    DeviceFinderExtension(const DeviceFinderExtension& other) = default;
    // The copy step takes the name and the priority only: the helper stays this one's.
    DeviceFinderExtension& operator=(const DeviceFinderExtension& other);

    void scan(core::DeviceScanList& devices) override;

    // Sets CSMI access in the parameters of the maker's RAID driver services.
    void enableCSMIInRegistry();
    void scanCSMI(const Port& port, core::DeviceScanList& devices);
    // Each fills the caller's zero-filled buffer with one request.
    core::Status getDriverInformation(const Port& port, std::vector<BYTE>& buffer);
    core::Status getPhyInfo(const Port& port, std::vector<BYTE>& buffer);
    core::Status getRAIDInfo(const Port& port, std::vector<BYTE>& buffer);
    void getRAIDMembers(const Port& port, core::DeviceScanList& members, const core::DeviceScanList& devices,
                        const std::vector<BYTE>& phyInfo, const std::vector<BYTE>& raidInfo,
                        const std::vector<BYTE>& driverInfo);
    void matchMembersToVolume(const Port& port, core::DeviceScanList& devices, core::DeviceScanList& members);

    DeviceFinderHelper helper;
};

} // namespace qvk::device_finder_extensions::csmi
