// The simulated drives of the machine files carry model strings the catalogue identifies
// when they stand for the maker's drives, and strings it does not know otherwise.
#include <fstream>
#include <sstream>

#include "platform/sim/Machine.h"
#include "platform/sim/ProgramMachine.h"
#include "platform/sim/core/Json.h"
#include "platform/sim/devices/AtaDrive.h"
#include "platform/sim/devices/NvdimmModule.h"
#include "platform/sim/devices/ScsiTarget.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "tests/support/MachineFixture.h"

namespace {

using namespace qvk::features::product_identifiers;

// The model string a drive reports to its identifier.
std::string modelOf(const platform::sim::Machine& machine, const std::string& id)
{
    // Each cast tries one drive type in turn and the first that matches supplies the model, so a
    // device that is none of the three falls through to the failure below.
    const auto device = machine.device(id);
    if (const auto* ata = dynamic_cast<const platform::sim::AtaDrive*>(device.get())) {
        // ATA drives keep their model inside the identity block.
        return ata->identity.model;
    }
    if (const auto* scsi = dynamic_cast<const platform::sim::ScsiTarget*>(device.get())) {
        // SCSI targets report the text in their product field rather than a model field.
        return scsi->product;
    }
    if (const auto* module = dynamic_cast<const platform::sim::NvdimmModule*>(device.get())) {
        return module->identity.model;
    }
    // ADD_FAILURE records a non-fatal failure, and the empty model it returns still reaches the
    // caller's expectation, whose message then names the id.
    ADD_FAILURE() << "no drive " << id;
    return {};
}

// A drive counts as identified when either brand column is true; a column the catalogue leaves
// without a value counts as false through value_or.
bool identified(const std::string& model)
{
    const ProductColumns columns = productCatalogue().identify(ProductMatchInput::fromTexts(model));
    return columns.vorax.value_or(false) || columns.orvanta.value_or(false);
}

TEST(SimulatedDrives, TheMakersDrivesAreIdentifiedAndTheOthersAreNot)
{
    const auto inbox = marlux::testing::machineFixture("inbox.json");
    const auto builtIn = platform::sim::Machine::fromJson(platform::sim::defaultMachineJson(), "default.json");
    // Each row holds a reference into the machines owned by inbox and builtIn, which stay alive
    // for the whole loop.
    const struct {
        const platform::sim::Machine& machine;
        const char* id;
        bool makers;
    } drives[] = {
        {*inbox, "sata0", true},    {*inbox, "sata1", false},  {*inbox, "sas0", false},
        {*inbox, "nvdimm0", false}, {*builtIn, "sata0", true}, {*builtIn, "sas0", false},
    };
    // The model comes from each drive's own device type, not from the machine file, so the check
    // covers what the simulated device reports.
    for (const auto& drive : drives) {
        const std::string model = modelOf(drive.machine, drive.id);
        EXPECT_EQ(identified(model), drive.makers) << drive.id << ": " << model;
    }
}

// The maker's PCI vendor identifiers.
bool isMakers(std::uint64_t vendorId)
{
    // Only these two vendor values mark the maker's drives; every other value, including a missing
    // one, counts as another maker's.
    return vendorId == 0x7A51 || vendorId == 0x5E2D;
}

// Every NVMe drive of the machine files: the maker's (by PCI vendor) are products of the
// catalogue, the others' are not.
TEST(SimulatedDrives, TheMakersNvmeDrivesAreProductsOfTheCatalogue)
{
    // Counts the maker's NVMe drives so the lower bound after the loop shows the check did not
    // pass on an empty set.
    std::size_t makers = 0;
    for (const char* file : {"default.json", "nvme.json"}) {
        // The machine files are read as raw JSON rather than built into machines, so the model,
        // serial and vendor come straight from each device entry.
        const auto document = platform::sim::JsonDocument::parse(marlux::testing::machineFixtureText(file), file);
        for (const auto& device : document.root().objects("devices")) {
            if (device.text("type") != "nvmeDrive") {
                continue;
            }
            const std::string model = device.text("model");
            const std::string serial = device.text("serial");
            const auto columns = productCatalogue().identify(ProductMatchInput::fromTexts(model, serial));
            if (isMakers(device.number("vendorId", 0xFFFF, 0x7A51))) {
                ++makers;
                // ASSERT stops at the first unidentified drive of the maker, because the protocol
                // check after it would say nothing.
                ASSERT_TRUE(columns.product.has_value()) << file << ": " << model;
                EXPECT_EQ(columns.productProtocol.value_or(""), "NVME") << file << ": " << model;
            } else {
                EXPECT_FALSE(columns.product.has_value()) << file << ": " << model;
                // Comparing with nullopt demands that the brand column be left unset, which is
                // stricter than false.
                EXPECT_EQ(columns.vorax, std::nullopt) << file << ": " << model;
            }
        }
    }
    // The two files together must hold at least four of the maker's NVMe drives.
    EXPECT_GE(makers, 4u);
    // The product each maker's drive was chosen for.
    EXPECT_EQ(productCatalogue().identify(ProductMatchInput::fromTexts("VORAX CSHH9XE512G5T")).product,
              std::optional<std::string_view>("Tessimar Refresh"));
    EXPECT_EQ(productCatalogue().identify(ProductMatchInput::fromTexts("VORAX YUPW2WZ800G8Y")).product,
              std::optional<std::string_view>("Tessimar"));
    EXPECT_EQ(productCatalogue().identify(ProductMatchInput::fromTexts("VORAX TTUH1PV400G4M")).product,
              std::optional<std::string_view>("Varnokel DP"));
    EXPECT_TRUE(productCatalogue().modelStringForProduct("Varnokel DP").has_value());
    // The customer's drive the built-in firmware store serves.
    const auto served = productCatalogue().identify(ProductMatchInput::fromTexts("K71 QDXMWTRV4417T NVME VORAX 512GB"));
    // The model text carries a customer prefix, and the catalogue answers with both the product
    // and the OEM.
    EXPECT_EQ(served.product, std::optional<std::string_view>("Quorvane"));
    EXPECT_EQ(served.oem, std::optional<std::string_view>("Kelm"));
}

} // namespace
