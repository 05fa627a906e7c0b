/*
 * Decides whether a drive can give its projected lifespan, computes that lifespan from two SMART
 * counters, and restarts those counters. canRun returns the first refusal that applies, in a fixed
 * order, and leaves the final word to SMART's own check. getLifespan and reset both start with
 * canRun, so they refuse the same drives, before they read SMART or restart its timed-workload
 * attributes. Each result passes through recordStatus.
 */
#include "qvk/features/endurance_analyzer/EnduranceAnalyzer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/features/smart/SMART.h"
#include "qvk/features/smart/SmartAttribute.h"

namespace qvk::features::endurance_analyzer {

namespace {

namespace lists = product_identifiers::product_lists;

// The first firmware, from the revision's fifth character on, of the gated product
// whose counters the analyzer can read.
constexpr std::string_view firstMeasuringFirmware = "02M0";
// The reset value of the wear counter: no workload measured since the restart.
constexpr std::uint64_t wearResetValue = 0xFFFF;
// Each raw unit of E2 is 1/1024 of one percent of media wear.
constexpr double wearUnitPercent = 1.0 / 1024.0;
// This is 365.2422 days of 1440 minutes each.
constexpr double minutesPerYear = 525948.766;

core::Status invalidGeneration()
{
    return core::Status(core::StatusCategory::feature, 63,
                        "Failed to start Endurance Analyzer. Invalid SSD Generation. Vorax " +
                            std::string(lists::enduranceAnalyzerGatedProduct[0]) +
                            " SSD must have firmware version 02M0 or newer.");
}

core::Status noWear()
{
    return core::Status(core::StatusCategory::feature, 74,
                        "Workload did not induce any wear on the drive. Expected life calculation is invalid. Ensure "
                        "that workloads run for an hour or more for valid calculations.");
}

core::Status wearReset()
{
    return core::Status(core::StatusCategory::feature, 75,
                        "Media Workload Indicators have reset values. Run 60+ minute workload prior to running the "
                        "endurance analyzer.");
}

// A revision of four characters or fewer has nothing from the fifth on and is refused.
bool firmwareMeasures(const std::string& firmware)
{
    // The suffix is compared as text, not as a number: a revision whose suffix from the fifth
    // character is 02M5 passes, and one whose suffix is 01Z9 fails.
    return firmware.size() > 4 && std::string_view(firmware).substr(4) >= firstMeasuringFirmware;
}

} // namespace

EnduranceAnalyzer::EnduranceAnalyzer(std::shared_ptr<core::Device> device)
    : device(std::move(device)), smart(std::make_unique<smart::SMART>(this->device))
{}

EnduranceAnalyzer::~EnduranceAnalyzer() = default;

core::Status EnduranceAnalyzer::canRun()
{
    QVK_SCOPE_TRACE();
    const std::string product = device->getString(core::properties::Product());
    // The product name must match an entry exactly, with case counted.
    const auto listed = [&product](const auto& names) {
        return std::find(names.begin(), names.end(), product) != names.end();
    };
    core::Status status;
    // Refusals are checked in this order and the first match wins, so a RAID volume is reported as
    // such even when it is not a Vorax drive.
    if (device->getBool(core::properties::RAID())) {
        status = core::status::cannotRunOnRaidVolume();
    } else if (!device->getBool(core::properties::Vorax())) {
        status = core::status::driveIsNotVoraxSsd();
    } else if (!device->getString(core::properties::ErrorString()).empty()) {
        status = core::status::driveInDisableLogicalState();
    } else if (listed(lists::enduranceAnalyzerExcludedProducts)) {
        status = core::status::featureNotSupportedByDrive();
    } else if (listed(lists::enduranceAnalyzerGatedProduct) &&
               !firmwareMeasures(device->getString(core::properties::Firmware()))) {
        status = invalidGeneration();
    } else {
        // Only a drive that passes every check above reaches SMART's own check.
        status = smart->canRun();
    }
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

core::Status EnduranceAnalyzer::getLifespan(double& years)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        QVK_LOG_DEBUG << "Reading SMART data from the drive.";
        status = smart->readSmart();
    }
    if (status == core::status::completedSuccessfully()) {
        const auto wear = smart->getSmartAttribute("E2");
        const auto time = smart->getSmartAttribute("E4");
        // If either counter is missing, the drive is treated as not supported, and years is left
        // untouched.
        if (!wear || !time) {
            QVK_LOG_ERROR << "Could not find SMART attribute E2 or E4.";
            status = core::status::featureNotSupportedByDrive();
        } else {
            const std::uint64_t wearRaw = wear->values.getUint64(core::properties::Raw());
            const std::uint64_t minutes = time->values.getUint64(core::properties::Raw());
            // Zero wear would divide by zero, and the reset value means nothing has been measured
            // since the counters were restarted.
            if (wearRaw == 0) {
                status = noWear();
            } else if (wearRaw == wearResetValue) {
                status = wearReset();
            } else {
                // This gives the minutes needed for 100% wear, expressed in years. For example, 60
                // minutes with E2 = 2 means 2/1024 % worn, so 6000 / 0.001953 = 3,072,000 minutes,
                // about 5.84 years.
                years = (static_cast<double>(minutes) * 100.0) / (static_cast<double>(wearRaw) * wearUnitPercent) /
                        minutesPerYear;
            }
        }
    }
    return recordStatus(status);
}

core::Status EnduranceAnalyzer::reset()
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        // The counters are restarted only on a drive that canRun accepts.
        status = smart->resetTimedWorkloadAttributes();
    }
    return recordStatus(status);
}

} // namespace qvk::features::endurance_analyzer
