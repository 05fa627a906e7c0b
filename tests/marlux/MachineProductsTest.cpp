// The product lists against the simulated machines: every machine file is scanned as the
// program scans (its finders, extensions and product identifier, through the drivers the
// machine has), and every list of the product identification and the firmware update
// names at least one drive found, on which the properties that list drives come out as
// the list says.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marlux/VoraxSSDFeature.h"
#include "platform/sim/Machine.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/ProductConstants.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Strings.h"
#include "qvk/features/firmware_update/SendFirmware_ATA.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"
#include "tests/marlux/ToolRun.h"

namespace {

namespace lists = qvk::features::product_identifiers::product_lists;
namespace props = qvk::core::properties;
namespace strings = qvk::core::strings;
using qvk::features::firmware_update::SendFirmware_ATA;

// One drive a scan found: the properties identification left, on a device of its own
// that outlives the machine.
struct Drive {
    // Appended to every failed expectation, so a failure names the machine file and drive it came
    // from.
    std::string where; // machine file and device path
    // A fresh Device that holds only a copy of the scanned device's properties, so it stays usable
    // after the machine, feature and manager of its scan are gone.
    std::shared_ptr<qvk::core::Device> device;

    std::string text(const qvk::core::Property& key) const { return device->getString(key); }
    bool flag(const qvk::core::Property& key) const { return device->getBool(key); }
    // Tells a property that was never set apart from one set to false or empty, which text and
    // flag cannot do.
    bool has(const qvk::core::Property& key) const { return device->properties.contains(key); }
    std::string product() const { return text(props::Product()); }
    // Byte `offset` of the Identify Controller vendor area; none when the drive has no
    // whole area.
    std::optional<std::uint8_t> areaByte(std::size_t offset) const
    {
        // Every caller passes an offset below 1024 (0, 263, 864, 928), so the 1024-byte size check
        // covers each read.
        const std::uint8_t* area = device->properties.getBytes(props::VendorUniqueIdentifyPayload());
        if (area == nullptr || device->properties.getSize(props::VendorUniqueIdentifyPayload()) < 1024) {
            return std::nullopt;
        }
        return area[offset];
    }
};

// Loads each machine file in turn, scans it through a VoraxSSDFeature's device manager and keeps
// property copies of every device found, in file-name order.
std::vector<Drive> scanEveryMachine()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(MARLUX_MACHINES_DIR)) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration order is unspecified; sorting keeps the drive order, and so the order of
    // failures, the same on every run.
    std::sort(files.begin(), files.end());
    std::vector<Drive> drives;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        auto machine = platform::sim::Machine::fromJson(marlux::testing::machineFixtureText(name), name);
        machine->clock().setVirtual(true);
        // Declared before the feature, so the feature and its manager are destroyed before the
        // install at the end of each iteration; the copies below are what survive.
        const platform::sim::MachineInstall install{machine};
        marlux::voraxssd::VoraxSSDFeature feature;
        qvk::core::DeviceManager& manager = feature.jobs().getDeviceManager();
        manager.scan();
        for (const auto& device : manager.devices) {
            auto copy = std::make_shared<qvk::core::Device>();
            // Only the properties are copied, so checks that build on the device, such as
            // customFlowOf, see only what identification left.
            copy->properties = device->properties;
            // where is the file name, a space and the DevicePath property.
            drives.push_back({name + " " + device->getString(props::DevicePath()), copy});
        }
    }
    return drives;
}

template <typename List>
bool listed(const List& list, const std::string& text)
{
    // Exact, case-sensitive match against whole entries.
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool sameAnyCase(const std::string& text, std::string_view other)
{
    // Equal sizes turn the prefix test into a whole-string comparison under the flag startsWith is
    // given.
    return text.size() == other.size() && strings::startsWith(text, std::string(other), true);
}

template <typename List>
bool listedAnyCase(const List& list, const std::string& text)
{
    // Whole-entry match under sameAnyCase; a list entry that is only part of the text does not
    // match.
    return std::any_of(list.begin(), list.end(), [&](std::string_view name) { return sameAnyCase(text, name); });
}

template <typename List>
bool containedAnyCase(const List& list, const std::string& text)
{
    // Matches when any entry occurs anywhere in the text, e.g. a family word inside a longer
    // product name.
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view name) { return strings::contains(text, std::string(name), true); });
}

template <typename List>
bool prefixAnyCase(const List& list, const std::string& text)
{
    // Matches when the text begins with any entry.
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view name) { return strings::startsWith(text, std::string(name), true); });
}

// The serial code row an older drive's serial number names, when the catalogue gave it no
// product.
const lists::SerialCode* serialCodeRow(const Drive& drive)
{
    const std::string serial = drive.text(props::SerialNumber());
    // Only 18-character serials qualify, and only when identification left the product empty.
    if (serial.size() != 18 || !drive.product().empty()) {
        return nullptr;
    }
    // Compares the third and fourth characters, e.g. "YV" for the serial "BTYV82410072256AGN",
    // with each row's code; the first matching row wins.
    const auto row = std::find_if(lists::serialCodes.begin(), lists::serialCodes.end(),
                                  [&](const lists::SerialCode& code) { return serial.substr(2, 2) == code.code; });
    // The pointer is into lists::serialCodes itself; nullptr when no row has the code.
    return row == lists::serialCodes.end() ? nullptr : &*row;
}

bool hardRebootDrive(const Drive& drive)
{
    // Both conditions must hold: a listed word inside the product and a firmware revision equal to
    // a listed one.
    return containedAnyCase(lists::hardRebootProducts, drive.product()) &&
           listedAnyCase(lists::hardRebootRevisions, drive.text(props::Firmware()));
}

bool downloadOnlyDrive(const Drive& drive)
{
    // Unlike hardRebootDrive, both product and revision must match exactly, case included.
    return listed(lists::ataDownloadOnlyFlowProducts, drive.product()) &&
           listed(lists::ataDownloadOnlyFlowRevisions, drive.text(props::Firmware()));
}

bool downloadAndActivateDrive(const Drive& drive)
{
    // Only the first entry of the list is used, as a case-sensitive prefix of the product.
    return drive.product().starts_with(lists::ataDownloadAndActivateFlowProduct.front());
}

SendFirmware_ATA::CustomFlow customFlowOf(const Drive& drive)
{
    // The flow depends only on the copied properties; the second constructor argument is left
    // empty.
    return SendFirmware_ATA(drive.device, {}).customFlow();
}

struct ListCase {
    // Label for SCOPED_TRACE and for the message when the list names no drive.
    const char* list;
    // The list names this drive.
    std::function<bool(const Drive&)> names;
    // What the list makes of the drives it names.
    std::function<void(const Drive&)> check;
};

// Each case pairs a list with a predicate for the drives it names and an optional check run on
// each of them.
const std::vector<ListCase>& listCases()
{
    const auto exactly = [](const auto& list) {
        // The predicate keeps a reference to the namespace-scope list, so it stays valid after
        // exactly returns.
        return [&list](const Drive& drive) { return listed(list, drive.product()); };
    };
    // Built once, on the first call; later calls return the same vector.
    static const std::vector<ListCase> cases = {
        {"smiProducts", exactly(lists::smiProducts),
         [](const Drive& drive) {
             EXPECT_TRUE(drive.flag(props::SMI())) << drive.where;
             if (drive.flag(props::NVMe1Point2OrGreater())) {
                 EXPECT_EQ(drive.text(props::ErrorString()), "") << drive.where;
                 // EDriveSupported must be present exactly when the drive has a whole vendor area.
                 EXPECT_EQ(drive.has(props::EDriveSupported()), drive.areaByte(928).has_value()) << drive.where;
             }
         }},
        {"opalProducts", exactly(lists::opalProducts),
         [](const Drive& drive) {
             // e.g. a drive with TCGSupported true must have a family ending in " Opal Ready"; one
             // with it false, " No Opal".
             const std::string suffix = drive.flag(props::TCGSupported()) ? " Opal Ready" : " No Opal";
             EXPECT_TRUE(drive.text(props::ProductFamily()).ends_with(suffix))
                 << drive.where << ": " << drive.text(props::ProductFamily());
             EXPECT_TRUE(drive.flag(props::DigitalFenceSupported())) << drive.where;
         }},
        {"remoteEraseProducts", exactly(lists::remoteEraseProducts),
         [](const Drive& drive) { EXPECT_TRUE(drive.flag(props::RemoteSecureEraseSupported())) << drive.where; }},
        {"fenceAndEraseProduct", exactly(lists::fenceAndEraseProduct),
         [](const Drive& drive) {
             EXPECT_TRUE(drive.flag(props::DigitalFenceSupported())) << drive.where;
             EXPECT_TRUE(drive.flag(props::RemoteSecureEraseSupported())) << drive.where;
         }},
        // A drive of these products with a serial number of another length keeps no product.
        {"eightCharacterSerialProducts", exactly(lists::eightCharacterSerialProducts),
         [](const Drive& drive) {
             EXPECT_EQ(drive.text(props::SerialNumber()).size(), 8u) << drive.where;
             EXPECT_TRUE(drive.flag(props::Vorax())) << drive.where;
         }},
        {"gen3SataProducts", exactly(lists::gen3SataProducts),
         [](const Drive& drive) { EXPECT_TRUE(drive.flag(props::VoraxGen3SATA())) << drive.where; }},
        {"gen3SataFamilyWords",
         [](const Drive& drive) { return containedAnyCase(lists::gen3SataFamilyWords, drive.product()); },
         [](const Drive& drive) { EXPECT_TRUE(drive.flag(props::VoraxGen3SATA())) << drive.where; }},
        {"telemetryProducts", exactly(lists::telemetryProducts),
         [](const Drive& drive) { EXPECT_TRUE(drive.flag(props::TelemetryLogSupported())) << drive.where; }},
        {"nvmeProducts", exactly(lists::nvmeProducts),
         [](const Drive& drive) {
             EXPECT_TRUE(drive.flag(props::VoraxNVMe())) << drive.where;
             EXPECT_TRUE(drive.flag(props::SMARTEnabled())) << drive.where;
         }},
        // The vendor area of the Kelm customer's drives of these products is not decoded.
        {"kelmVendorAreaExcludedProducts", exactly(lists::kelmVendorAreaExcludedProducts),
         [](const Drive& drive) {
             // The Bootloader property is expected only for drives not of the Kelm customer that
             // also have a whole vendor area.
             const bool decoded =
                 drive.text(props::OEM()) != qvk::constants::CUSTOMER_KELM && drive.areaByte(0).has_value();
             EXPECT_EQ(drive.has(props::Bootloader()), decoded) << drive.where;
         }},
        {"dualPortProducts", exactly(lists::dualPortProducts),
         [](const Drive& drive) {
             EXPECT_TRUE(drive.flag(props::IsDualPort())) << drive.where;
             // When the vendor area is whole, byte 864 must come out as the one-byte link speed
             // property.
             if (const auto speed = drive.areaByte(864)) {
                 EXPECT_EQ(drive.device->properties.getSize(props::PCILinkGenSpeedThis()), 1u) << drive.where;
                 EXPECT_EQ(drive.device->properties.getUint8(props::PCILinkGenSpeedThis()), *speed) << drive.where;
             }
         }},
        {"pcieSwitchProduct", exactly(lists::pcieSwitchProduct),
         [](const Drive& drive) {
             if (const auto bits = drive.areaByte(263)) {
                 // ASSERT returns from this check only, so the flag is not compared when the
                 // property is missing.
                 ASSERT_TRUE(drive.has(props::VSXPCIeIdSwitchSupport())) << drive.where;
                 // The flag must equal bit 0 of vendor-area byte 263, e.g. a byte of 0x03 gives
                 // true and 0x02 false.
                 EXPECT_EQ(drive.flag(props::VSXPCIeIdSwitchSupport()), (*bits & 1) != 0) << drive.where;
             }
         }},
        {"serialCodes", [](const Drive& drive) { return serialCodeRow(drive) != nullptr; },
         [](const Drive& drive) {
             // The names predicate already found a row for this drive, and the repeated lookup
             // gives the same row.
             const lists::SerialCode& row = *serialCodeRow(drive);
             EXPECT_TRUE(drive.flag(props::Orvanta())) << drive.where;
             EXPECT_FALSE(drive.flag(props::Vorax())) << drive.where;
             // serialCodeRow accepted only 18-character serials, so index 15 exists; it is the
             // character compared with the row's form factors.
             const char form = drive.text(props::SerialNumber())[15];
             // The family is checked only when the row gives one, and either lists no form factors
             // or lists this drive's.
             if (!row.family.empty() && (row.formFactors.empty() || row.formFactors.find(form) != std::string::npos)) {
                 EXPECT_EQ(drive.text(props::ProductFamily()), row.family) << drive.where;
             }
         }},
        {"stagedFirmwareProducts", exactly(lists::stagedFirmwareProducts), nullptr},
        {"hardRebootProducts",
         [](const Drive& drive) { return containedAnyCase(lists::hardRebootProducts, drive.product()); }, nullptr},
        {"hardRebootRevisions", hardRebootDrive, nullptr},
        {"kelmPpidOnlyProducts",
         [](const Drive& drive) {
             return listedAnyCase(lists::kelmPpidOnlyProducts, drive.product()) &&
                    sameAnyCase(drive.text(props::OEM()), qvk::constants::CUSTOMER_KELM);
         },
         nullptr},
        {"ppidAlternateOperationProducts",
         [](const Drive& drive) { return prefixAnyCase(lists::ppidAlternateOperationProducts, drive.product()); },
         nullptr},
        {"ataDownloadOnlyFlowProducts", exactly(lists::ataDownloadOnlyFlowProducts),
         [](const Drive& drive) {
             // The flow is DownloadOnly only when the revision is listed too; a listed product on
             // another revision gets None.
             EXPECT_EQ(customFlowOf(drive), downloadOnlyDrive(drive) ? SendFirmware_ATA::CustomFlow::DownloadOnly
                                                                     : SendFirmware_ATA::CustomFlow::None)
                 << drive.where;
         }},
        {"ataDownloadOnlyFlowRevisions", downloadOnlyDrive, nullptr},
        {"ataDownloadAndActivateFlowProduct", downloadAndActivateDrive,
         [](const Drive& drive) {
             const bool excluded = qvk::features::firmware_update::isCustomFlowExcluded(drive.text(props::Firmware()));
             // Excluded revisions fall back to no custom flow; every other revision of the product
             // gets DownloadAndActivate.
             EXPECT_EQ(customFlowOf(drive), excluded ? SendFirmware_ATA::CustomFlow::None
                                                     : SendFirmware_ATA::CustomFlow::DownloadAndActivate)
                 << drive.where;
         }},
        {"ataDownloadAndActivateExcludedRevisions",
         [](const Drive& drive) {
             // Names only drives of the download-and-activate product whose revision is excluded,
             // so at least one such revision must occur in the machine files.
             return downloadAndActivateDrive(drive) &&
                    qvk::features::firmware_update::isCustomFlowExcluded(drive.text(props::Firmware()));
         },
         nullptr},
    };
    return cases;
}

TEST(MachineProducts, EveryProductListNamesADriveOfTheMachinesWithTheProperties)
{
    const std::vector<Drive> drives = scanEveryMachine();
    for (const ListCase& list : listCases()) {
        // Labels every failure inside the loop, including those raised by check, with the list's
        // name.
        SCOPED_TRACE(list.list);
        std::size_t named = 0;
        for (const Drive& drive : drives) {
            // A drive the list does not name is neither counted nor checked.
            if (!list.names(drive)) {
                continue;
            }
            ++named;
            if (list.check) {
                list.check(drive);
            }
        }
        // A list that names no drive fails here even though no check ran.
        EXPECT_GT(named, 0u) << list.list << " names no drive of the machine files";
    }
}

} // namespace
