#pragma once

// Devices of the library on the simulated drives, for the features' tests: an ATA drive
// on the inbox ATA pass-through (inbox.json, \\.\PhysicalDrive0, model "sata0") and an
// NVMe drive on the maker's NVMe driver (nvme.json, \\.\Scsi3:, model "nvme1"). Each
// device carries the properties identification gives one of the maker's drives; a test
// changes them as the identifier would for the drive it shows. What the drive received
// is read back from the machine's request log.

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/VoraxDrivers.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/TransportConstants.h"
#include "tests/qvk/command_paths/InboxStack.h"
#include "tests/qvk/command_paths/NvmeStack.h"
#include "wire/ata/TaskFile.h"
#include "wire/nvme/Queue.h"

namespace marlux::testing {

// One ATA command as the pass-through driver received it.
struct ReceivedAta {
    wire::ata::TaskFile current;
    wire::ata::TaskFile previous;
};

// One NVMe command as the maker's driver received it, with the data the host sent.
struct ReceivedNvme {
    wire::nvme::SubmissionEntry entry;
    std::vector<BYTE> dataOut;
    std::uint32_t dataLength = 0; // DataBufferLen: what the host moves either way
};

class AtaFeatureStack : public InboxStack {
protected:
    std::shared_ptr<qvk::core::Device> device = makeDevice();

    std::shared_ptr<platform::sim::AtaDrive> drive() { return model<platform::sim::AtaDrive>("sata0"); }

    std::vector<ReceivedAta> received() const
    {
        std::vector<ReceivedAta> commands;
        for (const auto& request : controls(IOCTL_ATA_PASS_THROUGH_DIRECT)) {
            ReceivedAta command{};
            if (request.input.size() >= sizeof(ATA_PASS_THROUGH_DIRECT)) {
                std::memcpy(&command.previous,
                            request.input.data() + offsetof(ATA_PASS_THROUGH_DIRECT, PreviousTaskFile),
                            sizeof(command.previous));
                std::memcpy(&command.current, request.input.data() + offsetof(ATA_PASS_THROUGH_DIRECT, CurrentTaskFile),
                            sizeof(command.current));
            }
            commands.push_back(command);
        }
        return commands;
    }

private:
    std::shared_ptr<qvk::core::Device> makeDevice()
    {
        auto made = std::make_shared<qvk::core::Device>();
        auto path = std::make_shared<qvk::command_paths::ata::msft::CommandPath>(open(sataPath));
        made->addCommandPath(path);
        made->setCommandSet(qvk::constants::COMMAND_SET_ATA, path->getName());
        made->setBool(qvk::core::properties::Vorax(), true);
        made->setUint32(qvk::core::properties::SectorDataSize(), 512);
        return made;
    }
};

class NvmeFeatureStack : public NvmeStack {
protected:
    std::shared_ptr<qvk::core::Device> device = makeDevice();

    std::shared_ptr<platform::sim::NvmeDrive> nvme() { return drive("nvme1"); }

    std::vector<ReceivedNvme> received() const
    {
        constexpr std::size_t header = offsetof(NVME_PASS_THROUGH_IOCTL, DataBuffer);
        std::vector<ReceivedNvme> commands;
        for (const auto& request : controls(IOCTL_SCSI_MINIPORT)) {
            if (request.input.size() < header ||
                std::memcmp(request.input.data() + offsetof(SRB_IO_CONTROL, Signature), "NvmeMini", 8) != 0) {
                continue;
            }
            ReceivedNvme command;
            std::memcpy(&command.entry, request.input.data() + offsetof(NVME_PASS_THROUGH_IOCTL, NVMeCmd),
                        sizeof(command.entry));
            command.dataLength =
                static_cast<std::uint32_t>(field(request.input, offsetof(NVME_PASS_THROUGH_IOCTL, DataBufferLen), 4));
            command.dataOut.assign(request.input.begin() + header, request.input.end());
            commands.push_back(std::move(command));
        }
        return commands;
    }

    // The commands received with one opcode.
    std::vector<ReceivedNvme> received(BYTE opcode) const
    {
        std::vector<ReceivedNvme> found;
        for (auto& command : received()) {
            if (command.entry.dword0.opcode == opcode) {
                found.push_back(std::move(command));
            }
        }
        return found;
    }

private:
    std::shared_ptr<qvk::core::Device> makeDevice()
    {
        auto made = std::make_shared<qvk::core::Device>();
        auto path = std::make_shared<qvk::command_paths::nvme::pqv::CommandPath>(open(pqvPort));
        made->addCommandPath(path);
        made->setCommandSet(qvk::constants::COMMAND_SET_NVME, path->getName());
        made->setBool(qvk::core::properties::Vorax(), true);
        made->setBool(qvk::core::properties::VoraxNVMe(), true);
        made->setUint32(qvk::core::properties::NamespaceId(), 1);
        made->setUint32(qvk::core::properties::SectorDataSize(), 4096);
        made->setUint32(qvk::core::properties::SectorSize(), 4096);
        return made;
    }
};

} // namespace marlux::testing
