#pragma once

#include <memory>
#include <string>

#include "qvk/core/Property.h"
#include "qvk/core/Status.h"
#include "qvk/features/Feature.h"

namespace qvk::core {
class Device;
}

namespace qvk::features::security_information {

// A drive's security state: the four flags of the ATA Security feature set, whether it
// is an eDrive (lists the IEEE 1667 protocol), and its TCG security state. The ATA flags
// and the eDrive flag come from identification; the rest is asked of the drive through
// the TCG layer.
class SecurityInformation : public Feature {
public:
    explicit SecurityInformation(std::shared_ptr<core::Device> device);
    ~SecurityInformation() override;

    // Success for one of the maker's drives that is neither a RAID volume nor in a
    // failed or disabled logical state.
    virtual core::Status canRun();

    core::Status getSecuritySupported(bool& supported);
    core::Status getSecurityEnabled(bool& enabled);
    core::Status getSecurityFrozen(bool& frozen);
    core::Status getSecurityLocked(bool& locked);
    core::Status getEdriveState(bool& eDrive);
    // state is "Unknown" until canRun succeeds; TCG failures show only in the text.
    core::Status getTCGSecurityState(std::string& state);

private:
    core::Status getAtaSecurityFlag(const core::Property& definition, bool& value);

    std::shared_ptr<core::Device> device;
};

} // namespace qvk::features::security_information
