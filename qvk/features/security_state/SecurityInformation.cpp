/*
 * Answers questions about a drive's security state, each one gated by canRun, which checks the
 * device pointer and its Vorax, RAID and ErrorString properties in that order. The four ATA
 * Security flags come from the device's property map through getAtaSecurityFlag. The eDrive flag
 * also comes from the map when present; otherwise a TCGFeature is built for the call and asked.
 * The TCG state text always goes through a TCGFeature built for that call. Every method passes its
 * final status through recordStatus.
 */
#include "qvk/features/security_state/SecurityInformation.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/security/SecurityStatusCodes.h"
#include "qvk/security/TCGFeature.h"

namespace qvk::features::security_information {

namespace {

using core::status::succeeded;

} // namespace

SecurityInformation::SecurityInformation(std::shared_ptr<core::Device> device) : device(std::move(device)) {}

SecurityInformation::~SecurityInformation() = default;

core::Status SecurityInformation::canRun()
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    // A null device counts as "not a Vorax drive", and that also protects the device dereferences
    // in every getter once canRun has succeeded. The first failing check decides the status: a
    // RAID volume that also has an ErrorString reports the RAID status.
    if (!device || !device->properties.getBool(core::properties::Vorax())) {
        status = core::status::driveIsNotVoraxSsd();
    } else if (device->properties.getBool(core::properties::RAID())) {
        status = core::status::cannotRunOnRaidVolume();
    } else if (!device->properties.getString(core::properties::ErrorString()).empty()) {
        status = core::status::driveInDisableLogicalState();
    }
    QVK_LOG_INFO << status.toString();
    return recordStatus(status);
}

// The output is written only on success; on any failure the caller's variable keeps its earlier
// content.
core::Status SecurityInformation::getAtaSecurityFlag(const core::Property& definition, bool& value)
{
    const core::Status allowed = canRun();
    if (!succeeded(allowed)) {
        return recordStatus(allowed);
    }
    // A property missing from the map gives invalidProperty rather than false. This lets callers
    // tell "not reported" apart from "reported false".
    if (!device->properties.contains(definition)) {
        return recordStatus(core::status::invalidProperty());
    }
    value = device->properties.getBool(definition);
    return recordStatus(core::status::completedSuccessfully());
}

core::Status SecurityInformation::getSecuritySupported(bool& supported)
{
    QVK_SCOPE_TRACE();
    return getAtaSecurityFlag(core::properties::SecuritySupported(), supported);
}

core::Status SecurityInformation::getSecurityEnabled(bool& enabled)
{
    QVK_SCOPE_TRACE();
    return getAtaSecurityFlag(core::properties::SecurityEnabled(), enabled);
}

core::Status SecurityInformation::getSecurityFrozen(bool& frozen)
{
    QVK_SCOPE_TRACE();
    return getAtaSecurityFlag(core::properties::SecurityFrozen(), frozen);
}

core::Status SecurityInformation::getSecurityLocked(bool& locked)
{
    QVK_SCOPE_TRACE();
    return getAtaSecurityFlag(core::properties::SecurityLocked(), locked);
}

core::Status SecurityInformation::getEdriveState(bool& eDrive)
{
    QVK_SCOPE_TRACE();
    const core::Status allowed = canRun();
    if (!succeeded(allowed)) {
        return recordStatus(allowed);
    }
    // The value from identification takes precedence over TCG. The TCG layer is asked only when
    // EDriveSupported is absent and TCGSupported is set.
    if (device->properties.contains(core::properties::EDriveSupported())) {
        eDrive = device->properties.getBool(core::properties::EDriveSupported());
        return recordStatus(core::status::completedSuccessfully());
    }
    if (!device->properties.getBool(core::properties::TCGSupported())) {
        return recordStatus(core::status::invalidProperty());
    }
    // The TCGFeature gets the raw pointer and lives only in this call; the member shared_ptr keeps
    // the device alive meanwhile.
    security::TCGFeature tcg(device.get());
    if (!tcg.Initialize()) {
        return recordStatus(core::status::genericTcgSecurityFailure());
    }
    eDrive = tcg.IsIEEE1667Supported();
    return recordStatus(core::status::completedSuccessfully());
}

core::Status SecurityInformation::getTCGSecurityState(std::string& state)
{
    QVK_SCOPE_TRACE();
    // This is set before canRun so that a refused call still leaves a defined text.
    state = "Unknown";
    const core::Status allowed = canRun();
    if (!succeeded(allowed)) {
        return recordStatus(allowed);
    }
    // "Unsupported" stays when TCGSupported is false and also when Initialize fails; either way
    // the status is success.
    state = "Unsupported";
    if (device->properties.getBool(core::properties::TCGSupported())) {
        security::TCGFeature tcg(device.get());
        if (tcg.Initialize()) {
            state = tcg.GetSecurityState();
        }
    }
    return recordStatus(core::status::completedSuccessfully());
}

} // namespace qvk::features::security_information
