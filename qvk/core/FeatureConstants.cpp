/*
 * Defines, outside the header, the map from latency-statistics type byte to its display name.
 */
#include "qvk/core/FeatureConstants.h"

namespace qvk::constants {

const std::map<std::uint8_t, std::string> LatencyStatisticsTypeNames{
    {0, "(Standard Latency Stats)"},
    {1, "(Core Command Latency Stats)"},
    {2, "(NAND Work Soft to Hard Latency)"},
    {3, "(NAND Work Read Latency)"},
};

} // namespace qvk::constants
