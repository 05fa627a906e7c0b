/*
 * Implements getProperties for the standard NVMe features 01h, 02h, 05h, 07h, 09h, 0Ah and 0Bh.
 * Each reads named bit fields out of completion dword 0 through the bits helper, and all but 01h
 * also report the whole dword as "Raw". The asynchronous event configuration also sets its fields:
 * it reads the current value first and writes it back with one field changed. Constructors for all
 * but 05h and 0Bh pin the namespace to 0.
 */
#include "qvk/features/nvme_features/NVMeFeature_Standard.h"

#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::features::nvme_features {

namespace {

// Size of a full NVMe completion queue entry; the asynchronous event get demands exactly this
// size.
constexpr std::uint32_t kCompletionEntryBytes = 16;

// Extracts bits high..low inclusive, so bits(0x12345678, 31, 24) is 0x12. The full 32-bit width is
// special-cased because shifting 1u by 32 is undefined.
std::uint32_t bits(std::uint32_t value, unsigned high, unsigned low)
{
    return (value >> low) & ((high - low == 31) ? 0xFFFFFFFFu : ((1u << (high - low + 1)) - 1));
}

} // namespace

NVMeFeature_Arbitration::NVMeFeature_Arbitration(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x01, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
}

core::Status NVMeFeature_Arbitration::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    // Burst is in bits 2:0, and the high, medium and low priority weights are bytes 3, 2 and 1.
    properties.setUint32(core::properties::ArbitrationBurst(), bits(*value, 2, 0));
    properties.setUint32(core::properties::HighPriorityWeightArbitration(), bits(*value, 31, 24));
    properties.setUint32(core::properties::MediumPriorityWeightArbitration(), bits(*value, 23, 16));
    properties.setUint32(core::properties::LowPriorityWeightArbitration(), bits(*value, 15, 8));
    return core::status::completedSuccessfully();
}

NVMeFeature_PowerManagement::NVMeFeature_PowerManagement(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x02, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
}

core::Status NVMeFeature_PowerManagement::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    properties.setUint32(core::properties::Raw(), *value);
    // The power state is bits 4:0; the rest of dword 0 only shows in Raw.
    properties.setUint32(core::properties::NVMePowerState(), bits(*value, 4, 0));
    return core::status::completedSuccessfully();
}

NVMeFeature_ErrorRecovery::NVMeFeature_ErrorRecovery(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x05, 0, NamespaceOfDevice{})
{}

core::Status NVMeFeature_ErrorRecovery::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    properties.setUint32(core::properties::Raw(), *value);
    // The recovery time is the low 16 bits.
    properties.setUint32(core::properties::TimeLimitedErrorRecovery(), bits(*value, 15, 0));
    return core::status::completedSuccessfully();
}

NVMeFeature_NumberOfQueues::NVMeFeature_NumberOfQueues(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x07, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
}

core::Status NVMeFeature_NumberOfQueues::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    properties.setUint32(core::properties::Raw(), *value);
    // Completion queues are in the high half and submission queues in the low half, so 0x0003001F
    // reads as 3 and 31.
    properties.setUint32(core::properties::IOCompletionQueuesRequested(), bits(*value, 31, 16));
    properties.setUint32(core::properties::IOSubmissionQueuesRequested(), bits(*value, 15, 0));
    return core::status::completedSuccessfully();
}

NVMeFeature_InterruptVectorConfig::NVMeFeature_InterruptVectorConfig(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x09, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
}

core::Status NVMeFeature_InterruptVectorConfig::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    properties.setUint32(core::properties::Raw(), *value);
    properties.setUint32(core::properties::InterruptVector(), bits(*value, 15, 0));
    // Coalescing disable is the single bit 16, reported as 0 or 1.
    properties.setUint32(core::properties::CoalescingDisable(), bits(*value, 16, 16));
    return core::status::completedSuccessfully();
}

NVMeFeature_WriteAtomicity::NVMeFeature_WriteAtomicity(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x0A, 0, NamespaceOfDevice{})
{
    parameters.setUint32(core::properties::NamespaceId(), 0);
}

core::Status NVMeFeature_WriteAtomicity::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    if (!value) {
        return core::status::failedToRetrieveData();
    }
    properties.setUint32(core::properties::Raw(), *value);
    // Only bit 0 is reported.
    properties.setUint32(core::properties::WriteAtomicityDisableNormal(), bits(*value, 0, 0));
    return core::status::completedSuccessfully();
}

NVMeFeature_AsyncEventConfig::NVMeFeature_AsyncEventConfig(std::shared_ptr<core::Device> device)
    : NVMeFeature(std::move(device), 0x0B, 0, NamespaceOfDevice{})
{}

core::Status NVMeFeature_AsyncEventConfig::getProperties(core::PropertyMap& properties)
{
    const auto value = dword0();
    // Besides holding a dword 0, the completion must be exactly 16 bytes long.
    if (completionResult.size() != kCompletionEntryBytes || !value) {
        return core::status::failedToRetrieveData();
    }
    properties.setUint32(core::properties::Raw(), *value);
    properties.setUint32(core::properties::SMARTHealthCriticalWarningsConfiguration(), bits(*value, 7, 0));
    // The notice flags are reported only on drives flagged NVMe 1.2 or newer. Telemetry
    // additionally needs the 1.3 flag, checked only inside the 1.2 branch.
    if (device->getBool(core::properties::NVMe1Point2OrGreater())) {
        properties.setBool(core::properties::FirmwareActivationNoticesConfiguration(), bits(*value, 9, 9) != 0);
        properties.setBool(core::properties::NamespaceAttributeNoticesConfiguration(), bits(*value, 8, 8) != 0);
        if (device->getBool(core::properties::NVMe1Point3OrGreater())) {
            properties.setBool(core::properties::TelemetryLogNoticesConfiguration(), bits(*value, 10, 10) != 0);
        }
    }
    return core::status::completedSuccessfully();
}

core::Status NVMeFeature_AsyncEventConfig::setProperty(const core::Property& property)
{
    // The set is built on a fresh get, so fields other than the named one keep the drive's current
    // values.
    const core::Status status = sendGetFeature();
    const auto current = dword0();
    // No set follows a failed get: the value written back would be a stale one.
    if (status != core::status::completedSuccessfully() || !current) {
        return status;
    }
    std::uint32_t value = *current;
    // Sets the given bit when the property is true and clears it otherwise.
    const auto flag = [&](unsigned bit) {
        value = propertyIsTrue(property) ? value | 1u << bit : value & ~(1u << bit);
    };
    if (property == core::properties::SMARTHealthCriticalWarningsConfiguration()) {
        // Only the low byte of the new value is used and only bits 7:0 change: current 0x300 with
        // 0x1F gives 0x31F.
        value = (value & ~0xFFu) | static_cast<std::uint32_t>(propertyValue(property, 4) & 0xFF);
    } else if (property == core::properties::TelemetryLogNoticesConfiguration()) {
        flag(10);
    } else if (property == core::properties::FirmwareActivationNoticesConfiguration()) {
        flag(9);
    } else if (property == core::properties::NamespaceAttributeNoticesConfiguration()) {
        flag(8);
    } else {
        // By the time an unknown property is refused, the get has already been sent.
        return core::status::invalidProperty();
    }
    parameters.setUint32(core::properties::DWORD11(), value);
    parameters.setUint32(core::properties::NamespaceId(), 0);
    return sendSetFeature();
}

} // namespace qvk::features::nvme_features
