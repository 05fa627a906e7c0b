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

// The heading of the tool's licence text (each line ends in a line feed) and its end-user
// licence agreement.
inline constexpr char LICENCE_HEADING[] = "Copyright (C) 2016-2026 Vorax Storage Systems. All rights reserved.\n"
                                          "END-USER LICENSE AGREEMENT FOR VORAX SOFTWARE TOOLS\n";
inline constexpr char LICENCE_AGREEMENT[] =
    "IMPORTANT - READ BEFORE USING THIS SOFTWARE. By installing, copying or using the software you agree to\n"
    "the terms below. If you do not agree, do not install, copy or use it.\n"
    "\n"
    "1. LICENSE. Vorax Storage Systems grants you a non-exclusive, non-transferable license to use the\n"
    "software, in object code form only, to manage and update the firmware of Vorax solid-state drives\n"
    "that you own or are authorized to administer.\n"
    "2. RESTRICTIONS. You may not reverse engineer, decompile or disassemble the software, except as\n"
    "applicable law expressly permits, nor rent, lease or sublicense it.\n"
    "3. FIRMWARE. Firmware images delivered with the software may be installed only on the drives they\n"
    "are made for. Interrupting an update may leave a drive unusable; keep a backup of your data.\n"
    "4. OWNERSHIP. The software is licensed, not sold. Vorax Storage Systems and its suppliers keep all\n"
    "title and intellectual property rights in it.\n"
    "5. NO WARRANTY. The software is provided \"AS IS\", without warranty of any kind, express or implied,\n"
    "including warranties of merchantability, fitness for a particular purpose and non-infringement.\n"
    "6. LIMITATION OF LIABILITY. In no event shall Vorax Storage Systems or its suppliers be liable for any\n"
    "damages, including loss of data, arising out of the use of or inability to use the software.\n"
    "7. TERMINATION. This license ends if you fail to comply with its terms; you must then destroy all\n"
    "copies of the software.\n";

} // namespace qvk::core::brand
