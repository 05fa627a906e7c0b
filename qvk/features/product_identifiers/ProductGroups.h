#pragma once

// The catalogue's groups one by one, as the product identifier runs them: each applies
// its group to a device (matchProductGroup of ProductCatalogue.h).

namespace qvk::core {
class Device;
}

// X(three-digit group number, group number) for every group, in run order.
// clang-format off
#define QVK_PRODUCT_GROUPS(X) \
    X(001, 1) X(002, 2) X(003, 3) X(004, 4) X(005, 5) X(006, 6) X(007, 7) X(008, 8) \
    X(009, 9) X(010, 10) X(011, 11) X(012, 12) X(013, 13) X(014, 14) X(015, 15) X(016, 16) \
    X(017, 17) X(018, 18) X(019, 19) X(020, 20) X(021, 21) X(022, 22) X(023, 23) X(024, 24) \
    X(025, 25) X(026, 26) X(027, 27) X(028, 28) X(029, 29) X(030, 30) X(031, 31) X(032, 32) \
    X(033, 33) X(034, 34) X(035, 35) X(036, 36) X(037, 37) X(038, 38) X(039, 39) X(040, 40) \
    X(041, 41) X(042, 42) X(043, 43) X(044, 44) X(045, 45) X(046, 46) X(047, 47) X(048, 48) \
    X(049, 49) X(050, 50) X(051, 51) X(052, 52) X(053, 53) X(054, 54) X(055, 55) X(056, 56) \
    X(057, 57) X(058, 58) X(059, 59) X(060, 60) X(061, 61) X(062, 62) X(063, 63) X(064, 64) \
    X(065, 65) X(066, 66) X(067, 67) X(068, 68) X(069, 69) X(070, 70) X(071, 71) X(072, 72) \
    X(073, 73) X(074, 74) X(075, 75) X(076, 76) X(077, 77) X(078, 78) X(079, 79) X(080, 80) \
    X(081, 81) X(082, 82) X(083, 83) X(084, 84) X(085, 85) X(086, 86) X(087, 87) X(088, 88) \
    X(089, 89) X(090, 90) X(091, 91) X(092, 92) X(093, 93) X(094, 94) X(095, 95) X(096, 96) \
    X(097, 97) X(098, 98) X(099, 99) X(100, 100) X(101, 101) X(102, 102) X(103, 103) X(104, 104) \
    X(105, 105) X(106, 106) X(107, 107) X(108, 108) X(109, 109) X(110, 110) X(111, 111) X(112, 112) \
    X(113, 113) X(114, 114) X(115, 115) X(116, 116) X(117, 117) X(118, 118) X(119, 119) X(120, 120) \
    X(121, 121) X(122, 122) X(123, 123) X(124, 124) X(125, 125) X(126, 126) X(127, 127) X(128, 128) \
    X(129, 129) X(130, 130)
// clang-format on

namespace qvk::features::product_identifiers::vorax_ssd {

#define QVK_DECLARE_PRODUCT_GROUP(padded, number) void matchProductGroup##padded(core::Device& device);
QVK_PRODUCT_GROUPS(QVK_DECLARE_PRODUCT_GROUP)
#undef QVK_DECLARE_PRODUCT_GROUP

} // namespace qvk::features::product_identifiers::vorax_ssd
