#pragma once

// What the NVMe identifier and its namespace settlement share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Logging.h"

namespace qvk::core {
class Device;
}

namespace qvk::protocol_identifiers::nvme {

inline constexpr std::uint32_t identifyDataBytes = 4096;
inline constexpr std::uint8_t cnsNamespace = 0x00;
inline constexpr std::uint8_t cnsController = 0x01;
inline constexpr std::uint8_t cnsActiveNamespaces = 0x02;
// "NamespaceId" of a device for which no namespace applies or none could be determined.
inline constexpr std::uint32_t noNamespace = 0xFFFFFFFF;

// Identify Namespace (CNS 00h) for nsid.
core::CommandTransaction identifyNamespace(core::Device& device, std::uint32_t nsid);

// What a Device Identification VPD page (83h) says of an NVMe namespace. Identifiers keep
// their bytes in the order the device reports them.
struct NamespaceDesignators {
    std::optional<std::uint32_t> namespaceId;
    std::optional<std::array<std::uint8_t, 16>> nguid;
    std::optional<std::array<std::uint8_t, 8>> eui64;
};

// Walks the designation descriptors of the size bytes returned, never past them; a later
// descriptor of a kind replaces an earlier one.
NamespaceDesignators parseDeviceIdentificationPage(const std::uint8_t* data, std::size_t size);
// The same, its lines logged at site: the identifier's walk logs as the operation that reads
// the page.
NamespaceDesignators parseDeviceIdentificationPage(const core::LogSite& site, const std::uint8_t* data,
                                                   std::size_t size);

} // namespace qvk::protocol_identifiers::nvme
