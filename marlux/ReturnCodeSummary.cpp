// The per-drive codes of a "load" merged into the command's exit code, in both builds.
#include <algorithm>

#include "marlux/KelmVoraxSSDFeature.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Status.h"
#include "qvk/core/StatusCodes.h"

namespace marlux::voraxssd {

namespace {

// The drive is current but no update is possible for it.
bool isNoUpdate(std::int32_t code)
{
    namespace status = qvk::core::status;
    return code == status::unsupportedFirmware().code() || code == status::preProductionFirmware().code() ||
           code == status::contactCustomerSupport().code() || code == status::noKnownUpdate().code();
}

} // namespace

std::int32_t VoraxSSDFeature::SummarizeReturnCode(const std::vector<std::int32_t>& codes)
{
    namespace status = qvk::core::status;
    if (codes.empty()) {
        return 0;
    }
    const std::int32_t notOurs = status::driveIsNotVoraxSsd().code();
    bool oursSeen = false;
    bool succeeded = false;
    bool noUpdate = false;
    bool other = false;
    std::int32_t summary = 0;
    for (const std::int32_t code : codes) {
        QVK_LOG_DEBUG << "Update return code: " << code;
        if (code == notOurs) {
            continue;
        }
        oursSeen = true;
        if (code == 0) {
            succeeded = true;
        } else if (isNoUpdate(code)) {
            noUpdate = true;
        } else if (code != status::firmwareIsCurrent().code()) {
            other = true;
            summary = code;
        }
    }
    if (!oursSeen) {
        return notOurs;
    }
    if (other) {
        return summary;
    }
    if (succeeded) {
        return 0;
    }
    return noUpdate ? status::noKnownUpdate().code() : 0;
}

// Unlike the plain build, a failed update, a refusal or an error of the tool reports 1,
// never 0: an installer must not read a failure as success. Drives of other makers count
// as in the plain build: alone they give 1, beside the maker's drives nothing.
std::int32_t KelmVoraxSSDFeature::SummarizeReturnCode(const std::vector<std::int32_t>& codes)
{
    namespace status = qvk::core::status;
    if (codes.empty()) {
        return 0;
    }
    const std::int32_t notOurs = status::driveIsNotVoraxSsd().code();
    const bool onlyOthers =
        std::all_of(codes.begin(), codes.end(), [notOurs](std::int32_t code) { return code == notOurs; });
    const bool failed = std::any_of(codes.begin(), codes.end(), [notOurs](std::int32_t code) {
        return code != 0 && code != notOurs && code != status::firmwareIsCurrent().code();
    });
    return failed || onlyOthers ? 1 : 0;
}

} // namespace marlux::voraxssd
