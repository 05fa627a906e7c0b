#pragma once

#include <cstdint>

#include "qvk/security/Level0Discovery.h"
#include "qvk/security/Properties.h"

namespace qvk::security {

class TCGPacket;

// The state of one TCG conversation, shared by the feature, its transport and its
// method sets.
struct TCGContext {
    Level0Discovery level0;
    Properties properties;
    // The method status of the last Get or StartSession; NoMethodStatus when the last
    // call got no response.
    uint8_t lastMethodStatus = 0;
    uint32_t level0Blocks = 1;
    // The packet image of the running security-state check; null outside it.
    TCGPacket* packet = nullptr;
    // -1 until first use.
    int32_t baseComID = -1;

    // The base ComID, read at first use from bytes 4-5 of the first SSC descriptor;
    // -1 while discovery has found none.
    int32_t ResolveBaseComID();
};

} // namespace qvk::security
