// The NVMe feature and log-page decoders on what a drive returns: the first byte picks
// the drive's flags and the select, the next 16 bytes are the completion entry, the rest
// the data. Every class decodes it into properties and XML, which are written out.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_features/NVMeFeature_InterruptCoalescing.h"
#include "qvk/features/nvme_features/NVMeFeature_LBARangeType.h"
#include "qvk/features/nvme_features/NVMeFeature_NativeMaxLBA.h"
#include "qvk/features/nvme_features/NVMeFeature_OCP.h"
#include "qvk/features/nvme_features/NVMeFeature_OCPErrorInjection.h"
#include "qvk/features/nvme_features/NVMeFeature_OCPReadOnlyWriteMode.h"
#include "qvk/features/nvme_features/NVMeFeature_Standard.h"
#include "qvk/features/nvme_features/NVMeFeature_TempThreshold.h"
#include "qvk/features/nvme_features/NVMeFeature_Vendor.h"
#include "qvk/features/nvme_get_log/NVMeGetLogMarketingDescription.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_LatencyTracking.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_SMARTHealthLog.h"
#include "qvk/features/nvme_get_log/NVMeGetLog_TempStatistics.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "tests/support/ScriptedCommandPath.h"

namespace {

namespace properties = qvk::core::properties;
using namespace qvk::features::nvme_features;
using namespace qvk::features::nvme_get_log;

// Runs the serializer on a decoded tree and throws the text away, since only the traversal
// matters; a null object from a decoder that failed is skipped.
void write(const qvk::core::xml::XmlObject* object)
{
    if (object != nullptr) {
        std::string text;
        object->write(text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Needs one flags byte plus a full 16-byte completion entry, so inputs under 17 bytes are
    // dropped.
    if (size < 17) {
        return 0;
    }
    // Flag bits: 0x01 sets the VoraxNVMe property, 0x02 OCP, 0x04 and 0x08 the NVMe 1.2 and 1.3
    // flags, 0x10 the sector size, bits 5 to 7 the select, 0x80 the short completion.
    const std::uint8_t flags = data[0];
    auto completion = std::make_shared<qvk::protocol_results::nvme::ProtocolResult>();
    // A short completion too: a transport may hand back fewer bytes than an entry.
    completion->payload = qvk::core::Payload(data + 1, (flags & 0x80) != 0 ? 4 : 16);
    // Everything after the completion entry is the data each command returns; it is empty when the
    // input is exactly 17 bytes.
    const qvk::core::Payload returned(data + 17, static_cast<std::uint32_t>(size - 17));

    auto device = std::make_shared<qvk::core::Device>();
    device->setBool(properties::Vorax(), true);
    device->setBool(properties::VoraxNVMe(), (flags & 0x01) != 0);
    device->setBool(properties::OCPSupported(), (flags & 0x02) != 0);
    device->setBool(properties::NVMe1Point2OrGreater(), (flags & 0x04) != 0);
    device->setBool(properties::NVMe1Point3OrGreater(), (flags & 0x08) != 0);
    // Bit 4 picks one of two sector sizes, so decoders that scale by the sector size see both.
    device->setUint32(properties::SectorDataSize(), (flags & 0x10) != 0 ? 4096 : 520);
    // Every NVME command gets the same answer: success, the same data bytes and the same
    // completion. Each feature and log therefore decodes identical bytes, whatever it asked for.
    marlux::testing::serveThroughScript(*device, {"NVME"}, [&](const qvk::core::Command&, const qvk::core::Payload&) {
        return marlux::testing::ScriptedCommandPath::Answer{qvk::core::status::completedSuccessfully(), returned,
                                                            completion};
    });

    std::vector<std::unique_ptr<NVMeFeature>> features;
    features.push_back(std::make_unique<NVMeFeature>(device, 0x10, 0));
    features.push_back(std::make_unique<NVMeFeature_Arbitration>(device));
    features.push_back(std::make_unique<NVMeFeature_AsyncEventConfig>(device));
    features.push_back(std::make_unique<NVMeFeature_InterruptCoalescing>(device));
    features.push_back(std::make_unique<NVMeFeature_TempThreshold>(device));
    features.push_back(std::make_unique<NVMeFeature_LBARangeType>(device));
    features.push_back(std::make_unique<NVMeFeature_NativeMaxLBA>(device));
    features.push_back(std::make_unique<NVMeFeature_OCPReadOnlyWriteMode>(device));
    features.push_back(std::make_unique<NVMeFeature_SMBus>(device));
    features.push_back(std::make_unique<NVMeFeature_DisableThermalThrottle>(device));
    features.push_back(std::make_unique<NVMeFeature_IEEESilo>(device));
    features.push_back(std::make_unique<NVMeFeature_OCPPLPCheck>(device));
    features.push_back(std::make_unique<NVMeFeature_OCPDSSDPowerState>(device));
    features.push_back(std::make_unique<NVMeFeature_OCPErrorInjection>(device));
    for (const auto& feature : features) {
        // The select is bits 5 to 7 of the flags, 0 to 7; for example, flags 0xA0 give select 5.
        feature->parameters.setUint8(properties::Select(), static_cast<std::uint8_t>((flags >> 5) & 0x7));
        feature->sendGetFeature().ignore(); // the decoders below run on whatever it kept
        qvk::core::PropertyMap decoded;
        feature->getProperties(decoded).ignore();
        std::unique_ptr<qvk::core::xml::XmlObject> object;
        feature->toXmlObject(object).ignore();
        write(object.get());
    }

    std::vector<std::unique_ptr<NVMeGetLog>> logs;
    logs.push_back(std::make_unique<NVMeGetLogMarketingDescription>(device));
    logs.push_back(std::make_unique<NVMeGetLog_SMARTHealthLog>(device));
    logs.push_back(std::make_unique<NVMeGetLog_TempStatistics>(device));
    // Bit 5 is also the lowest bit of the select above, so the latency-tracking flag and an odd
    // select always come together.
    logs.push_back(std::make_unique<NVMeGetLog_LatencyTracking>(device, (flags & 0x20) != 0));
    for (const auto& log : logs) {
        log->sendCommand().ignore();
        write(log->toXmlObject().get());
    }
    // The static_cast holds only because the latency-tracking log is pushed last; adding a log
    // after it would make this cast wrong.
    const auto* latency = static_cast<NVMeGetLog_LatencyTracking*>(logs.back().get());
    // Reads the binary the latency log kept from its sendCommand run above, which may be short or
    // empty.
    const qvk::core::Payload binary = latency->getBinary();
    (void)binary;
    return 0;
}
