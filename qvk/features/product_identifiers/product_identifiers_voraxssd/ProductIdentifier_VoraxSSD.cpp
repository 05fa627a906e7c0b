/*
 * Identifies one of the maker's drives and records its product, marketing family, capability
 * flags, vendor-area values and capacity in the device's properties. identify reads the serial,
 * model and firmware once, fills any empty one from the system protocol identifier, matches the
 * catalogue's product groups and then applies the product-list tests in order. deriveProperties
 * decodes the vendor-unique Identify payload and computes the over-provisioning percent and the
 * capacity. detectSerialNumber runs only when no product matched. Features called along the way
 * get the device through a non-owning shared_ptr, and the identifier keeps no state of its own.
 */
#include "qvk/features/product_identifiers/product_identifiers_voraxssd/ProductIdentifier_VoraxSSD.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/win32/Storage.h"
#include "qvk/core/BrandNames.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/max_address/MaxAddress.h"
#include "qvk/features/nvme_get_log/NVMeGetLogMarketingDescription.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_System.h"

namespace qvk::features::product_identifiers::vorax_ssd {

namespace {

namespace properties = core::properties;
namespace lists = product_lists;

// The maker's word in a model number that no catalogue row names.
constexpr char makerWord[] = "VORAX";
// Suffixes appended to the family of an Opal-list product, chosen by TCGSupported: with TCG
// support "X" becomes "X Opal Ready", without it "X No Opal".
constexpr char opalReady[] = " Opal Ready";
constexpr char noOpal[] = " No Opal";
// The only serial length detectSerialNumber decodes; any other length leaves the device untouched.
constexpr std::size_t oldSerialLength = 18;
// Products in eightCharacterSerialProducts whose serial has any other length lose their Vorax,
// Product and ProductFamily properties.
constexpr std::size_t requiredSerialLength = 8;

// Offsets in the vendor-unique part of the Identify Controller data.
constexpr std::uint32_t vendorAreaBytes = 1024;
// Error text fills bytes 4..23 and bootloader text bytes 28..35. The largest offset used is 928,
// which is below 1024, so once vendorArea returns non-null any of these offsets can be indexed
// without a further size check.
constexpr std::uint32_t errorTextOffset = 4;
constexpr std::uint32_t errorTextBytes = 20;
constexpr std::uint32_t linkSpeedOffset = 24;
constexpr std::uint32_t linkWidthOffset = 25;
constexpr std::uint32_t bootloaderOffset = 28;
constexpr std::uint32_t bootloaderBytes = 8;
constexpr std::uint32_t dynamicNamespaceOffset = 112;
constexpr std::uint32_t granularityOffset = 113;
constexpr std::uint32_t pcieSwitchOffset = 263;
constexpr std::uint32_t linkSpeedThisOffset = 864;
constexpr std::uint32_t linkWidthThisOffset = 865;
constexpr std::uint32_t linkSpeedOtherOffset = 866;
constexpr std::uint32_t linkWidthOtherOffset = 867;
constexpr std::uint32_t linkSpeedBackgroundOffset = 868;
constexpr std::uint32_t linkWidthBackgroundOffset = 869;
constexpr std::uint32_t eDriveOffset = 928;
// Bit 5 of byte 928 gives EDriveSupported, and only for drives flagged SMI with NVMe 1.2 or later.
constexpr std::uint8_t eDriveBit = 0x20;
// Unit of DynamicNamespaceGranularity: 2^30 = 1,073,741,824 bytes.
constexpr std::uint64_t gibibyte = 1ULL << 30;

// Exact, case-sensitive equality against each entry; substring tests use core::strings::contains
// instead.
template <std::size_t N>
bool inList(const std::array<std::string_view, N>& list, const std::string& product)
{
    return std::find(list.begin(), list.end(), product) != list.end();
}

// The vendor area's bytes, or nothing when the area is missing or short.
const std::uint8_t* vendorArea(const core::Property& area)
{
    // Callers must test the result for null before indexing, because a missing or short area gives
    // null.
    return area.getSize() >= vendorAreaBytes ? area.getData() : nullptr;
}

// Copies exactly length bytes from offset, embedded NULs included, before cleanString runs. The
// caller keeps offset + length within the area.
std::string areaText(const std::uint8_t* area, std::uint32_t offset, std::uint32_t length)
{
    return core::strings::cleanString(std::string(reinterpret_cast<const char*>(area) + offset, length));
}

// The device as a shared pointer that features may hold for a call but never own.
std::shared_ptr<core::Device> borrowed(core::Device& device)
{
    // The deleter does nothing, so dropping the last copy never deletes the device. The pointer
    // must not outlive the caller's reference.
    return std::shared_ptr<core::Device>(&device, [](core::Device*) {});
}

} // namespace

ProductIdentifier::~ProductIdentifier() = default;

// A fresh instance with only the base class's state copied; this class adds no fields.
std::unique_ptr<core::ProductIdentifier> ProductIdentifier::clone() const
{
    auto copy = std::make_unique<ProductIdentifier>();
    copy->copyFrom(*this);
    return copy;
}

void ProductIdentifier::copyFrom(const ProductIdentifier& other)
{
    core::ProductIdentifier::copyFrom(other);
}

void ProductIdentifier::matchProductGroups(core::Device& device)
{
    matchAllProductGroups(device);
}

core::Status ProductIdentifier::identify(core::Device& device)
{
    QVK_SCOPE_TRACE();
    // Only deriveProperties sets the returned status; every step before it reports through device
    // properties.
    core::Status result = core::status::completedSuccessfully();
    // Read once: the later steps see these values as they were here.
    const std::string serialNumber = device.getString(properties::SerialNumber());
    const std::string modelNumber = device.getString(properties::ModelNumber());
    const std::string firmware = device.getString(properties::Firmware());
    // Reset before matching so a flag from an earlier identification cannot survive. Group
    // matching, serial detection or the model-number test below must set it again.
    device.setBool(properties::Vorax(), false);

    // The system identifier runs on a copy so its other property writes never reach the device.
    // Only the strings that were empty are copied back, and only when that identify succeeds.
    if (serialNumber.empty() || modelNumber.empty() || firmware.empty()) {
        protocol_identifiers::system::ProtocolIdentifier system;
        core::Device copy(device);
        if (system.identify(copy) == core::status::completedSuccessfully()) {
            if (serialNumber.empty()) {
                device.setString(properties::SerialNumber(), copy.getString(properties::SerialNumber()));
            }
            if (modelNumber.empty()) {
                device.setString(properties::ModelNumber(), copy.getString(properties::ModelNumber()));
            }
            if (firmware.empty()) {
                device.setString(properties::Firmware(), copy.getString(properties::Firmware()));
            }
        }
    }

    // Matching sees the strings just filled in, even though the locals above still hold the
    // originals.
    matchProductGroups(device);

    // Every product test below compares this value, even after the property is removed.
    const std::string product = device.getString(properties::Product());
    device.setBool(properties::SMI(), inList(lists::smiProducts, product));
    // Tests the serial read at the start, so a serial filled in from the system identifier does
    // not lead to serial detection.
    if (product.empty() && !serialNumber.empty()) {
        detectSerialNumber(device);
    }
    QVK_LOG_INFO << "Product = " << product;
    QVK_LOG_INFO << "Serial Number = " << serialNumber;

    const bool smi = device.getBool(properties::SMI());
    std::string family = device.getString(properties::ProductFamily());
    // family goes by reference. On Windows the call only logs and leaves family as read.
    UpdateMarketingStringForReSKU(device, family);

    // The drive is asked for its marketing text only when it is flagged as the maker's, is not
    // SMI, speaks NVMe and still has the generic family. A failed command leaves the generic
    // family in place.
    if (device.getBool(properties::Vorax()) && !smi && device.supportsCommandSet(constants::COMMAND_SET_NVME) &&
        family == constants::MARKETING_GENERIC) {
        nvme_get_log::NVMeGetLogMarketingDescription description(borrowed(device));
        if (description.sendCommand() == core::status::completedSuccessfully()) {
            const core::Payload& bytes = description.getPayload();
            device.setString(properties::ProductFamily(), core::strings::fromCharArray(bytes.data(), bytes.size()));
        }
    }

    // The suffix is added to whatever family is set, even an empty one. Remote erase needs
    // membership in both lists, while digital fence needs only this one.
    if (inList(lists::opalProducts, product)) {
        const std::string current = device.getString(properties::ProductFamily());
        device.setString(properties::ProductFamily(),
                         current + (device.getBool(properties::TCGSupported()) ? opalReady : noOpal));
        device.setBool(properties::DigitalFenceSupported(), true);
        if (inList(lists::remoteEraseProducts, product)) {
            device.setBool(properties::RemoteSecureEraseSupported(), true);
        }
    }
    if (inList(lists::fenceAndEraseProduct, product)) {
        device.setBool(properties::DigitalFenceSupported(), true);
        device.setBool(properties::RemoteSecureEraseSupported(), true);
    }
    // Compares the serial read at the start. For example, a listed product with a 10-character
    // serial loses its identity here, but the flags set above stay.
    if (inList(lists::eightCharacterSerialProducts, product) && serialNumber.size() != requiredSerialLength) {
        device.removeProperty(properties::Vorax());
        device.removeProperty(properties::Product());
        device.removeProperty(properties::ProductFamily());
    }

    const bool raid = device.getBool(properties::RAID());
    // Neither brand flag: a model number containing the maker's word makes a non-RAID drive the
    // maker's with the generic family. The else branch runs only for a drive flagged as the
    // maker's and not the second brand, and fills an empty family with the generic one.
    if (!device.getBool(properties::Vorax()) && !device.getBool(properties::Orvanta())) {
        if (core::strings::contains(device.getString(properties::ModelNumber()), makerWord, true) && !raid) {
            device.setBool(properties::Vorax(), true);
            device.setString(properties::ProductFamily(), constants::MARKETING_GENERIC);
        }
    } else if (!raid && !device.getBool(properties::Orvanta()) &&
               device.getString(properties::ProductFamily()).empty()) {
        device.setString(properties::ProductFamily(), constants::MARKETING_GENERIC);
    }
    // RAID volumes lose product and family whichever branch ran above.
    if (raid) {
        device.removeProperty(properties::Product());
        device.removeProperty(properties::ProductFamily());
    }

    // Cuts the family at its first NUL: "ABC\0\0" becomes "ABC". With no NUL, find returns npos
    // and substr keeps the whole string.
    const std::string normalised = device.getString(properties::ProductFamily());
    if (!normalised.empty()) {
        device.setString(properties::ProductFamily(), normalised.substr(0, normalised.find('\0')));
    }
    // The NVMe interface name is filled in only when no protocol is set.
    if (device.getBool(properties::Vorax()) && device.getInt32(properties::BusType()) == BusTypeNvme &&
        device.getString(properties::ProductProtocol()).empty()) {
        device.setString(properties::ProductProtocol(), constants::INTERFACE_NVME);
    }

    result = deriveProperties(QVK_LOG_SITE(), device, product, smi);
    return result;
}

core::Status ProductIdentifier::deriveProperties(const core::LogSite& site, core::Device& device,
                                                 const std::string& product, bool smi)
{
    // Set true or false on every run: true when the product contains either of the first two
    // family words, or is listed itself.
    const bool gen3Sata = core::strings::contains(product, std::string(lists::gen3SataFamilyWords[0]), true) ||
                          core::strings::contains(product, std::string(lists::gen3SataFamilyWords[1]), true) ||
                          inList(lists::gen3SataProducts, product);
    device.setBool(properties::VoraxGen3SATA(), gen3Sata);
    if (inList(lists::telemetryProducts, product)) {
        device.setBool(properties::TelemetryLogSupported(), true);
    }
    const bool nvme = inList(lists::nvmeProducts, product);
    device.setBool(properties::VoraxNVMe(), nvme);

    // A copy: the property's bytes stay alive while they are decoded.
    const core::Property areaProperty = device.getProperty(properties::VendorUniqueIdentifyPayload());
    const std::uint8_t* area = vendorArea(areaProperty);

    // SMART is enabled for every listed NVMe product. Vendor-area decoding is skipped for the
    // excluded OEM's listed products and when the area is missing or short.
    if (nvme) {
        device.setBool(properties::SMARTEnabled(), true);
        const bool kelmExcluded = device.getString(properties::OEM()) == constants::CUSTOMER_KELM &&
                                  inList(lists::kelmVendorAreaExcludedProducts, product);
        if (!kelmExcluded && area != nullptr) {
            device.setString(properties::ErrorString(), areaText(area, errorTextOffset, errorTextBytes));
            device.setString(properties::Bootloader(), areaText(area, bootloaderOffset, bootloaderBytes));
            device.setUint16(properties::PCILinkGenSpeed(), area[linkSpeedOffset]);
            device.setUint16(properties::PCILinkWidth(), area[linkWidthOffset]);
            // Bit 0 of byte 112. Granularity first gets the 1 GiB default and is replaced only
            // when this bit is set and byte 113 is non-zero.
            const std::uint8_t dynamicNamespaces = area[dynamicNamespaceOffset] & 0x01;
            QVK_LOG_AT(site, debug) << "DynamicNamespaceSupported : " << core::strings::toHex(dynamicNamespaces, 0);
            device.setUint8(properties::DynamicNamespaceSupported(), dynamicNamespaces);
            device.setUint64(properties::DynamicNamespaceGranularity(), gibibyte);
            if (dynamicNamespaces == 1) {
                const std::uint8_t granularity = area[granularityOffset];
                QVK_LOG_AT(site, debug) << "DynamicNamespaceGranularity bit : " << static_cast<unsigned>(granularity);
                if (granularity != 0) {
                    // The product is computed in 64 bits: a byte of 4 gives 4 × 1,073,741,824 =
                    // 4,294,967,296 bytes, and 255 still fits.
                    device.setUint64(properties::DynamicNamespaceGranularity(), granularity * gibibyte);
                }
            }
        }
    }
    if (smi && device.getBool(properties::NVMe1Point2OrGreater())) {
        device.setBool(properties::SMARTEnabled(), true);
        device.setString(properties::ErrorString(), "");
        if (area != nullptr) {
            device.setBool(properties::EDriveSupported(), (area[eDriveOffset] & eDriveBit) != 0);
        }
    }
    // Set on every run. The six link bytes at 864..869 are read only when the area is present.
    const bool dualPort = inList(lists::dualPortProducts, product);
    device.setBool(properties::IsDualPort(), dualPort);
    if (dualPort && area != nullptr) {
        device.setUint8(properties::PCILinkGenSpeedBackground(), area[linkSpeedBackgroundOffset]);
        device.setUint8(properties::PCILinkGenSpeedThis(), area[linkSpeedThisOffset]);
        device.setUint8(properties::PCILinkGenSpeedOther(), area[linkSpeedOtherOffset]);
        device.setUint8(properties::PCILinkWidthBackground(), area[linkWidthBackgroundOffset]);
        device.setUint8(properties::PCILinkWidthThis(), area[linkWidthThisOffset]);
        device.setUint8(properties::PCILinkWidthOther(), area[linkWidthOtherOffset]);
    }
    if (inList(lists::pcieSwitchProduct, product) && area != nullptr) {
        // Bit 0 of byte 263.
        device.setUint8(properties::VSXPCIeIdSwitchSupport(), area[pcieSwitchOffset] & 0x01);
    }

    // Read before the native maximum LBA read, and replaced by 512 below when zero.
    std::uint32_t sectorDataSize = device.getUint32(properties::SectorDataSize());
    QVK_LOG_AT(site, info) << "aSectorDataSize ..  " << sectorDataSize;

    // On success NativeMaxLBA_2 is copied into NativeMaxLBA. The status of this read is what every
    // return below gives back, so a failure here still lets the percent and capacity be computed
    // from existing properties.
    core::PropertyMap nativeMax;
    max_address::MaxAddress maxAddress(borrowed(device));
    core::Status status = maxAddress.readNativeMaxLBA();
    if (status == core::status::completedSuccessfully()) {
        QVK_LOG_AT(site, info) << "Getting native max LBA was successful, convert the input";
        status = maxAddress.getProperties(nativeMax);
    }
    if (status == core::status::completedSuccessfully()) {
        const std::uint64_t nativeMaxLba = nativeMax.getUint64(properties::NativeMaxLBA_2());
        device.setUint64(properties::NativeMaxLBA(), nativeMaxLba);
        QVK_LOG_AT(site, info) << "native max LBA value .. = " << nativeMaxLba;
    }

    if (sectorDataSize == 0) {
        sectorDataSize = 512;
        device.setUint32(properties::SectorDataSize(), sectorDataSize);
    }
    // A missing property counts as 0, so its size is 1; the largest value wraps to 0.
    const std::uint64_t lbaSize = device.getUint64(properties::MaximumLBA()) + 1;
    const std::uint64_t nativeMaxSize = device.getUint64(properties::NativeMaxLBA()) + 1;
    QVK_LOG_AT(site, info) << "lbaSize ..  " << lbaSize;
    QVK_LOG_AT(site, info) << "nativeMaxSize ..  " << nativeMaxSize;
    // lbaSize is 0 only when MaximumLBA is 2^64 − 1.
    if (lbaSize == 0) {
        QVK_LOG_AT(site, info) << "No capacity: the maximum LBA is the largest 64-bit value";
        return status;
    }
    // nativeMaxSize 0 means the native maximum was 2^64 − 1; no percent is set then. Example:
    // MaximumLBA 899 and NativeMaxLBA 999 give 900 / 1000 × 100 = 90. If NativeMaxLBA is absent,
    // nativeMaxSize is 1 and any lbaSize above 1 goes over 100, which is only logged.
    if (nativeMaxSize != 0) {
        const double percent = static_cast<double>(lbaSize) / static_cast<double>(nativeMaxSize) * 100;
        const std::string percentText = core::strings::doubleToString(percent, 0, 2);
        if (percent <= 100) {
            device.setString(properties::CurrentPercent(), percentText);
            device.setString(properties::PercentOverProvisioned(), percentText);
        } else {
            QVK_LOG_AT(site, info) << "Error CurrentPercent = " << percentText << ";\nError lbaSize = " << lbaSize
                                   << ";\nError nativeMaxSize = " << nativeMaxSize;
        }
    }
    // A capacity that does not fit 64 bits would be a wrapped, wrong one.
    if (lbaSize > std::numeric_limits<std::uint64_t>::max() / sectorDataSize) {
        QVK_LOG_AT(site, info) << "No capacity: " << lbaSize << " sectors of " << sectorDataSize
                               << " bytes exceed 64 bits";
        return status;
    }
    // Example: 1,000,215,216 sectors × 512 bytes = 512,110,190,592 bytes. That figure follows the
    // formatted capacity in parentheses.
    const std::uint64_t bytes = sectorDataSize * lbaSize;
    const std::string capacity = core::strings::formatCapacity(bytes, false, false) + " (" +
                                 core::strings::insertSeparators(core::strings::toString(bytes), ',', 3) + " bytes)";
    QVK_LOG_AT(site, info) << "capacityS : " << capacity;
    device.setString(properties::Capacity(), capacity);
    return status;
}

void ProductIdentifier::detectSerialNumber(core::Device& device)
{
    QVK_SCOPE_TRACE();
    const std::string serialNumber = device.getString(properties::SerialNumber());
    // Only 18-character serials carry the codes decoded below, so every substr stays in range.
    if (serialNumber.size() != oldSerialLength) {
        return;
    }
    // Characters 2..3 are the product code, 12..14 the capacity code (only logged) and 15 the form
    // factor.
    const std::string productCode = serialNumber.substr(2, 2);
    const std::string capacityCode = serialNumber.substr(12, 3);
    const std::string formFactor = serialNumber.substr(15, 1);
    QVK_LOG_INFO << "Product ID = " << productCode;
    QVK_LOG_INFO << "Capacity = " << capacityCode;
    QVK_LOG_INFO << "Form Factor = " << formFactor;

    // Clears the maker flag and sets the second-brand flag. An empty family leaves the current
    // family untouched.
    const auto secondBrand = [&device](std::string_view family) {
        device.setBool(properties::Vorax(), false);
        device.setBool(properties::Orvanta(), true);
        if (!family.empty()) {
            device.setString(properties::ProductFamily(), std::string(family));
        }
    };
    const lists::SerialCode& first = lists::serialCodes.front();
    // The first row's code always makes the drive the second brand, but gives its family only when
    // the form-factor character appears in that row's formFactors.
    if (productCode == first.code) {
        secondBrand(first.formFactors.find(formFactor) != std::string_view::npos ? first.family : std::string_view());
    }
    // The other rows stop at the first match. A match here also overwrites a family set by the
    // first row.
    for (std::size_t row = 1; row < lists::serialCodes.size(); ++row) {
        if (productCode == lists::serialCodes[row].code) {
            secondBrand(lists::serialCodes[row].family);
            break;
        }
    }
}

} // namespace qvk::features::product_identifiers::vorax_ssd
