// The product identifier and the NVMe PPID read on identify data as a drive returns it:
// the vendor part of the Identify Controller data at any length, with the maximum
// addresses, sector size and serial number the device reports, for products of each
// list that decodes the area.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "qvk/core/Device.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/ppid/PPID_NVMe.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/features/product_identifiers/product_identifiers_voraxssd/ProductIdentifier_VoraxSSD.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace properties = qvk::core::properties;
namespace lists = qvk::features::product_identifiers::product_lists;

// Copies up to 8 bytes into the first bytes of a zeroed value and advances past them. With 3 bytes
// left, only those 3 are filled and size drops to 0; with nothing left it returns 0.
std::uint64_t take64(const std::uint8_t*& data, std::size_t& size)
{
    std::uint64_t value = 0;
    const std::size_t length = std::min<std::size_t>(8, size);
    std::memcpy(&value, data, length);
    data += length;
    size -= length;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    marlux::fuzz::buildEveryLogRecord();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first two bytes are the flags and the serial length; without both there is nothing to
    // build.
    if (size < 2) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::uint8_t serialLength = data[1];
    data += 2;
    size -= 2;
    // Takes the first product of each of six lists. The flags value modulo 6 picks one, using all
    // eight bits; for example, flags 0x4B (75) gives 3, the smiProducts entry.
    const std::array<std::string_view, 6> products = {
        lists::nvmeProducts.front(), lists::dualPortProducts.front(), lists::pcieSwitchProduct.front(),
        lists::smiProducts.front(),  lists::gen3SataProducts.front(), lists::eightCharacterSerialProducts.front()};

    auto device = std::make_shared<qvk::core::Device>();
    device->setString(properties::ModelNumber(), "VORAX FUZZ");
    device->setString(properties::Firmware(), "F1");
    device->setString(properties::Product(), std::string(products[flags % products.size()]));
    if ((flags & 0x08) != 0) {
        device->setString(properties::OEM(), qvk::constants::CUSTOMER_KELM);
    }
    device->setBool(properties::NVMe1Point2OrGreater(), (flags & 0x10) != 0);
    device->setBool(properties::TCGSupported(), (flags & 0x20) != 0);
    device->setCommandSet(qvk::constants::COMMAND_SET_NVME, "none");
    // The two maximum addresses are set only when bits 6 and 7 are on. Each consumes up to 8
    // bytes, so the flags shift where the later fields start.
    if ((flags & 0x40) != 0) {
        device->setUint64(properties::MaximumLBA(), take64(data, size));
    }
    if ((flags & 0x80) != 0) {
        device->setUint64(properties::NativeMaxLBA(), take64(data, size));
    }
    // The sector size always consumes the next up-to-8 bytes, truncated to 32 bits.
    device->setUint32(properties::SectorDataSize(), static_cast<std::uint32_t>(take64(data, size)));
    // The serial length byte modulo 32 gives 0 to 31 characters, capped at what remains. It may
    // contain NULs or any byte.
    const std::size_t serialBytes = std::min<std::size_t>(serialLength % 32, size);
    device->setString(properties::SerialNumber(), std::string(reinterpret_cast<const char*>(data), serialBytes));
    data += serialBytes;
    size -= serialBytes;
    // The remaining bytes, up to 4096, become the vendor identify area; anything past that is
    // ignored.
    device->properties.add(qvk::core::Property(properties::VendorUniqueIdentifyPayload(), data,
                                               static_cast<std::uint32_t>(std::min<std::size_t>(size, 4096))));

    qvk::features::product_identifiers::vorax_ssd::ProductIdentifier().identify(*device).ignore();
    const std::string capacity = device->getString(properties::Capacity());
    // A capacity text, when the identifier sets one, must contain " bytes)".
    FUZZ_CHECK(capacity.empty() || capacity.find(" bytes)") != std::string::npos);

    // The sentinel shows whether getPPID wrote its output: on failure the text must stay
    // untouched, and on success it must be exactly four characters.
    std::string ppid = "unchanged";
    if (qvk::features::ppid::PPID_NVMe(device).getPPID(ppid) == qvk::core::status::completedSuccessfully()) {
        FUZZ_CHECK(ppid.size() == 4);
    } else {
        FUZZ_CHECK(ppid == "unchanged");
    }
    return 0;
}
