#pragma once

// The inbox storage stack of platform/sim/machines/inbox.json for the transports' tests:
// a SATA drive on an ATA port (\\.\PhysicalDrive0), a SAS drive (\\.\PhysicalDrive1), a
// SATA drive behind a SAS adapter (\\.\PhysicalDrive2, its port \\.\Scsi1:) and an NVDIMM
// module (\\.\PHYSICALNVDIMM1). Each test gets the machine afresh; what the drivers received
// is read back from the machine's request log.

#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/FirmwareImage.h"
#include "qvk/connections/win/connection_path/Connection_Path.h"
#include "qvk/core/Payload.h"
#include "qvk/core/StatusCodes.h"
#include "tests/support/MachineFixture.h"

namespace marlux::testing {

inline constexpr char sataPath[] = "\\\\.\\PhysicalDrive0";
inline constexpr char sasPath[] = "\\\\.\\PhysicalDrive1";
inline constexpr char sataBehindSasPath[] = "\\\\.\\PhysicalDrive2";
inline constexpr char sataBehindSasPort[] = "\\\\.\\Scsi1:";
inline constexpr char nvdimmPath[] = "\\\\.\\PHYSICALNVDIMM1";

class InboxStack : public ::testing::Test {
protected:
    std::shared_ptr<platform::sim::Machine> machine = machineFixture("inbox.json");
    platform::sim::MachineInstall install{machine};

    std::shared_ptr<qvk::connections::path::Connection> open(const std::string& path)
    {
        auto connection = std::make_shared<qvk::connections::path::Connection>(path);
        EXPECT_EQ(connection->open(), qvk::core::status::completedSuccessfully()) << path;
        return connection;
    }

    template <typename Model>
    std::shared_ptr<Model> model(const std::string& id)
    {
        return std::dynamic_pointer_cast<Model>(machine->device(id));
    }

    // The controls of a code the drivers received, in order.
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

    // The packet of the last control of a code, as the driver received it.
    template <typename Packet>
    Packet lastPacket(DWORD code) const
    {
        Packet packet{};
        const auto sent = controls(code);
        EXPECT_FALSE(sent.empty());
        if (!sent.empty()) {
            std::memcpy(&packet, sent.back().input.data(), std::min(sizeof(packet), sent.back().input.size()));
        }
        return packet;
    }
};

// A firmware image for a simulated drive, of a body of size bytes; with sources, only for
// drives running one of them.
inline std::vector<BYTE> firmwareImage(platform::sim::FirmwareProtocol protocol, const std::string& family,
                                       const std::string& newRevision, std::size_t size,
                                       std::vector<std::string> sources = {})
{
    platform::sim::FirmwareImageTarget target;
    target.protocol = protocol;
    target.family = family;
    target.newRevision = newRevision;
    target.sourceRevisions = std::move(sources);
    std::vector<BYTE> body(size);
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<BYTE>(i * 7 + 3);
    }
    return platform::sim::buildFirmwareImage(target, body);
}

inline qvk::core::Payload payloadOf(std::span<const BYTE> bytes)
{
    return qvk::core::Payload(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

} // namespace marlux::testing
