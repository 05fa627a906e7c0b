// The identify decoders on identify data as a drive returns it, of any length and
// content, for devices of every NVMe version and vendor-area choice: no decoder reads
// past the data, short data gives a bare root, and every tree is well-formed XML that
// reads back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/BrandNames.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/identify/IdentifyDecoders.h"
#include "qvk/features/identify/NVMe_UUIDList.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace identify = qvk::features::identify;
namespace properties = qvk::core::properties;

// The first input byte chooses the device: bits 0-3 the NVMe 1.1 to 1.4 flags, bit 4 a
// maker's drive, bit 5 a bridged product, bit 6 a customer's variant.
qvk::core::PropertyMap deviceOf(std::uint8_t choice)
{
    qvk::core::PropertyMap device;
    const qvk::core::Property versions[] = {properties::NVMe1Point1OrGreater(), properties::NVMe1Point2OrGreater(),
                                            properties::NVMe1Point3OrGreater(), properties::NVMe1Point4OrGreater()};
    for (unsigned bit = 0; bit < 4; ++bit) {
        device.setBool(versions[bit], (choice >> bit & 1) != 0);
    }
    device.setBool(properties::VoraxNVMe(), (choice & 0x10) != 0);
    if ((choice & 0x20) != 0) {
        device.setString(properties::Product(), qvk::constants::PRODUCT_VARNOKEL_DP);
    } else if ((choice & 0x40) != 0) {
        device.setString(properties::Product(), qvk::constants::PRODUCT_PELLISTRA_M2);
        device.setString(properties::OEM(), qvk::constants::CUSTOMER_OSKELO);
    }
    device.setString(properties::SerialNumber(), "FUZZSERIAL");
    return device;
}

bool isBare(const qvk::core::xml::XmlObject& root)
{
    return root.getAttributes().empty() && root.objects.empty() && root.properties.empty();
}

// Writes the tree, reads it back and writes it again.
void writeAndReadBack(const qvk::core::xml::XmlObject& root)
{
    std::string xml;
    root.write(xml);
    const auto back = qvk::core::xml::convert::toXml(xml);
    FUZZ_CHECK(back != nullptr);
    std::string again;
    back->write(again);
    FUZZ_CHECK(again == xml);
}

void check(const std::unique_ptr<qvk::core::xml::XmlObject>& root, bool shortData)
{
    FUZZ_CHECK(root != nullptr);
    if (shortData) {
        FUZZ_CHECK(isBare(*root));
    }
    writeAndReadBack(*root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const qvk::core::PropertyMap device = deviceOf(data[0]);
    // A payload of exactly the remaining bytes, so a read past the data is a read past
    // the buffer.
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(size - 1, 16384));
    const qvk::core::Payload payload = length == 0 ? qvk::core::Payload() : qvk::core::Payload(data + 1, length);
    const bool shortNvme = length < identify::NVME_IDENTIFY_DATA_SIZE;

    check(identify::ata::decodeIdentifyDevice(payload, device), length < identify::ATA_IDENTIFY_DATA_SIZE);
    check(identify::nvme::decodeIdentifyController(payload, device), shortNvme);
    check(identify::nvme::decodeIdentifyNamespace(payload, device), shortNvme);
    check(identify::nvme::decodeNamespaceIdList(payload), shortNvme);
    check(identify::nvme::decodeControllerList(payload), shortNvme);
    check(identify::nvme::UUIDList::toXmlObject(payload), shortNvme);
    check(identify::nvme::decodePrimaryControllerCapabilities(payload), shortNvme);
    check(identify::nvme::decodeSecondaryControllerList(payload), shortNvme);
    const auto descriptors = identify::nvme::decodeNamespaceIdentificationDescriptors(payload);
    FUZZ_CHECK(descriptors != nullptr && (!shortNvme || descriptors->objects.empty()));
    writeAndReadBack(*descriptors);
    FUZZ_CHECK(identify::parseNamespaceIdList(payload).size() <= 1024);
    return 0;
}
