// Compiled by tools/windows-check.sh with the MinGW-w64 cross compiler, syntax only: our
// declarations of the Win32 subset (platform/win32) against the real Windows headers.
// Ours are read first, into namespace ours, where every entry of WindowsCheck.inc keeps
// its measure under a name made from its line; the real headers come next, and the same
// entries, now naming the real declarations, compare with what was kept.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// The protocol layouts some ABI headers assert against: read outside namespace ours.
#include "wire/ata/Fis.h"
#include "wire/fmi/Mailbox.h"

#define MARLUX_JOIN2(a, b) a##b
#define MARLUX_JOIN(a, b) MARLUX_JOIN2(a, b)
#define MARLUX_KEPT(kind) MARLUX_JOIN(kind, __LINE__)

namespace ours {
#include "platform/win32/Windows.h"
// The driver interfaces, the configuration manager and the code pages, which Windows.h
// leaves to the units that use them.
#include "platform/win32/CfgMgr32.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Csmi.h"
#include "platform/win32/Disk.h"
#include "platform/win32/Mi.h"
#include "platform/win32/Scm.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Security.h"
#include "platform/win32/SetupApi.h"
#include "platform/win32/Smart.h"
#include "platform/win32/Storage.h"
#include "platform/win32/Volume.h"

#define WIN_TYPE(T) using MARLUX_KEPT(type_) = T;
#define WIN_FIELD(T, field)                                                                                            \
    constexpr std::size_t MARLUX_KEPT(offset_) = offsetof(T, field);                                                   \
    using MARLUX_KEPT(field_) = decltype(T::field);
#define WIN_VALUE(expression) constexpr auto MARLUX_KEPT(value_) = (expression);
#define WIN_FUNCTION(name) using MARLUX_KEPT(function_) = decltype(&name);
#define WIN_NOT_IN_MINGW(name) static_assert((void(sizeof(name)), true));
#include "platform/win32/WindowsCheck.inc"
#undef WIN_TYPE
#undef WIN_FIELD
#undef WIN_VALUE
#undef WIN_FUNCTION
#undef WIN_NOT_IN_MINGW
} // namespace ours

// Our calling-convention markers are empty; the real headers define their own.
#undef WINAPI
#undef CALLBACK
#undef APIENTRY

// The newest layouts the headers describe: fields a later Windows 10 release added are
// declared on our side too.
#include <sdkddkver.h>
#undef NTDDI_VERSION
#define NTDDI_VERSION WDK_NTDDI_VERSION

#include "tools/windows-check/WindowsHeaders.h"

namespace {

// The GUIDs of winioctl.h and diskguid.h as constants, so that their values compare like
// the others': the headers' GUID sections are read again with DEFINE_GUID making constexpr
// objects, which hide the real (extern) ones in this namespace.
#pragma push_macro("DEFINE_GUID")
#pragma push_macro("DEFINE_DEVPROPKEY")
#undef DEFINE_GUID
#undef DEFINE_DEVPROPKEY
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                                   \
    constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
#include <winioctl.h>
#include <diskguid.h>
#pragma pop_macro("DEFINE_DEVPROPKEY")
#pragma pop_macro("DEFINE_GUID")

template <class T, class = void>
struct IsComplete : std::false_type {};
template <class T>
struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

template <class A, class B>
constexpr bool sameShape();

template <class A, class B>
struct SameFunction : std::false_type {};
template <class RA, class... PA, class RB, class... PB>
struct SameFunction<RA(PA...), RB(PB...)> {
    static constexpr bool value = [] {
        if constexpr (sizeof...(PA) != sizeof...(PB)) {
            return false;
        } else {
            return sameShape<RA, RB>() && (sameShape<PA, PB>() && ...);
        }
    }();
};

// Two types are the same shape when they have the same size, alignment and kind
// (integer, floating point, pointer, reference, array, structure), integers the same
// signedness, pointers and references the same constness and pointees of the same shape
// (where both are complete) and functions the same result and parameters. Names of
// structures may differ.
template <class A, class B>
constexpr bool sameShape()
{
    if constexpr (std::is_reference_v<A> || std::is_reference_v<B>) {
        if constexpr (std::is_lvalue_reference_v<A> != std::is_lvalue_reference_v<B> ||
                      std::is_rvalue_reference_v<A> != std::is_rvalue_reference_v<B>) {
            return false;
        } else {
            return sameShape<std::add_pointer_t<std::remove_reference_t<A>>,
                             std::add_pointer_t<std::remove_reference_t<B>>>();
        }
    } else if constexpr (std::is_void_v<A> || std::is_void_v<B>) {
        return std::is_void_v<A> && std::is_void_v<B>;
    } else if constexpr (std::is_function_v<A> || std::is_function_v<B>) {
        return SameFunction<A, B>::value;
    } else if constexpr (std::is_pointer_v<A> || std::is_pointer_v<B>) {
        if constexpr (!std::is_pointer_v<A> || !std::is_pointer_v<B>) {
            return false;
        } else {
            using PointeeA = std::remove_pointer_t<A>;
            using PointeeB = std::remove_pointer_t<B>;
            if constexpr (std::is_const_v<PointeeA> != std::is_const_v<PointeeB>) {
                return false;
            } else if constexpr (std::is_void_v<PointeeA> || std::is_void_v<PointeeB> || std::is_function_v<PointeeA> ||
                                 std::is_function_v<PointeeB> ||
                                 (IsComplete<PointeeA>::value && IsComplete<PointeeB>::value)) {
                return sameShape<std::remove_cv_t<PointeeA>, std::remove_cv_t<PointeeB>>();
            } else {
                return true;
            }
        }
    } else if constexpr (std::is_array_v<A> || std::is_array_v<B>) {
        return std::is_array_v<A> && std::is_array_v<B> && sizeof(A) == sizeof(B) &&
               sameShape<std::remove_extent_t<A>, std::remove_extent_t<B>>();
    } else if constexpr (std::is_arithmetic_v<A> || std::is_arithmetic_v<B>) {
        return std::is_integral_v<A> == std::is_integral_v<B> &&
               std::is_floating_point_v<A> == std::is_floating_point_v<B> &&
               std::is_signed_v<A> == std::is_signed_v<B> && sizeof(A) == sizeof(B) && alignof(A) == alignof(B);
    } else {
        return std::is_class_v<A> == std::is_class_v<B> && std::is_union_v<A> == std::is_union_v<B> &&
               sizeof(A) == sizeof(B) && alignof(A) == alignof(B);
    }
}

// Integers by value, enumerators (only with enumerators) by value, GUIDs field by field.
template <class A, class B>
constexpr bool sameValue(const A& a, const B& b)
{
    if constexpr (std::is_enum_v<A> || std::is_enum_v<B>) {
        if constexpr (std::is_enum_v<A> != std::is_enum_v<B>) {
            return false;
        } else {
            return sameValue(static_cast<std::underlying_type_t<A>>(a), static_cast<std::underlying_type_t<B>>(b));
        }
    } else if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
        return std::cmp_equal(a, b);
    } else if constexpr (requires {
                             a.Data4;
                             b.Data4;
                         }) {
        return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
               std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4), std::end(b.Data4));
    } else {
        return a == b;
    }
}

#define WIN_TYPE(T) static_assert(sameShape<ours::MARLUX_KEPT(type_), T>(), "type " #T);
#define WIN_FIELD(T, field)                                                                                            \
    static_assert(ours::MARLUX_KEPT(offset_) == offsetof(T, field), "offset of " #T "::" #field);                      \
    static_assert(sameShape<ours::MARLUX_KEPT(field_), decltype(T::field)>(), "field " #T "::" #field);
#define WIN_VALUE(expression) static_assert(sameValue(ours::MARLUX_KEPT(value_), (expression)), "value " #expression);
#define WIN_FUNCTION(name) static_assert(sameShape<ours::MARLUX_KEPT(function_), decltype(&name)>(), "function " #name);
#define WIN_NOT_IN_MINGW(name)
#include "platform/win32/WindowsCheck.inc"

} // namespace
