#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "qvk/core/Property.h"

namespace qvk::security {

// The communication properties of the host and of the TPer, under the names of the TCG
// Core Properties method. Nothing in this system exchanges properties with a drive, so
// both sets keep their defaults; the one question asked of them is the largest
// ComPacket to build or to receive.
class Properties {
public:
    // Both sets at their defaults, but not yet in force.
    Properties();

    // Writes the defaults into both sets and puts them in force.
    void SetDefaults();
    // The smaller of the host's and the TPer's MaxComPacketSize; 65536 while the
    // properties are not in force or when that size is 0 or absent.
    uint32_t GetMaxComPacketSize() const;

    std::map<std::string, uint32_t> hostProperties;
    std::map<std::string, uint32_t> tperProperties;
    bool inForce = false;
};

} // namespace qvk::security

// The arguments of a StartSession call: a caller fills a property map with them.
namespace qvk::core::properties {

Property SecurityProvider();      // SPID, exactly 8 bytes
Property Write();                 // one byte, 1 for a read-write session
Property HostChallenge();         // optional parameter 0
Property HostExchangeAuthority(); // optional parameter 1
Property HostExchangeCert();      // optional parameter 2
Property HostSigningAuthority();  // optional parameter 3
Property HostSigningCert();       // optional parameter 4
Property SessionTimeout();        // optional parameter 5
Property TransTimeout();          // optional parameter 6
Property InitialCredit();         // optional parameter 7
Property SignedHash();            // optional parameter 8

} // namespace qvk::core::properties
