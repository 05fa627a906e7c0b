#pragma once

// The identify decoders: each turns one identify data structure into an XML tree
// field by field, reading only the bytes it was given. Data shorter than the
// structure gives a root without children (and, but for the namespace
// identification descriptors, without attributes); nothing fails or throws.

#include <cstdint>
#include <memory>
#include <vector>

#include "qvk/core/Payload.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/XmlElement.h"

namespace qvk::features::identify {

inline constexpr std::uint32_t ATA_IDENTIFY_DATA_SIZE = 512;
inline constexpr std::uint32_t NVME_IDENTIFY_DATA_SIZE = 4096;

// The namespace IDs of an active or allocated namespace ID list (CNS 02h, 10h), up to
// the first 0; empty for data shorter than 4096 bytes.
std::vector<std::uint32_t> parseNamespaceIdList(const core::Payload& data);

namespace ata {

// IDENTIFY DEVICE data, word by word; the serial number, firmware and model number
// are the device's texts of them (the identifier's cleaned forms).
std::unique_ptr<core::xml::XmlObject> decodeIdentifyDevice(const core::Payload& data,
                                                           const core::PropertyMap& deviceProperties);

} // namespace ata

namespace nvme {

// Identify Controller (CNS 01h): fields gated by the device's NVMe version flags, the
// power state descriptors and, by product, the vendor-specific area.
std::unique_ptr<core::xml::XmlObject> decodeIdentifyController(const core::Payload& data,
                                                               const core::PropertyMap& deviceProperties);
// Identify Namespace (CNS 00h, 11h): bytes 0 to 191 with the LBA format table.
std::unique_ptr<core::xml::XmlObject> decodeIdentifyNamespace(const core::Payload& data,
                                                              const core::PropertyMap& deviceProperties);
// A namespace ID list (CNS 02h, 10h); the caller names the root.
std::unique_ptr<core::xml::XmlObject> decodeNamespaceIdList(const core::Payload& data);
// A controller list (CNS 12h, 13h); the caller names the root.
std::unique_ptr<core::xml::XmlObject> decodeControllerList(const core::Payload& data);
// The Namespace Identification Descriptor list (CNS 03h).
std::unique_ptr<core::xml::XmlObject> decodeNamespaceIdentificationDescriptors(const core::Payload& data);
// Primary Controller Capabilities (CNS 14h).
std::unique_ptr<core::xml::XmlObject> decodePrimaryControllerCapabilities(const core::Payload& data);
// Secondary Controller List (CNS 15h).
std::unique_ptr<core::xml::XmlObject> decodeSecondaryControllerList(const core::Payload& data);

} // namespace nvme

} // namespace qvk::features::identify
