/*
 * Keeps the host and TPer property sets at one fixed table of defaults and derives the largest
 * ComPacket size from them. It also builds the Property descriptors that a caller puts in a
 * StartSession parameter map. SetDefaults copies the Defaults table into both maps and puts them
 * in force, and GetMaxComPacketSize reads only MaxComPacketSize from each. The constructor fills
 * the maps but clears inForce, so the size stays at 65536 until SetDefaults is called again.
 */
#include "qvk/security/Properties.h"

#include <algorithm>
#include <array>
#include <utility>

#include "qvk/core/Logging.h"

namespace qvk::security {

namespace {

constexpr uint32_t UnlimitedComPacketSize = 65536;

// 2028 = 2048 - 20 and 1992 = 2048 - 56: the packet and payload room of one ComPacket.
constexpr std::array<std::pair<const char*, uint32_t>, 11> Defaults{{
    {"MaxSubpackets", 1},
    {"MaxPacketSize", 2028},
    {"MaxPackets", 1},
    {"MaxComPacketSize", 2048},
    {"MaxResponseComPacketSize", 2048},
    {"MaxIndTokenSize", 1992},
    {"MaxMethods", 1},
    {"ContinuedTokens", 0},
    {"SequenceNumbers", 0},
    {"AckNak", 0},
    {"Asynchronous", 0},
}};

// A set without the name gives 0, so the min taken by GetMaxComPacketSize becomes 0 and falls back
// to UnlimitedComPacketSize.
uint32_t maxComPacketSizeOf(const std::map<std::string, uint32_t>& set)
{
    const auto found = set.find("MaxComPacketSize");
    return found == set.end() ? 0 : found->second;
}

} // namespace

Properties::Properties()
{
    QVK_LOG_DEBUG << "Creating Properties Object.";
    SetDefaults();
    // This must follow SetDefaults, which leaves inForce true.
    inForce = false;
}

void Properties::SetDefaults()
{
    // Clearing first means that no name outside the Defaults table survives a reset.
    hostProperties.clear();
    tperProperties.clear();
    for (const auto& [name, value] : Defaults) {
        hostProperties[name] = value;
    }
    for (const auto& [name, value] : Defaults) {
        tperProperties[name] = value;
    }
    inForce = true;
}

uint32_t Properties::GetMaxComPacketSize() const
{
    if (!inForce) {
        return UnlimitedComPacketSize;
    }
    // With both sets at their defaults this is min(2048, 2048) = 2048. If either set lacks the
    // name, the min is 0.
    const uint32_t size = std::min(maxComPacketSizeOf(tperProperties), maxComPacketSizeOf(hostProperties));
    if (size != 0) {
        return size;
    }
    QVK_LOG_DEBUG << "Size was 0, setting to a default size.";
    return UnlimitedComPacketSize;
}

} // namespace qvk::security

namespace qvk::core::properties {

namespace {

// The key is passed as both of the first two Property arguments.
Property sessionArgument(const char* key, const std::string& type)
{
    return Property(key, key, type);
}

} // namespace

Property SecurityProvider()
{
    return sessionArgument("SecurityProvider", property_types::bytepointer());
}
Property Write()
{
    return sessionArgument("Write", property_types::uint32());
}
Property HostChallenge()
{
    return sessionArgument("HostChallenge", property_types::bytepointer());
}
Property HostExchangeAuthority()
{
    return sessionArgument("HostExchangeAuthority", property_types::bytepointer());
}
Property HostExchangeCert()
{
    return sessionArgument("HostExchangeCert", property_types::bytepointer());
}
Property HostSigningAuthority()
{
    return sessionArgument("HostSigningAuthority", property_types::bytepointer());
}
Property HostSigningCert()
{
    return sessionArgument("HostSigningCert", property_types::bytepointer());
}
Property SessionTimeout()
{
    return sessionArgument("SessionTimeout", property_types::uint64());
}
Property TransTimeout()
{
    return sessionArgument("TransTimeout", property_types::uint64());
}
Property InitialCredit()
{
    return sessionArgument("InitialCredit", property_types::uint64());
}
Property SignedHash()
{
    return sessionArgument("SignedHash", property_types::bytepointer());
}

} // namespace qvk::core::properties
