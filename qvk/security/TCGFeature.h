#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "qvk/security/Methods.h"
#include "qvk/security/TCGContext.h"
#include "qvk/security/TCGInterface.h"

namespace qvk::core {
class Device;
}

namespace qvk::security {

// The entry to the TCG layer for one drive: runs Level 0 discovery, creates one method
// set per security subsystem class the drive reports, and answers whether the drive
// lists IEEE 1667 and what its TCG security state is. Built for one query.
class TCGFeature {
public:
    // device is not owned and must outlive the feature.
    explicit TCGFeature(core::Device* device);
    virtual ~TCGFeature();
    TCGFeature(const TCGFeature&) = delete;
    TCGFeature& operator=(const TCGFeature&) = delete;

    // Level 0 discovery and the method sets; true when the two queries can be asked.
    bool Initialize();
    // Stores the method set under its type, replacing one of the same type; null is ignored.
    void AddMethods(std::unique_ptr<Methods> methods);
    // Whether the drive lists security protocol EEh.
    bool IsIEEE1667Supported();
    // "Unsupported", "Activated", "Peripheral Has Owner", "Supported", "Not Authorized",
    // "Session Started", "Authority Locked Out" or "Unknown". Only after Initialize.
    std::string GetSecurityState();

    const std::map<int32_t, std::unique_ptr<Methods>>& GetMethodSets() const { return methodSets; }
    uint32_t GetPrimaryType() const { return primaryType; }
    const std::shared_ptr<TCGContext>& GetContext() const { return context; }
    TCGInterface& GetInterface() { return *interface; }

private:
    // Reads the supported security protocol list (protocol 00h); false when it cannot be read.
    bool ReadProtocolList(std::array<uint8_t, 512>& list);

    core::Device* device;
    std::shared_ptr<TCGContext> context;
    std::unique_ptr<TCGInterface> interface;
    std::map<int32_t, std::unique_ptr<Methods>> methodSets;
    uint32_t primaryType = 0;
};

} // namespace qvk::security
