#pragma once

// A command path for tests of the TCG layer until the simulated drive models carry a
// security subsystem: it decodes the security commands as a driver would (the ATA task
// file of TRUSTED SEND/RECEIVE, the NVMe Security Send/Receive entry, the SECURITY
// PROTOCOL OUT/IN CDB), refuses malformed ones, and hands their payload to a simulated
// security subsystem through its face. The real transports take its place once the
// drive models embed the TPer.

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/devices/tcg/SecurityProtocol.h"
#include "platform/sim/devices/tcg/Tper.h"
#include "qvk/commands/commands_ata/Commands_ATA.h"
#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Device.h"
#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/TransportConstants.h"

namespace marlux::testing {

class SecurityTestPath : public qvk::core::CommandPath {
public:
    // One security command as the path decoded it.
    struct Carried {
        std::string commandSet;
        std::string name;
        bool send = false;
        std::uint8_t protocol = 0;
        std::uint16_t spSpecific = 0;
        std::uint32_t length = 0;
        std::vector<std::uint8_t> data; // sent bytes (IF-SEND)
    };

    SecurityTestPath(std::string name, std::shared_ptr<platform::sim::SecurityProtocolDevice> target)
        : CommandPath(nullptr, std::move(name)), target(std::move(target))
    {}
    SecurityTestPath(const SecurityTestPath&) = default;

    std::unique_ptr<qvk::core::CommandPath> clone() const override { return std::make_unique<SecurityTestPath>(*this); }

    bool test(qvk::core::PropertyMap&) override { return reachable; }

    qvk::core::CommandTransaction sendCommand(qvk::core::Command& command, qvk::core::Payload& payload,
                                              qvk::core::PropertyMap&) override
    {
        qvk::core::CommandTransaction transaction;
        transaction.setCommand(command);
        transaction.inputPayload = payload;
        if (failNext > 0 && failAfter > 0) {
            --failAfter;
        } else if (failNext > 0) {
            --failNext;
            transaction.setStatus(transportFailure);
            return transaction;
        }
        Carried carried;
        if (!decode(command, payload, carried)) {
            refused.push_back(command.getCommandSet() + "/" + command.getName());
            transaction.setStatus(qvk::core::Status(87, "The driver refused the request."));
            return transaction;
        }
        platform::sim::SecurityResult result = platform::sim::SecurityResult::Ok;
        if (carried.send) {
            result = target->securityProtocolOut(carried.protocol, carried.spSpecific, carried.data);
        } else {
            std::vector<BYTE> data;
            result = target->securityProtocolIn(carried.protocol, carried.spSpecific, carried.length, data);
            // The transfer is always the length asked for; the device's data come first.
            data.resize(carried.length, 0);
            transaction.outputPayload =
                carried.length == 0 ? qvk::core::Payload() : qvk::core::Payload(data.data(), carried.length);
        }
        carriedCommands.push_back(std::move(carried));
        transaction.setStatus(result == platform::sim::SecurityResult::Ok ? qvk::core::Status() : deviceError);
        return transaction;
    }

    std::shared_ptr<platform::sim::SecurityProtocolDevice> target;
    bool reachable = true;
    // After failAfter more commands, the next failNext commands fail in the transport and
    // never reach the device.
    int failNext = 0;
    int failAfter = 0;
    qvk::core::Status transportFailure{1, 1167, "The device is not connected."};
    // What the device's refusal of a protocol or parameter becomes.
    qvk::core::Status deviceError{23, 2, "Invalid Field in Command"};
    std::vector<Carried> carriedCommands;
    std::vector<std::string> refused;

private:
    static constexpr std::uint32_t maximumLength = 16u << 20;

    static bool decode(const qvk::core::Command& command, const qvk::core::Payload& payload, Carried& out)
    {
        out.commandSet = command.getCommandSet();
        out.name = command.getName();
        bool dataOut = false;
        bool dataIn = false;
        std::uint64_t declared = 0;
        if (const auto* ata = dynamic_cast<const qvk::commands::ata::Command*>(&command)) {
            const auto& registers = ata->currentTaskFile;
            const std::uint8_t opcode = registers.command;
            if (opcode < 0x5C || opcode > 0x5F || ata->dma != (opcode == 0x5D || opcode == 0x5F)) {
                return false;
            }
            out.send = opcode >= 0x5E;
            out.protocol = registers.feature;
            out.spSpecific = static_cast<std::uint16_t>(registers.lbaMid | (registers.lbaHigh << 8));
            const std::uint32_t blocks = registers.sectorCount | (registers.lbaLow << 8);
            out.length = blocks * 512;
            declared = std::uint64_t{ata->transferBlocks} * 512;
            dataOut = ata->dataOut;
            // TRUSTED RECEIVE of no blocks carries no data.
            dataIn = ata->dataIn || (!out.send && blocks == 0 && ata->dataNone);
        } else if (const auto* nvme = dynamic_cast<const qvk::commands::nvme::Command*>(&command)) {
            const auto& entry = nvme->submissionQueueEntry;
            const std::uint8_t opcode = entry.dword0.opcode;
            if ((opcode != 0x81 && opcode != 0x82) || !nvme->admin || (entry.cdw10 & 0xFF) != 0) {
                return false;
            }
            out.send = opcode == 0x81;
            out.protocol = static_cast<std::uint8_t>(entry.cdw10 >> 24);
            out.spSpecific = static_cast<std::uint16_t>(entry.cdw10 >> 8);
            out.length = entry.cdw11;
            declared = nvme->transferBytes;
            dataOut = nvme->dataOut;
            dataIn = nvme->dataIn;
        } else if (const auto* scsi = dynamic_cast<const qvk::commands::scsi::Command*>(&command)) {
            const qvk::core::Payload& cdb = scsi->cdb;
            if (cdb.size() != 12 || (cdb.at(0) != 0xA2 && cdb.at(0) != 0xB5)) {
                return false;
            }
            out.send = cdb.at(0) == 0xB5;
            out.protocol = cdb.at(1);
            out.spSpecific = static_cast<std::uint16_t>((cdb.at(2) << 8) | cdb.at(3));
            const std::uint64_t field =
                (std::uint64_t{cdb.at(6)} << 24) | (cdb.at(7) << 16) | (cdb.at(8) << 8) | cdb.at(9);
            const std::uint64_t bytes = (cdb.at(4) & 0x80) != 0 ? field * 512 : field;
            if (bytes > maximumLength) {
                return false;
            }
            out.length = static_cast<std::uint32_t>(bytes);
            declared = scsi->transferBytes;
            dataOut = scsi->dataOut;
            dataIn = scsi->dataIn;
        } else {
            return false;
        }
        if (out.length > maximumLength || declared != out.length || (out.send ? !dataOut : !dataIn)) {
            return false;
        }
        if (out.send) {
            if (payload.size() < out.length) {
                return false;
            }
            out.data.assign(payload.data(), payload.data() + out.length);
        }
        return true;
    }
};

// The storage stacks a security command can travel: the maker's NVMe driver, the inbox
// NVMe driver (which passes security commands only as SCSI, or not at all), an ATA
// disk and a SCSI disk.
enum class SecurityStack { MakerNvme, InboxNvme, InboxNvmeWithoutScsi, Ata, Scsi };

struct SecurityDrive {
    std::shared_ptr<qvk::core::Device> device;
    std::shared_ptr<SecurityTestPath> path;
};

inline SecurityDrive makeSecurityDrive(SecurityStack stack,
                                       std::shared_ptr<platform::sim::SecurityProtocolDevice> target)
{
    namespace constants = qvk::constants;
    SecurityDrive drive;
    drive.device = std::make_shared<qvk::core::Device>();
    const char* pathName = constants::COMMAND_PATH_NVME_PQV;
    std::vector<const char*> sets{constants::COMMAND_SET_NVME};
    switch (stack) {
    case SecurityStack::MakerNvme:
        break;
    case SecurityStack::InboxNvme:
        pathName = constants::COMMAND_PATH_NVME_MSFT;
        sets = {constants::COMMAND_SET_NVME, constants::COMMAND_SET_SCSI};
        break;
    case SecurityStack::InboxNvmeWithoutScsi:
        pathName = constants::COMMAND_PATH_NVME_MSFT;
        break;
    case SecurityStack::Ata:
        pathName = constants::COMMAND_PATH_ATA_MSFT;
        sets = {constants::COMMAND_SET_ATA};
        break;
    case SecurityStack::Scsi:
        pathName = constants::COMMAND_PATH_SCSI_MSFT;
        sets = {constants::COMMAND_SET_SCSI};
        break;
    }
    drive.path = std::make_shared<SecurityTestPath>(pathName, std::move(target));
    drive.device->addCommandPath(drive.path);
    for (const char* set : sets) {
        drive.device->setCommandSet(set, pathName);
    }
    return drive;
}

// A TPer profile file (platform/sim/devices/tcg/profiles/<name>.json).
inline std::shared_ptr<platform::sim::Tper> loadTperProfile(const std::string& directory, const std::string& name)
{
    const std::string path = directory + "/" + name + ".json";
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return platform::sim::Tper::fromJson(text.str(), path);
}

} // namespace marlux::testing
