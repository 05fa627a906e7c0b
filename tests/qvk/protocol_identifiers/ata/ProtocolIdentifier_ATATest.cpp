/*
 * Checks ProtocolIdentifier::validateIdentifyChecksum against hand-built IDENTIFY DEVICE buffers.
 * signedData fills 512 bytes with a pattern, puts the signature at byte 510, and sets byte 511 so
 * that all 512 bytes sum to zero modulo 256. Each table case changes such a buffer and states the
 * verdict, plus one log line to find where given.
 */
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using qvk::core::Payload;
using qvk::protocol_identifiers::ata::ProtocolIdentifier;

namespace {

// 512 bytes of IDENTIFY DEVICE data with the given signature and a correct checksum.
std::vector<uint8_t> signedData(uint8_t signature)
{
    std::vector<uint8_t> data(512);
    for (size_t index = 0; index < 510; ++index) {
        data[index] = static_cast<uint8_t>(index * 7 + 3);
    }
    data[510] = signature;
    uint8_t sum = 0;
    // Sums bytes 0 to 510 in uint8_t arithmetic. Storing the negation at 511 makes the total 0: a
    // sum of 0x37 gets 0xC9, and 0x37 + 0xC9 = 0x100.
    for (size_t index = 0; index < 511; ++index) {
        sum = static_cast<uint8_t>(sum + data[index]);
    }
    data[511] = static_cast<uint8_t>(-sum);
    return data;
}

Payload payloadOf(const std::vector<uint8_t>& data)
{
    return Payload(data.data(), static_cast<uint32_t>(data.size()));
}

} // namespace

TEST(AtaIdentifyChecksumTest, Rule)
{
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> data;
        bool valid;
        const char* logged;
    };
    // The checksum decides only under signature A5h (logged as 165). Under 0x5A (logged as 90) a
    // wrong checksum passes. Without a signature, all zero fails and one nonzero byte passes.
    // Bytes past 511 are ignored, and 511 bytes fail.
    const Case cases[] = {
        {"A5h with a matching checksum", [] { return signedData(0xA5); }, true,
         "Checksum signature matched expected...165"},
        {"A5h with one data byte changed",
         [] {
             auto data = signedData(0xA5);
             data[100] ^= 0x01;
             return data;
         },
         false, "Checksum signature matched expected...165"},
        {"A5h with the checksum byte changed",
         [] {
             auto data = signedData(0xA5);
             ++data[511];
             return data;
         },
         false, nullptr},
        {"no signature, all zero", [] { return std::vector<uint8_t>(512); }, false,
         "Checksum signature was 0... will check for any nonzero data "},
        {"no signature, one byte set",
         [] {
             std::vector<uint8_t> data(512);
             data[511] = 1;
             return data;
         },
         true, nullptr},
        {"other signature, wrong checksum",
         [] {
             auto data = signedData(0x5A);
             ++data[511];
             return data;
         },
         true, "Checksum signature was: 90"},
        {"longer data: the checksum still sits at 510/511",
         [] {
             auto data = signedData(0xA5);
             data.resize(1024, 0xEE);
             return data;
         },
         true, nullptr},
        {"511 bytes", [] { return std::vector<uint8_t>(511, 1); }, false,
         "Identify payload either empty or smaller than expected."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        marlux::testing::LogCapture log;
        // The temporary buffer lives until the end of this full expression, so the payload's
        // pointer stays valid through the call.
        EXPECT_EQ(ProtocolIdentifier::validateIdentifyChecksum(payloadOf(c.data())), c.valid);
        // A null logged entry leaves the log unchecked for that case.
        if (c.logged != nullptr) {
            EXPECT_EQ(log.withMessage(c.logged).size(), 1u);
        }
    }
    // A default Payload counts as empty and fails.
    EXPECT_FALSE(ProtocolIdentifier::validateIdentifyChecksum(Payload()));
}
