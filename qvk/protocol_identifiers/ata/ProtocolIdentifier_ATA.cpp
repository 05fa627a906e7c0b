#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"

#include <algorithm>
#include <cstdint>

#include "qvk/core/Logging.h"

namespace qvk::protocol_identifiers::ata {

namespace {
constexpr uint32_t identifySize = 512;
constexpr uint32_t signatureOffset = 510;
constexpr uint32_t checksumOffset = 511;
constexpr uint8_t checksumSignature = 0xA5;
} // namespace

bool ProtocolIdentifier::validateIdentifyChecksum(const core::Payload& identifyData)
{
    const uint8_t* data = identifyData.data();
    if (data == nullptr || identifyData.size() < identifySize) {
        QVK_LOG_DEBUG << "Identify payload either empty or smaller than expected.";
        return false;
    }
    const uint8_t signature = data[signatureOffset];
    if (signature == checksumSignature) {
        QVK_LOG_INFO << "Checksum signature matched expected..." << unsigned{signature};
        uint8_t sum = 0;
        for (uint32_t index = 0; index <= signatureOffset; ++index) {
            sum = static_cast<uint8_t>(sum + data[index]);
        }
        return data[checksumOffset] == static_cast<uint8_t>(0x100 - sum);
    }
    if (signature == 0) {
        QVK_LOG_DEBUG << "Checksum signature was 0... will check for any nonzero data ";
        return std::any_of(data, data + identifyData.size(), [](uint8_t byte) { return byte != 0; });
    }
    QVK_LOG_DEBUG << "Checksum signature was: " << unsigned{signature};
    return true;
}

} // namespace qvk::protocol_identifiers::ata
