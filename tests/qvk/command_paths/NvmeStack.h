#pragma once

// The NVMe stacks of platform/sim/machines/nvme.json for the NVMe transports' tests: a
// drive of the maker on the inbox driver (port \\.\Scsi2:, disk \\.\PhysicalDrive2), one on
// the maker's driver (\\.\Scsi3:, \\.\PhysicalDrive3) and one on its debug build
// (\\.\Scsi4:), two disks of the enterprise RAID edition (\\.\Scsi5:, disk ids 7 and 8), two
// members of the RAID driver (\\.\Scsi6:, targets 0 and 1), and another maker's drive on
// the inbox driver (\\.\Scsi7:, \\.\PhysicalDrive7). Each test gets the machine afresh.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/devices/NvmeDrive.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/PropertyMap.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/support/MachineFixture.h"
#include "wire/Endian.h"

namespace marlux::testing {

inline constexpr char inboxPort[] = "\\\\.\\Scsi2:";
inline constexpr char inboxDisk[] = "\\\\.\\PhysicalDrive2";
inline constexpr char pqvPort[] = "\\\\.\\Scsi3:";
inline constexpr char pqvDisk[] = "\\\\.\\PhysicalDrive3";
inline constexpr char debugPort[] = "\\\\.\\Scsi4:";
inline constexpr char enterprisePort[] = "\\\\.\\Scsi5:";
inline constexpr char raidPort[] = "\\\\.\\Scsi6:";
inline constexpr char otherPort[] = "\\\\.\\Scsi7:";

// The family firmware images for the fixture's maker drives name: their model.
inline constexpr char inboxFamily[] = "VORAX CSHH9XE512G5T";
inline constexpr char pqvFamily[] = "VORAX YUPW2WZ800G8Y";
inline constexpr char raidFamily[] = "VORAX TTUH1PV400G4M";

class NvmeStack : public ::testing::Test {
protected:
    std::shared_ptr<platform::sim::Machine> machine = machineFixture("nvme.json");
    platform::sim::MachineInstall install{machine};

    std::shared_ptr<qvk::connections::path::Connection> open(const std::string& path)
    {
        auto connection = std::make_shared<qvk::connections::path::Connection>(path);
        EXPECT_EQ(connection->open(), qvk::core::status::completedSuccessfully()) << path;
        return connection;
    }

    std::shared_ptr<platform::sim::NvmeDrive> drive(const std::string& id)
    {
        return std::dynamic_pointer_cast<platform::sim::NvmeDrive>(machine->device(id));
    }

    // Runs change on a drive as the machine's devices change between calls.
    void onDrive(const std::string& id, const std::function<void(platform::sim::NvmeDrive&)>& change)
    {
        const auto model = drive(id);
        machine->act([&](platform::sim::DeviceEffects&) { change(*model); });
    }

    // Waits (a bounded while) until the drive holds count event requests open.
    bool eventRequestsOutstanding(const std::string& id, std::size_t count)
    {
        for (int tries = 0; tries < 2000; ++tries) {
            std::size_t outstanding = 0;
            onDrive(id, [&](platform::sim::NvmeDrive& model) { outstanding = model.outstandingEventRequests(); });
            if (outstanding == count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::vector<platform::sim::Request> controls(DWORD code) const
    {
        std::vector<platform::sim::Request> found;
        for (const auto& request : machine->requests()) {
            if (request.kind == platform::sim::Request::Kind::Control && request.code == code) {
                found.push_back(request);
            }
        }
        return found;
    }

    // The last control of a code, as the driver received it.
    std::vector<BYTE> lastInput(DWORD code) const
    {
        const auto sent = controls(code);
        EXPECT_FALSE(sent.empty());
        return sent.empty() ? std::vector<BYTE>{} : sent.back().input;
    }
};

// A little-endian field of a received request.
inline std::uint64_t field(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t size)
{
    return offset + size <= bytes.size() ? wire::loadLittleEndian(bytes.data() + offset, size) : ~0ull;
}

// The image in pieces of chunk bytes, padded with zeros to whole pieces, as Firmware Image
// Download commands through a path: the status of each piece.
inline std::vector<qvk::core::Status> downloadImage(qvk::core::CommandPath& path, std::vector<BYTE> image,
                                                    std::size_t chunk, qvk::core::PropertyMap& properties)
{
    image.resize((image.size() + chunk - 1) / chunk * chunk, 0);
    std::vector<qvk::core::Status> statuses;
    for (std::size_t offset = 0; offset < image.size(); offset += chunk) {
        qvk::commands::nvme::FirmwareImageDownload piece;
        piece.submissionQueueEntry.cdw10 = static_cast<std::uint32_t>(chunk / 4 - 1);
        piece.submissionQueueEntry.cdw11 = static_cast<std::uint32_t>(offset / 4);
        piece.transferBytes = chunk;
        qvk::core::Payload data(image.data() + offset, static_cast<std::uint32_t>(chunk));
        statuses.push_back(path.sendCommand(piece, data, properties).getStatus());
    }
    return statuses;
}

inline qvk::commands::nvme::FirmwareCommit firmwareCommit(std::uint8_t slot, std::uint8_t action)
{
    qvk::commands::nvme::FirmwareCommit commit;
    commit.submissionQueueEntry.cdw10 = slot;
    commit.setCommitAction(action);
    return commit;
}

} // namespace marlux::testing
