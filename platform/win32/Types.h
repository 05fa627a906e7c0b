// Basic Win32 types and helpers, declared for the platform layer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Driver packets are declared with native fields, as the platform declares them, and
// read and written natively: the platform is little-endian.
static_assert(std::endian::native == std::endian::little);

// Calling-convention markers: empty on this platform, kept so code reads as on Windows.
#define WINAPI
#define CALLBACK
#define APIENTRY

typedef void VOID;
using BOOL = int;
using BOOLEAN = unsigned char;
using BYTE = unsigned char;
using UCHAR = unsigned char;
using CHAR = char;
using WCHAR = char16_t; // 16-bit, as in every Windows structure layout
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using LONG = std::int32_t; // LONG and DWORD are 32-bit on Windows x64 (LLP64)
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using ULONG64 = std::uint64_t;
using DWORDLONG = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = ULONG_PTR;
using SIZE_T = std::size_t;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using PCHAR = char*;
using LPSTR = char*;
using PSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PCSTR = const char*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PWORD = WORD*;
using LPWORD = WORD*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PULONG = ULONG*;
using PLONG = LONG*;
using PUINT = UINT*;
using LPBOOL = BOOL*;

using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
using HLOCAL = void*;
// Left incomplete, so HINSTANCE and HMODULE are a pointer type of their own, and a HANDLE or other
// void* cannot be assigned to them without a cast.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE__*;
using FARPROC = INT_PTR (*)();

// Callers treat any nonzero BOOL as true, so compare with FALSE, not with TRUE.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD MAX_PATH = 260;
// The declared length of a trailing variable-length array.
constexpr DWORD ANYSIZE_ARRAY = 1;

// -1 is widened through LONG_PTR, so every bit of the pointer is set, which keeps it distinct from
// nullptr. It is inline const, not constexpr, because reinterpret_cast is not allowed in a
// constant expression.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// For 0x12345678, LOWORD gives 0x5678 and HIWORD gives 0x1234. HIWORD ignores every bit above 31.
constexpr WORD LOWORD(DWORD_PTR value)
{
    return static_cast<WORD>(value & 0xFFFF);
}
constexpr WORD HIWORD(DWORD_PTR value)
{
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
// For 0x1234, LOBYTE gives 0x34 and HIBYTE gives 0x12.
constexpr BYTE LOBYTE(DWORD_PTR value)
{
    return static_cast<BYTE>(value & 0xFF);
}
constexpr BYTE HIBYTE(DWORD_PTR value)
{
    return static_cast<BYTE>((value >> 8) & 0xFF);
}
// The inverse of LOWORD and HIWORD: MAKELONG(0x5678, 0x1234) is 0x12345678.
constexpr DWORD MAKELONG(WORD low, WORD high)
{
    return static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
}

// The anonymous struct, u and QuadPart share the same 8 bytes. Since the platform is asserted
// little-endian, LowPart is the low 32 bits of QuadPart.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
static_assert(sizeof(LARGE_INTEGER) == 8);

// The unsigned counterpart: HighPart is a DWORD here, not a LONG.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
static_assert(sizeof(ULARGE_INTEGER) == 8);

// The field sizes add up to 16 with no padding, as the assert below checks.
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
using LPGUID = GUID*;
using LPCGUID = const GUID*;

// Compares field by field, not byte by byte, so it can run in constant expressions.
constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}
inline BOOL IsEqualGUID(const GUID& a, const GUID& b)
{
    return a == b ? TRUE : FALSE;
}

// Two 32-bit halves, not one 64-bit field, so the struct is only 4-byte aligned.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
static_assert(sizeof(FILETIME) == 8);

// CreateEventA and CreateEventW accept this structure but ignore it.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
