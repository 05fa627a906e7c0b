// The product identifier on the simulated machines through the drives' real paths: a
// scan of the built-in workstation, and an NVMe drive of the maker's driver whose
// identify data, marketing description log and native maximum address it reads.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "qvk/core/BrandNames.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/device_finders/win/device_finder_disk_drives/DeviceFinder_DiskDrives.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "qvk/features/product_identifiers/product_identifiers_voraxssd/ProductIdentifier_VoraxSSD.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "tests/qvk/features/FeatureStacks.h"

namespace {

namespace props = qvk::core::properties;
using qvk::features::product_identifiers::productCatalogue;
using qvk::features::product_identifiers::ProductMatchInput;
using qvk::features::product_identifiers::vorax_ssd::ProductIdentifier;

TEST(DefaultMachineIdentification, EveryDiskOfTheWorkstationCarriesItsBrandFamilyAndCapacity)
{
    // The built-in workstation, with its clock switched to virtual time before the scan.
    auto machine = platform::sim::Machine::fromJson(platform::sim::defaultMachineJson(), "default.json");
    machine->clock().setVirtual(true);
    // The install object keeps the machine in scope for the rest of the test, while the scan runs.
    platform::sim::MachineInstall install{machine};
    qvk::device_finders::disk_drives::DeviceFinder finder;
    qvk::core::DeviceManager manager;
    manager.addDeviceFinder(finder);
    // The identifier is handed over as a clone, and identifyDevices makes scan() run product
    // identification on each device the disk finder reports.
    manager.productIdentifiers.push_back(ProductIdentifier().clone());
    manager.identifyDevices = true;
    manager.scan();

    // The SATA drive's expected family is taken from the catalogue for its model, serial and
    // firmware, so the table follows the catalogue rather than a fixed name.
    const std::string sataFamily(
        productCatalogue()
            .identify(ProductMatchInput::fromTexts("VORAX HAYJXFCG480G1 SATA 480GB", "QJ2240A01234480GN", "G1010140"))
            .productFamily.value_or("none"));
    // One row per physical drive path: the brand flags, the family and protocol texts, and the
    // capacity text that identification must produce.
    const struct {
        const char* path;
        bool vorax;
        bool orvanta;
        std::string family;
        const char* protocol;
        const char* capacity;
    } expected[] = {
        {"\\\\.\\PHYSICALDRIVE2", false, true, sataFamily, "", "447.13 GB (480,103,981,056 bytes)"},
        // Reached through the SCSI translation alone, the NVMe drives show a cut model:
        // the maker's word makes them the maker's drives on the NVMe bus.
        {"\\\\.\\PHYSICALDRIVE4", true, false, "Vorax SSD", "NVME", "476.94 GB (512,110,190,592 bytes)"},
        {"\\\\.\\PHYSICALDRIVE5", true, false, "Vorax SSD", "NVME", "93.15 GB (100,020,759,552 bytes)"},
        {"\\\\.\\PHYSICALDRIVE8", false, false, "", "", "931.51 GB (1,000,204,886,016 bytes)"},
    };
    for (const auto& e : expected) {
        // Devices are matched by their DevicePath property, since the order of the manager's list
        // is not part of the check.
        const auto found = std::find_if(manager.devices.begin(), manager.devices.end(), [&](const auto& device) {
            return device->getString(props::DevicePath()) == e.path;
        });
        // ASSERT stops before the end iterator is dereferenced on the next line.
        ASSERT_NE(found, manager.devices.end()) << e.path;
        const qvk::core::Device& device = **found;
        EXPECT_EQ(device.getBool(props::Vorax()), e.vorax) << e.path;
        EXPECT_EQ(device.getBool(props::Orvanta()), e.orvanta) << e.path;
        EXPECT_EQ(device.getString(props::ProductFamily()), e.family) << e.path;
        EXPECT_EQ(device.getString(props::ProductProtocol()), e.protocol) << e.path;
        EXPECT_EQ(device.getString(props::Capacity()), e.capacity) << e.path;
        // The SMI and VoraxNVMe properties must be present on every disk, including the drive that
        // carries neither brand.
        EXPECT_TRUE(device.properties.contains(props::SMI())) << e.path;
        EXPECT_TRUE(device.properties.contains(props::VoraxNVMe())) << e.path;
        EXPECT_EQ(device.getString(props::DeviceStatus()), "Healthy") << e.path;
    }
}

// The NVMe fixture supplies the device under test and onDrive, which edits the simulated drive
// behind it.
class NvmeIdentification : public marlux::testing::NvmeFeatureStack {
protected:
    // The drive's vendor area: no error text, a bootloader, the link, the identifier
    // switch.
    void SetUp() override
    {
        onDrive("nvme1", [](platform::sim::NvmeDrive& drive) {
            // A 1024-byte area, all zero, so the error text at offset 4 stays empty and
            // ErrorString reads "".
            std::vector<BYTE> area(1024, 0);
            const std::string boot = "BT0107";
            // The bootloader text starts at offset 28 and is read back unchanged as "BT0107".
            std::copy(boot.begin(), boot.end(), area.begin() + 28);
            // Bytes 24 and 25 hold the link generation (4) and width (8), and bit 0 of byte 263
            // turns on the PCIe identifier switch.
            area[24] = 4;
            area[25] = 8;
            area[263] = 1;
            drive.vendor.identifyArea = area;
        });
        // Clearing the properties makes identify start from nothing; the protocol identifier is
        // added before the product identifier.
        device->properties = {};
        device->addProtocolIdentifier(qvk::protocol_identifiers::nvme::ProtocolIdentifier());
        device->productIdentifiers.push_back(std::make_shared<ProductIdentifier>());
    }
};

TEST_F(NvmeIdentification, TheMakersNvmeDriveGetsItsProductVendorFieldsAndNativeCapacity)
{
    // Unlike the crafted devices of the unit tests, this device has real command paths, so
    // identify completes successfully.
    ASSERT_EQ(device->identify(), qvk::core::status::completedSuccessfully());
    EXPECT_EQ(device->getString(props::ModelNumber()), "VORAX YUPW2WZ800G8Y");
    EXPECT_TRUE(device->getBool(props::Vorax()));
    EXPECT_EQ(device->getString(props::Product()), qvk::constants::PRODUCT_TESSIMAR);
    EXPECT_TRUE(device->getBool(props::VoraxNVMe()));
    EXPECT_TRUE(device->getBool(props::SMARTEnabled()));
    EXPECT_EQ(device->getString(props::ErrorString()), "");
    EXPECT_EQ(device->getString(props::DeviceStatus()), "Healthy");
    EXPECT_EQ(device->getString(props::Bootloader()), "BT0107");
    EXPECT_EQ(device->properties.getUint16(props::PCILinkGenSpeed().getKey()), 4u);
    EXPECT_EQ(device->properties.getUint16(props::PCILinkWidth().getKey()), 8u);
    EXPECT_TRUE(device->getBool(props::VSXPCIeIdSwitchSupport()));
    // 4096-byte sectors: the maker's feature reports the native maximum in them too.
    EXPECT_EQ(device->getUint64(props::NativeMaxLBA()), 195353045u);
    EXPECT_EQ(device->getString(props::CurrentPercent()), "100.00");
    EXPECT_EQ(device->getString(props::Capacity()), "745.21 GB (800,166,076,416 bytes)");
}

TEST_F(NvmeIdentification, TheGenericFamilyIsReplacedByTheDrivesMarketingDescription)
{
    // The model that the catalogue gives for the generic marketing family is the input that
    // triggers the replacement.
    const auto model = productCatalogue().modelStringForFamily(qvk::constants::MARKETING_GENERIC);
    ASSERT_TRUE(model.has_value());
    onDrive("nvme1", [&](platform::sim::NvmeDrive& drive) {
        drive.model = *model;
        // The marketing description comes from the drive's vendor log, not from the catalogue.
        drive.vendor.marketingName = "Vorax SSD QX Z9000 Series";
    });
    device->identify().ignore();
    ASSERT_EQ(device->getString(props::ModelNumber()), *model);
    // The replacement is checked only on a drive that identify does not mark as SMI.
    ASSERT_FALSE(device->getBool(props::SMI()));
    EXPECT_EQ(device->getString(props::ProductFamily()), "Vorax SSD QX Z9000 Series");

    // Without the log the family stays the generic one.
    onDrive("nvme1", [](platform::sim::NvmeDrive& drive) { drive.vendor.marketingName.clear(); });
    device->identify().ignore();
    EXPECT_EQ(device->getString(props::ProductFamily()), qvk::constants::MARKETING_GENERIC);
}

} // namespace
