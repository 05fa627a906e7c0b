/*
 * Constructs the method-set objects. Each subclass only passes its MethodsType value to the base,
 * which keeps the type, the borrowed transport pointer and the shared context.
 */
#include "qvk/security/Methods.h"

#include <utility>

#include "qvk/security/TCGContext.h"

namespace qvk::security {

// interface is stored without ownership, while the moved-in context adds this object as an owner.
Methods::Methods(int32_t type, TCGInterface* interface, std::shared_ptr<TCGContext> context)
    : type(type), interface(interface), context(std::move(context))
{}

Methods::~Methods() = default;

// The type set at construction; nothing here changes it afterwards.
int32_t Methods::GetType() const
{
    return type;
}

Methods_Opal1::Methods_Opal1(TCGInterface* interface, std::shared_ptr<TCGContext> context)
    : Methods(MethodsType_Opal1, interface, std::move(context))
{}

Methods_Opal2::Methods_Opal2(TCGInterface* interface, std::shared_ptr<TCGContext> context)
    : Methods(MethodsType_Opal2, interface, std::move(context))
{}

Methods_Quenby::Methods_Quenby(TCGInterface* interface, std::shared_ptr<TCGContext> context)
    : Methods(MethodsType_Quenby, interface, std::move(context))
{}

Methods_EnterpriseSSC::Methods_EnterpriseSSC(TCGInterface* interface, std::shared_ptr<TCGContext> context)
    : Methods(MethodsType_EnterpriseSSC, interface, std::move(context))
{}

// flag and buffers start from their member initializers: false, and "Undefined" with zero length
// and no bytes.
Methods_IEEE1667::Methods_IEEE1667(TCGInterface* interface, std::shared_ptr<TCGContext> context)
    : Methods(MethodsType_IEEE1667, interface, std::move(context))
{}

} // namespace qvk::security
