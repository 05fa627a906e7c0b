// The store's built-in firmware images, handed out exactly as stored: the library never
// reads or checks their bytes.
#pragma once

#include <cstdint>
#include <string>

namespace fwbundle {

// Package names, one per image; the mapping rules name them too.
inline constexpr char PACKAGE_1024GB[] = "9310_MRV417k2TD_1024";
inline constexpr char PACKAGE_512GB[] = "9310_MRV417k2TD_512";
inline constexpr char PACKAGE_KELM_CLIENT[] = "W8237196_004_unsigned_kelm_client_signed";

// The image whose package name equals packageName exactly (length and bytes, case
// counts), with its size stored in size; null for any other name, size left as it was.
const uint8_t* lookupFirmwareImage(const std::string& packageName, uint32_t& size);

} // namespace fwbundle
