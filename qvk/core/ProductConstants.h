/*
 * Each name is held once as a char array, so code can use a single value as a constant. The
 * std::array lists of string_view then point at those same arrays, or at literals of their own,
 * and no text is copied. CustomerNames is built at compile time by joining the four fixed
 * customers with the brand list. Its size is worked out from that list, so a new brand customer
 * needs no edit here.
 */
#pragma once

// Vocabulary of product identification and firmware update: the values of the device
// properties Product, OEM, ProductProtocol and FormFactor, and the fixed names and
// revisions of the firmware update.

#include <array>
#include <string_view>

#include "qvk/core/BrandNames.h"

namespace qvk::constants {

// ProductCodeNames, the list of every product code name, is in BrandNames.h.

inline constexpr char CUSTOMER_GENERIC[] = "Generic";
// These three and CUSTOMER_GENERIC are the fixed head of CustomerNames, in this order.
inline constexpr char CUSTOMER_CHANNEL[] = "Channel";
inline constexpr char CUSTOMER_KELM[] = "Kelm";
inline constexpr char CUSTOMER_VORAX[] = "Vorax";

namespace detail {
// The join runs at compile time, and the result keeps views onto the same character arrays. For
// example, with N = 4 and M = 2 the result has 6 entries: a[0..3] at indexes 0 to 3, then b[0] at
// 4 and b[1] at 5.
template <std::size_t N, std::size_t M>
constexpr std::array<std::string_view, N + M> concat(const std::array<std::string_view, N>& a,
                                                     const std::array<std::string_view, M>& b)
{
    // The empty braces value-initialise every view, which a constexpr function needs before any
    // element is assigned.
    std::array<std::string_view, N + M> result{};
    // The first N slots take a in its own order.
    for (std::size_t i = 0; i < N; ++i) {
        result[i] = a[i];
    }
    // b is offset by N, so its entries follow a's with no gap and no overlap.
    for (std::size_t i = 0; i < M; ++i) {
        result[N + i] = b[i];
    }
    return result;
}
} // namespace detail

// The values of OEM: the four fixed names, then the other customers.
inline constexpr std::array<std::string_view, 4 + brand::otherCustomerNames.size()> CustomerNames =
    detail::concat(std::array<std::string_view, 4>{CUSTOMER_GENERIC, CUSTOMER_CHANNEL, CUSTOMER_KELM, CUSTOMER_VORAX},
                   brand::otherCustomerNames);

// These five interface names are the whole content of InterfaceNames.
inline constexpr char INTERFACE_ATA[] = "ATA";
inline constexpr char INTERFACE_NVME[] = "NVME";
inline constexpr char INTERFACE_SCSI[] = "SCSI";
inline constexpr char INTERFACE_SXP[] = "SXP";
inline constexpr char INTERFACE_UART[] = "UART";

// The declared size must match the count of initialisers. With fewer, the missing trailing entries
// would be empty views and would still be counted by size(). With more, the file would not
// compile.
inline constexpr std::array<std::string_view, 5> InterfaceNames{INTERFACE_ATA, INTERFACE_NVME, INTERFACE_SCSI,
                                                                INTERFACE_SXP, INTERFACE_UART};

// These six form factors have named constants. Each one also appears as an entry of
// FormFactorNames, at its place in that list's order.
inline constexpr char FORM_FACTOR_E1_S_15MM[] = "E1_S_15mm";
inline constexpr char FORM_FACTOR_E1_S_25MM[] = "E1_S_25mm";
inline constexpr char FORM_FACTOR_M_2[] = "M_2";
inline constexpr char FORM_FACTOR_2242[] = "_2242";
inline constexpr char FORM_FACTOR_2280[] = "_2280";
inline constexpr char FORM_FACTOR_X8_AIC[] = "x8_AIC";

// The 33 entries are kept in ascending byte order. For example, "E1L_18mm" comes before
// "E1_L_18mm" because 'L' sorts below '_', and "M2" comes before "M_2". As with InterfaceNames, a
// count smaller than the entries fails to compile, and a larger one leaves empty views at the end.
inline constexpr std::array<std::string_view, 33> FormFactorNames{"AIC",
                                                                  "AICx8",
                                                                  "E1",
                                                                  "E1L_18mm",
                                                                  "E1S_15mm",
                                                                  "E1S_9_5mm",
                                                                  "E1_L_18mm",
                                                                  "E1_L_9_5mm",
                                                                  FORM_FACTOR_E1_S_15MM,
                                                                  FORM_FACTOR_E1_S_25MM,
                                                                  "E1_S_9_5mm",
                                                                  "EDSFF_1U_Long",
                                                                  "EDSFF_Short",
                                                                  "M2",
                                                                  FORM_FACTOR_M_2,
                                                                  "M_2_110mm",
                                                                  "M_2_2080",
                                                                  "M_2_30mm",
                                                                  "M_2_42mm",
                                                                  "M_2_80mm",
                                                                  "Ruler",
                                                                  "SFF",
                                                                  "SFF_7mm",
                                                                  "SiP",
                                                                  "U_2_15mm",
                                                                  FORM_FACTOR_2242,
                                                                  FORM_FACTOR_2280,
                                                                  "_2_5",
                                                                  "_2_5in",
                                                                  "_7mm",
                                                                  "x4_AIC",
                                                                  "x8",
                                                                  FORM_FACTOR_X8_AIC};

// Folder beside the executable that holds the firmware store modules.
inline constexpr char MODULE_FOLDER_NAME[] = "FirmwareModules";
// DriverManufacturer of drives reached through the LSI adapter library.
inline constexpr char LSI_API_NAME[] = "LSI API";

// Firmware revisions that need custom update steps on ATA drives.
inline constexpr std::array<std::string_view, 4> CustomFlowFirmwareRevisions{"G2010110", "0110", "G2010140", "0140"};

// Highest vsx driver version that still counts as an old driver.
inline constexpr char VSX_THRESHOLD_VERSION[] = "17.8.9.1074";

} // namespace qvk::constants
