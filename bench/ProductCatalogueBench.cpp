// Cost of identifying drives with the product catalogue: all 130 groups, a plain
// linear scan of every key, per device. The device path (property reads and writes)
// is measured beside the bare matcher over prepared inputs, so their ratio shows what
// the device's property map adds.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/features/product_identifiers/ProductCatalogue.h"
#include "tests/qvk/features/product_identifiers/CatalogueTestSupport.h"

namespace {

using namespace qvk::features::product_identifiers;

qvk::core::Device deviceFor(const ProductMatchInput& input, int otherProperties)
{
    qvk::core::Device device = testing::deviceFor(input);
    // A scanned drive carries many identify properties besides the four read here.
    for (int i = 0; i < otherProperties; ++i) {
        device.setString(qvk::core::Property("IdentifyField" + std::to_string(i), "Identify Field", "string"), "x");
    }
    return device;
}

ProductMatchInput keyInput(unsigned group, std::size_t rule, std::size_t key)
{
    return testing::inputPassing(productCatalogue().group(group).rule(rule).key(key));
}

std::vector<ProductMatchInput> everyKeyInput()
{
    std::vector<ProductMatchInput> inputs;
    const ProductCatalogue& catalogue = productCatalogue();
    for (unsigned g = 1; g <= catalogue.size(); ++g) {
        const ProductGroup group = catalogue.group(g);
        for (std::size_t r = 0; r < group.ruleCount(); ++r) {
            for (std::size_t k = 0; k < group.rule(r).keyCount(); ++k) {
                inputs.push_back(keyInput(g, r, k));
            }
        }
    }
    return inputs;
}

const ProductMatchInput unknownDrive = ProductMatchInput::fromTexts("OTHERMAKER HDD 2TB", "WD12345678", "01.01A01");

// One device through all 130 groups. Arguments: which drive, and how many other
// properties it carries.
void BM_OneDevice(benchmark::State& state)
{
    ProductMatchInput input = unknownDrive;
    switch (state.range(0)) {
    case 1:
        input = keyInput(1, 0, 0);
        break;
    case 2:
        input = keyInput(130, 10, 7);
        break;
    case 3:
        input = keyInput(116, 0, 0);
        break;
    default:
        break;
    }
    qvk::core::Device device = deviceFor(input, static_cast<int>(state.range(1)));
    for (auto _ : state) {
        matchAllProductGroups(device);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneDevice)
    ->ArgNames({"drive", "otherProperties"})
    ->Args({0, 0})
    ->Args({0, 60})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Unit(benchmark::kMicrosecond);

// The matcher alone over prepared inputs, for the same unknown drive.
void BM_OneInputMatcherOnly(benchmark::State& state)
{
    const ProductCatalogue& catalogue = productCatalogue();
    for (auto _ : state) {
        benchmark::DoNotOptimize(catalogue.identify(unknownDrive));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneInputMatcherOnly)->Unit(benchmark::kMicrosecond);

// One device per key of the catalogue (5,124 drives), each through all 130 groups.
void BM_KeySweepDevices(benchmark::State& state)
{
    std::vector<qvk::core::Device> devices;
    for (const ProductMatchInput& input : everyKeyInput()) {
        devices.push_back(deviceFor(input, 0));
    }
    for (auto _ : state) {
        for (qvk::core::Device& device : devices) {
            matchAllProductGroups(device);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(devices.size()));
    state.counters["devices"] = static_cast<double>(devices.size());
}
BENCHMARK(BM_KeySweepDevices)->Unit(benchmark::kMillisecond);

// The same sweep through the matcher alone.
void BM_KeySweepMatcherOnly(benchmark::State& state)
{
    const std::vector<ProductMatchInput> inputs = everyKeyInput();
    const ProductCatalogue& catalogue = productCatalogue();
    for (auto _ : state) {
        for (const ProductMatchInput& input : inputs) {
            benchmark::DoNotOptimize(catalogue.identify(input));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}
BENCHMARK(BM_KeySweepMatcherOnly)->Unit(benchmark::kMillisecond);

} // namespace
