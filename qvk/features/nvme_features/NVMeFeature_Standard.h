#pragma once

#include <memory>

#include "qvk/features/nvme_features/NVMeFeature.h"

// The standard features whose only own operation is how completion dword 0 reads, and
// the asynchronous event configuration, which also sets its fields by name.
namespace qvk::features::nvme_features {

// 01h: the burst and the three priority weights; no "Raw".
class NVMeFeature_Arbitration : public NVMeFeature {
public:
    explicit NVMeFeature_Arbitration(std::shared_ptr<core::Device> device);
    core::Status getProperties(core::PropertyMap& properties) override;
};

// 02h: the power state.
class NVMeFeature_PowerManagement : public NVMeFeature {
public:
    explicit NVMeFeature_PowerManagement(std::shared_ptr<core::Device> device);
    core::Status getProperties(core::PropertyMap& properties) override;
};

// 05h: the time-limited error recovery.
class NVMeFeature_ErrorRecovery : public NVMeFeature {
public:
    explicit NVMeFeature_ErrorRecovery(std::shared_ptr<core::Device> device);
    core::Status getProperties(core::PropertyMap& properties) override;
};

// 07h: the queue counts the drive allocated, zero-based as it reports them.
class NVMeFeature_NumberOfQueues : public NVMeFeature {
public:
    explicit NVMeFeature_NumberOfQueues(std::shared_ptr<core::Device> device);
    core::Status getProperties(core::PropertyMap& properties) override;
};

// 09h: the configuration of the interrupt vector that "DWORD11" selects.
class NVMeFeature_InterruptVectorConfig : public NVMeFeature {
public:
    explicit NVMeFeature_InterruptVectorConfig(std::shared_ptr<core::Device> device);
    core::Status getProperties(core::PropertyMap& properties) override;
};

// 0Ah: write atomicity normal.
class NVMeFeature_WriteAtomicity : public NVMeFeature {
public:
    explicit NVMeFeature_WriteAtomicity(std::shared_ptr<core::Device> device);
    core::Status getProperties(core::PropertyMap& properties) override;
};

// 0Bh: which events the drive reports; the notice flags by the drive's NVMe version.
class NVMeFeature_AsyncEventConfig : public NVMeFeature {
public:
    explicit NVMeFeature_AsyncEventConfig(std::shared_ptr<core::Device> device);
    core::Status getProperties(core::PropertyMap& properties) override;
    // Reads the setting and writes it back with the one field changed.
    core::Status setProperty(const core::Property& property) override;
};

} // namespace qvk::features::nvme_features
