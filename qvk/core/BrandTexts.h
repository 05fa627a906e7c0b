#pragma once

// Every name and address the product shows that is ours to choose lives here (the
// product code names and customer names in BrandNames.h beside it), so that each
// is set once and changed in one place. All of them are invented.
#include "qvk/core/BrandNames.h"

namespace qvk::core::brand {

// The SSD support web page offered when a drive's firmware needs the support team.
inline constexpr char SSD_SUPPORT_WEB_ADDRESS[] = "https://support.vorax.example/ssd";

// The support article listing drives that are no longer supported.
inline constexpr char UNSUPPORTED_DRIVES_ARTICLE_ADDRESS[] =
    "https://support.vorax.example/ssd/articles/end-of-support-drives";

// The separate, bootable firmware update tool for updates this program cannot do.
inline constexpr char SEPARATE_UPDATE_TOOL_NAME[] = "Vorax SSD Boot Flash Utility";

// The maker's other management tool, which configures what this program only reads
// (error injection, for one).
inline constexpr char MANAGEMENT_TOOL_NAME[] = "Brindor";

// The product family whose endurance analysis needs firmware 02M0 or newer; the
// analyzer's gate and its refusal message both name it.
inline constexpr const char* ENDURANCE_GENERATION_NAME = qvk::constants::PRODUCT_MORKAVEN;

} // namespace qvk::core::brand
