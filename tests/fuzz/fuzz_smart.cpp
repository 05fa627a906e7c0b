// The SMART decoders on bytes as a drive returns them: the ATA data and threshold
// sectors, the vendor attribute log and the SMART / Health Information log, decoded for
// drives of every kind the names and composite values tell apart. Every record is
// written as XML and as text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "qvk/core/Payload.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTAttribute.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/features/smart/AtaSMART.h"
#include "qvk/features/smart/NVMeSMART.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace properties = qvk::core::properties;
namespace lists = qvk::features::product_identifiers::product_lists;
namespace smart = qvk::features::smart;

// A drive from the flag byte: its maker, Gen3 SATA and NVMe flags, LSI, NVMe revisions,
// and a customer and product from the lists the names and layouts test.
qvk::core::PropertyMap driveOf(std::uint8_t flags)
{
    qvk::core::PropertyMap drive;
    drive.setBool(properties::Vorax(), (flags & 0x01) != 0);
    drive.setBool(properties::VoraxGen3SATA(), (flags & 0x02) != 0);
    drive.setBool(properties::VoraxNVMe(), (flags & 0x04) != 0);
    drive.setBool(properties::LSI(), (flags & 0x08) != 0);
    drive.setBool(properties::NVMe1Point2OrGreater(), (flags & 0x10) != 0);
    drive.setBool(properties::NVMe1Point4OrGreater(), (flags & 0x20) != 0);
    const std::string_view customers[] = {qvk::constants::CUSTOMER_KELM, lists::alternateNameCustomer.front(),
                                          lists::nvmeNameCustomer.front(), lists::reversedTemperatureCustomer.front()};
    const std::string_view products[] = {lists::wordTemperatureFamilies.front(), lists::inFlightCounterFamily.front(),
                                         lists::productsWithoutTimedWorkload.front(),
                                         lists::wordTemperatureProducts.front()};
    drive.setString(properties::OEM(), std::string(customers[(flags >> 6) & 0x3]));
    drive.setString(properties::Product(), std::string(products[(flags >> 6) & 0x3]));
    return drive;
}

void writeEveryRecord(const smart::SmartAttributes& records)
{
    for (const auto& record : records) {
        std::string text;
        qvk::core::xml::convert::toXmlAttributeList(record->values)->write(text);
        for (const auto& entry : record->values) {
            text += entry.second.toString();
        }
    }
}

// The next part of the input: a length byte (times 4), then up to that many bytes.
qvk::core::Payload take(const std::uint8_t*& data, std::size_t& size)
{
    if (size == 0) {
        return qvk::core::Payload();
    }
    const std::size_t length = std::min<std::size_t>(std::size_t{data[0]} * 4, size - 1);
    const qvk::core::Payload part(data + 1, static_cast<std::uint32_t>(length));
    data += 1 + length;
    size -= 1 + length;
    return part;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    marlux::fuzz::buildEveryLogRecord();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const qvk::core::PropertyMap drive = driveOf(data[0]);
    ++data;
    --size;
    const qvk::core::Payload sector = take(data, size);
    const qvk::core::Payload thresholds = take(data, size);
    const qvk::core::Payload vendorLog = take(data, size);
    const qvk::core::Payload healthLog = take(data, size);
    writeEveryRecord(smart::AtaSMART::decodeAttributes(sector, thresholds, drive));
    writeEveryRecord(qvk::features::nvme_get_log::NVMeGetLog_SMARTAttribute::decodeAttributes(vendorLog, drive));
    writeEveryRecord(smart::NVMeSMART::decodeHealthLog(healthLog, drive));
    return 0;
}
