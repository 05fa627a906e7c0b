#pragma once

// Operating-system names and version thresholds, and the default log file name.

#include <array>
#include <string_view>

namespace qvk::constants {

inline constexpr char OS_WINDOWS[] = "Windows";
inline constexpr char OS_WINDOWS_PE[] = "WindowsPE";
inline constexpr char OS_LINUX[] = "Linux";
inline constexpr char OS_UBUNTU[] = "Ubuntu";
inline constexpr char OS_REDHAT[] = "Redhat";
inline constexpr char OS_SUSE[] = "Suse";
inline constexpr char OS_CENTOS[] = "CentOS";
inline constexpr char OS_ESXI[] = "ESXi";
inline constexpr char OS_RHEL_SERVER[] = "Red Hat Enterprise Linux Server";

inline constexpr std::array<std::string_view, 9> OsNames{OS_WINDOWS, OS_WINDOWS_PE, OS_LINUX, OS_UBUNTU,     OS_REDHAT,
                                                         OS_SUSE,    OS_CENTOS,     OS_ESXI,  OS_RHEL_SERVER};

// The kernel version from which the system counts as a current Windows 10.
inline constexpr char KERNEL_VERSION_THRESHOLD[] = "10.0.10240.16405";

inline constexpr std::array<std::string_view, 5> OsVersionThresholds{
    "6.2.0.0", KERNEL_VERSION_THRESHOLD, "10.0.14393.0", "10.0.17763.107", "10.0.20348.169"};

inline constexpr char DEFAULT_LOG_FILE[] = "qvk.log";

} // namespace qvk::constants
