// The simulated NVMe drives of the machine files: the maker's identify as one of its
// products, the other makers' drives as none.
#include <fstream>
#include <sstream>

#include "platform/sim/core/Json.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"

namespace {

using namespace qvk::features::product_identifiers;

// The maker's PCI vendor identifiers.
bool isMakers(std::uint64_t vendorId) { return vendorId == 0x7A51 || vendorId == 0x5E2D; }

TEST(SimulatedDrives, TheMakersNvmeDrivesAreProductsOfTheCatalogue)
{
    std::size_t makers = 0;
    for (const char* file : {"default.json", "nvme.json"}) {
        std::ifstream in(std::string(MARLUX_MACHINES_DIR) + "/" + file);
        std::stringstream text;
        text << in.rdbuf();
        const auto document = platform::sim::JsonDocument::parse(text.str(), file);
        for (const auto& device : document.root().objects("devices")) {
            if (device.text("type") != "nvmeDrive") {
                continue;
            }
            const std::string model = device.text("model");
            const std::string serial = device.text("serial");
            const auto columns = productCatalogue().identify(ProductMatchInput::fromTexts(model, serial));
            if (isMakers(device.number("vendorId", 0xFFFF, 0x7A51))) {
                ++makers;
                ASSERT_TRUE(columns.product.has_value()) << file << ": " << model;
                EXPECT_EQ(columns.productProtocol.value_or(""), "NVME") << file << ": " << model;
            } else {
                EXPECT_FALSE(columns.product.has_value()) << file << ": " << model;
                EXPECT_EQ(columns.vorax, std::nullopt) << file << ": " << model;
            }
        }
    }
    EXPECT_GE(makers, 4u);
    // The product each maker's drive was chosen for.
    EXPECT_EQ(productCatalogue().identify(ProductMatchInput::fromTexts("VORAX CSHH9XE512G5T")).product,
              std::optional<std::string_view>("Tessimar Refresh"));
    EXPECT_EQ(productCatalogue().identify(ProductMatchInput::fromTexts("VORAX YUPW2WZ800G8Y")).product,
              std::optional<std::string_view>("Tessimar"));
    EXPECT_EQ(productCatalogue().identify(ProductMatchInput::fromTexts("VORAX TTUH1PV400G4M")).product,
              std::optional<std::string_view>("Varnokel DP"));
    EXPECT_TRUE(productCatalogue().modelStringForProduct("Varnokel DP").has_value());
}

}  // namespace
