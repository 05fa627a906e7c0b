#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvk/security/Level0Discovery.h"

namespace qvk::security {

class TCGInterface;
struct TCGContext;

// A method set: the methods of one security subsystem class. A TCGFeature holds one
// per class the drive reports; only Methods_TCG carries operations.
class Methods {
public:
    Methods(int32_t type, TCGInterface* interface, std::shared_ptr<TCGContext> context);
    virtual ~Methods();
    Methods(const Methods&) = delete;
    Methods& operator=(const Methods&) = delete;

    virtual int32_t GetType() const;

protected:
    int32_t type;
    // Not owned: the feature's transport, which outlives its method sets.
    TCGInterface* interface;
    std::shared_ptr<TCGContext> context;
};

class Methods_Opal1 : public Methods {
public:
    Methods_Opal1(TCGInterface* interface, std::shared_ptr<TCGContext> context);
};

class Methods_Opal2 : public Methods {
public:
    Methods_Opal2(TCGInterface* interface, std::shared_ptr<TCGContext> context);
};

class Methods_Quenby : public Methods {
public:
    Methods_Quenby(TCGInterface* interface, std::shared_ptr<TCGContext> context);
};

class Methods_EnterpriseSSC : public Methods {
public:
    Methods_EnterpriseSSC(TCGInterface* interface, std::shared_ptr<TCGContext> context);
};

class Methods_IEEE1667 : public Methods {
public:
    struct IEEE1667Buffer {
        std::string name = "Undefined";
        uint32_t length = 0;
        std::vector<uint8_t> bytes;
    };

    Methods_IEEE1667(TCGInterface* interface, std::shared_ptr<TCGContext> context);

    bool flag = false;
    std::array<IEEE1667Buffer, 3> buffers;
};

} // namespace qvk::security
