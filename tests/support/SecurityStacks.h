#pragma once

// A simulated machine with one drive on each storage stack a security command can travel,
// each with a TPer of one profile (or none), and the drives as the program holds them: a
// device with the real command paths to the machine's endpoints. Security commands go
// through the real transports and drivers down to the drive models' own security
// commands.

#include <cstddef>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvmeDrive.h"
#include "platform/sim/devices/ScsiTarget.h"
#include "platform/sim/devices/tcg/SecurityProtocol.h"
#include "platform/sim/devices/tcg/Tper.h"
#include "platform/win32/Errors.h"
#include "qvk/command_paths/win/ata/command_path_ata_msft/CommandPath_ATA_MSFT.h"
#include "qvk/command_paths/win/ata/command_path_ata_scsi_msft/CommandPath_ATA_SCSI_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_msft/CommandPath_NVME_MSFT.h"
#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/command_paths/win/scsi/command_path_scsi_msft/CommandPath_SCSI_MSFT.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/TransportConstants.h"
#include "tests/support/MachineFixture.h"

namespace marlux::testing {

// The stacks: the maker's NVMe driver; the inbox NVMe driver, which carries security
// commands only as SCSI through its disk (or not at all without the disk's path); an
// ATA drive on an ATA port; an ATA drive behind a SAS adapter, reached with ATA
// PASS-THROUGH or with SECURITY PROTOCOL IN/OUT that the adapter's translation layer
// turns into TRUSTED RECEIVE/SEND; a SCSI drive.
enum class SecurityStack { MakerNvme, InboxNvme, InboxNvmeWithoutScsi, Ata, AtaThroughSat, ScsiToAta, Scsi };

inline constexpr SecurityStack everySecurityStack[] = {
    SecurityStack::MakerNvme,     SecurityStack::InboxNvme, SecurityStack::Ata,
    SecurityStack::AtaThroughSat, SecurityStack::ScsiToAta, SecurityStack::Scsi,
};

// Where a stack's security commands go: its drive model in the machine and the device
// path its security command path opens.
struct SecurityRoute {
    const char* name;
    const char* model;
    const char* path;
};

inline const SecurityRoute& routeOf(SecurityStack stack)
{
    // In the order of SecurityStack.
    static const SecurityRoute routes[] = {
        {"maker's NVMe", "maker", "\\\\.\\Scsi3:"},
        {"inbox NVMe", "inbox", "\\\\.\\PhysicalDrive4"},
        {"inbox NVMe without SCSI", "inbox", "\\\\.\\Scsi2:"},
        {"ATA", "ata", "\\\\.\\PhysicalDrive0"},
        {"ATA through SAT", "sat", "\\\\.\\PhysicalDrive2"},
        {"SCSI to ATA", "sat", "\\\\.\\PhysicalDrive2"},
        {"SCSI", "sas", "\\\\.\\PhysicalDrive1"},
    };
    return routes[static_cast<std::size_t>(stack)];
}

inline const char* stackName(SecurityStack stack)
{
    return routeOf(stack).name;
}

// A TPer profile file's text (platform/sim/devices/tcg/profiles/<name>.json).
inline std::string tperProfileText(const std::string& directory, const std::string& name)
{
    return marlux::testing::fixtureText(directory + "/" + name + ".json");
}

inline std::shared_ptr<platform::sim::Tper> loadTperProfile(const std::string& directory, const std::string& name)
{
    return platform::sim::Tper::fromJson(tperProfileText(directory, name), name);
}

// The machine file: every drive carries a TPer of the profile (a JSON object), none when
// it is empty. The ATA drive on the ATA port has sectors of ataSectorSize bytes.
inline std::string securityMachineJson(const std::string& profile, unsigned ataSectorSize = 512)
{
    const std::string security = profile.empty() ? "" : R"(, "security": )" + profile;
    const std::string nvmeNamespaces = R"("firmware": {"slots": ["E2010480", ""], "active": 1},
         "namespaces": [{"id": 1, "media": {"sectorSize": 512, "sectors": 1000215216}}])";
    return R"({"clock": "virtual", "devices": [
        {"id": "ata", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1 SATA 480GB", "serial": "QJ2240A01234480GN",
         "firmware": "G1010140", "media": {"sectorSize": )" +
           std::to_string(ataSectorSize) + R"(, "sectors": 117212886})" + security + R"(},
        {"id": "sat", "type": "ataDrive", "model": "VORAX HAYJXFCG480G1 SATA 480GB", "serial": "QJ2240A05678480GN",
         "firmware": "G1010140", "media": {"sectorSize": 512, "sectors": 937703088})" +
           security + R"(},
        {"id": "sas", "type": "scsiTarget", "vendor": "ORMELIN", "product": "OS1600 SAS SSD", "revision": "B210",
         "serial": "OM0S16A00471", "media": {"sectorSize": 512, "sectors": 3125627568})" +
           security + R"(},
        {"id": "maker", "type": "nvmeDrive", "model": "VORAX YUPW2WZ800G8Y", "serial": "PHYU0800B1142W8", )" +
           nvmeNamespaces + security + R"(},
        {"id": "inbox", "type": "nvmeDrive", "model": "VORAX CSHH9XE512G5T", "serial": "PHCS0512A0731T5", )" +
           nvmeNamespaces + security + R"(}],
     "endpoints": [
        {"path": "\\\\.\\PhysicalDrive0", "driver": "inboxDisk", "device": "ata", "port": "ata"},
        {"path": "\\\\.\\PhysicalDrive1", "driver": "inboxDisk", "device": "sas", "port": "scsi"},
        {"path": "\\\\.\\PhysicalDrive2", "driver": "inboxDisk", "device": "sat", "port": "scsi", "pathId": 1},
        {"path": "\\\\.\\Scsi3:", "driver": "pqvMiniport", "device": "maker"},
        {"path": "\\\\.\\Scsi2:", "driver": "nvmeInbox", "device": "inbox"},
        {"path": "\\\\.\\PhysicalDrive4", "driver": "nvmeInbox", "device": "inbox", "namespace": 1}]})";
}

// What reached a drive's security subsystem, forwarded to the subsystem it taps.
class SecurityTap : public platform::sim::SecurityProtocolDevice {
public:
    struct Call {
        bool send = false;
        BYTE protocol = 0;
        WORD spSpecific = 0;
        DWORD length = 0; // the data sent, or the allocation length of a receive
        std::vector<BYTE> data;
    };

    explicit SecurityTap(std::shared_ptr<platform::sim::SecurityProtocolDevice> target) : target(std::move(target)) {}

    platform::sim::SecurityResult securityProtocolOut(BYTE protocol, WORD spSpecific,
                                                      const std::vector<BYTE>& data) override
    {
        calls.push_back({true, protocol, spSpecific, static_cast<DWORD>(data.size()), data});
        return target->securityProtocolOut(protocol, spSpecific, data);
    }
    platform::sim::SecurityResult securityProtocolIn(BYTE protocol, WORD spSpecific, DWORD allocationLength,
                                                     std::vector<BYTE>& data) override
    {
        calls.push_back({false, protocol, spSpecific, allocationLength, {}});
        return target->securityProtocolIn(protocol, spSpecific, allocationLength, data);
    }
    bool lastCallChangedDurableState() const override { return target->lastCallChangedDurableState(); }

    std::shared_ptr<platform::sim::SecurityProtocolDevice> target;
    std::vector<Call> calls;
};

class SecurityMachine {
public:
    explicit SecurityMachine(const std::string& profile = {}, unsigned ataSectorSize = 512)
        : machine(platform::sim::Machine::fromJson(securityMachineJson(profile, ataSectorSize), "security machine")),
          install(machine)
    {}
    // A machine of securityMachineJson read from elsewhere (a file, to see what persists).
    explicit SecurityMachine(std::shared_ptr<platform::sim::Machine> fromElsewhere)
        : machine(std::move(fromElsewhere)), install(machine)
    {}

    static const char* modelId(SecurityStack stack) { return routeOf(stack).model; }
    static const char* securityPath(SecurityStack stack) { return routeOf(stack).path; }

    // The drive as the program holds it: the command paths of its stack, each command set
    // mapped to the path that carries it, and the sector size identification found.
    std::shared_ptr<qvk::core::Device> device(SecurityStack stack, unsigned sectorSize = 512) const
    {
        namespace paths = qvk::command_paths;
        namespace constants = qvk::constants;
        auto device = std::make_shared<qvk::core::Device>();
        device->properties.setUint32(qvk::core::properties::SectorSize(), sectorSize);
        device->history.setMaxEntries(1000);
        const auto add = [&device](std::shared_ptr<qvk::core::CommandPath> path, const char* commandSet) {
            device->setCommandSet(commandSet, path->getName());
            device->addCommandPath(std::move(path));
        };
        const std::string path = securityPath(stack);
        switch (stack) {
        case SecurityStack::MakerNvme:
            add(std::make_shared<paths::nvme::pqv::CommandPath>(open(path)), constants::COMMAND_SET_NVME);
            break;
        case SecurityStack::InboxNvme:
            add(std::make_shared<paths::nvme::msft::CommandPath>(
                    open(securityPath(SecurityStack::InboxNvmeWithoutScsi))),
                constants::COMMAND_SET_NVME);
            add(std::make_shared<paths::scsi::msft::CommandPath>(open(path)), constants::COMMAND_SET_SCSI);
            break;
        case SecurityStack::InboxNvmeWithoutScsi:
            add(std::make_shared<paths::nvme::msft::CommandPath>(open(path)), constants::COMMAND_SET_NVME);
            break;
        case SecurityStack::Ata:
            add(std::make_shared<paths::ata::msft::CommandPath>(open(path)), constants::COMMAND_SET_ATA);
            break;
        case SecurityStack::AtaThroughSat:
            add(std::make_shared<paths::ata::scsi_msft::CommandPath>(open(path)), constants::COMMAND_SET_ATA);
            break;
        case SecurityStack::ScsiToAta:
        case SecurityStack::Scsi:
            add(std::make_shared<paths::scsi::msft::CommandPath>(open(path)), constants::COMMAND_SET_SCSI);
            break;
        }
        return device;
    }

    // The security subsystem of a stack's drive model (null when it has none).
    std::shared_ptr<platform::sim::SecurityProtocolDevice> security(SecurityStack stack) const
    {
        std::shared_ptr<platform::sim::SecurityProtocolDevice> found;
        withDrive(stack, [&found](auto& drive) { found = drive.security(); });
        return found;
    }

    platform::sim::Tper* tper(SecurityStack stack) const
    {
        auto current = security(stack);
        if (const auto* tapped = dynamic_cast<const SecurityTap*>(current.get())) {
            current = tapped->target;
        }
        return dynamic_cast<platform::sim::Tper*>(current.get());
    }

    // Gives the stack's drive model another security subsystem, between calls.
    void attach(SecurityStack stack, std::shared_ptr<platform::sim::SecurityProtocolDevice> security) const
    {
        machine->act([&](platform::sim::DeviceEffects&) {
            withDrive(stack, [&security](auto& drive) { drive.attachSecurity(security); });
        });
    }

    // Puts a tap between the stack's drive model and its security subsystem.
    std::shared_ptr<SecurityTap> tap(SecurityStack stack) const
    {
        auto tap = std::make_shared<SecurityTap>(security(stack));
        attach(stack, tap);
        return tap;
    }

    // Fails the control requests to the stack's security path from the (after + 1)-th
    // on, count of them, as a driver that lost the device does.
    void failControls(SecurityStack stack, unsigned after, unsigned count = 1) const
    {
        platform::sim::Fault fault;
        fault.path = securityPath(stack);
        fault.count = count;
        fault.after = after;
        fault.error = ERROR_DEVICE_NOT_CONNECTED;
        machine->injectFault(fault);
    }

    std::shared_ptr<platform::sim::Machine> machine;
    platform::sim::MachineInstall install;

private:
    // Runs action on the stack's drive model as the model it is.
    template <typename Action>
    void withDrive(SecurityStack stack, Action&& action) const
    {
        const auto model = machine->device(modelId(stack));
        if (auto* ata = dynamic_cast<platform::sim::AtaDrive*>(model.get())) {
            action(*ata);
        } else if (auto* scsi = dynamic_cast<platform::sim::ScsiTarget*>(model.get())) {
            action(*scsi);
        } else if (auto* nvme = dynamic_cast<platform::sim::NvmeDrive*>(model.get())) {
            action(*nvme);
        }
    }

    static std::shared_ptr<qvk::connections::path::Connection> open(const std::string& path)
    {
        auto connection = std::make_shared<qvk::connections::path::Connection>(path);
        // A path the machine lacks shows as its command path's failure.
        connection->open().ignore();
        return connection;
    }
};

} // namespace marlux::testing
