// The "Method" requests of the NVMe features job: raw Get Features and Set Features on
// every selected drive.
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Files.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_features/NVMeFeature.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"
#include "qvk/interfaces/qvki/jobs/NVMeFeaturesJob.h"

namespace qvk::interfaces::qvki {

namespace nf = features::nvme_features;
namespace props = core::properties;

namespace {

// Request parameter that chooses the runner. Any value other than kSet or kGet makes runMethod
// report invalidArguments for each drive.
constexpr char kSetGetType[] = "SetGetType";
constexpr char kSet[] = "set";
constexpr char kGet[] = "get";

// Read when a get names no feature; CBh and E2h have no class of their own and are read
// through the base class.
constexpr std::int32_t kDefaultFeatures[] = {0x01, 0x0B, 0xCB, 0x05, 0x08, 0x09, 0xE2, 0xC2,
                                             0x07, 0x02, 0xC8, 0x04, 0xD9, 0x06, 0x0A};

using core::status::succeeded;

std::int32_t featureIdOf(const std::string& text)
{
    // The value is truncated to 16 bits. For example, "200" becomes 0xC8 and builds the SMBus
    // class, while "65737" wraps to 200 as well. createFeature's fallback then keeps only the low
    // byte.
    return static_cast<std::int32_t>(static_cast<std::uint16_t>(core::strings::toInt64(text)));
}

// The file's bytes when it is a readable file of 1 to limit bytes; empty otherwise
// (a larger file is refused before it is read into memory).
core::Payload readBoundedFile(const std::string& path, std::uint32_t limit)
{
    // Passing an error code keeps is_regular_file from throwing; any failure counts as not a
    // regular file.
    std::error_code error;
    const std::optional<std::filesystem::path> named = core::files::pathOfAnsi(path);
    if (!named || !std::filesystem::is_regular_file(*named, error)) {
        return core::Payload();
    }
    std::ifstream file(*named, std::ios::binary);
    if (!file.is_open()) {
        return core::Payload();
    }
    // Reading one byte past the limit detects an oversize file without reading all of it. For
    // example, a 2 MiB file stops at 1 MiB + 1 bytes and is refused.
    std::vector<char> bytes(static_cast<std::size_t>(limit) + 1);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::streamsize count = file.gcount();
    // An empty or unreadable file yields an empty payload, which setFeatureRunner treats as a read
    // failure.
    if (count <= 0) {
        return core::Payload();
    }
    if (count > static_cast<std::streamsize>(limit)) {
        QVK_LOG_ERROR << "Input file is larger than " << limit << " bytes: " << path;
        return core::Payload();
    }
    return core::Payload(bytes.data(), static_cast<std::uint32_t>(count));
}

// The feature's own name gives way to the job's.
void appendKeyed(core::xml::XmlObject& output, std::unique_ptr<core::xml::XmlObject> object,
                 const std::string& serialNumber)
{
    // Overwrites the name attribute the feature set in toXmlObject.
    object->attribute(constants::XML_ATTRIBUTE_NAME) = constants::FEATURE_NVME_FEATURES;
    object->attribute(constants::XML_ATTRIBUTE_KEY) = serialNumber;
    output.objects.push_back(std::move(object));
}

} // namespace

core::Status NVMeFeaturesJob::runMethod(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    status = core::status::completedSuccessfully();
    const core::PropertyMap parameters = core::xml::convert::toPropertyMap(*request);
    std::string featureId;
    if (parameters.contains(props::FeatureId())) {
        // FeatureId is read as an 8-bit value and rendered in decimal, so featureId is either
        // empty or a decimal from 0 to 255. When empty, a get reads the default list and a set
        // reports invalidFeatureId.
        featureId = core::strings::uint64ToString(parameters.getUint8(props::FeatureId()));
    }
    const std::string setGetType = parameters.getString(kSetGetType);
    QVK_LOG_INFO << "Feature Id = " << featureId;
    QVK_LOG_INFO << "Number of devices = " << devices.size();
    // The callbacks are fetched once and attached to every feature on every drive.
    const JobCallbacks hooks = callbacks();

    for (const std::shared_ptr<core::Device>& device : devices) {
        // Reset for each drive, so the returned status is the last drive's result, not the first
        // failure.
        status = core::status::completedSuccessfully();
        if (core::strings::equals(setGetType, kSet, true)) {
            status = setFeatureRunner(output, featureId, device, parameters, hooks);
        } else if (core::strings::equals(setGetType, kGet, true)) {
            status = getFeatureRunner(output, featureId, device, parameters, hooks);
        } else {
            status = core::status::invalidArguments();
        }
    }
    // With no drives the loop does not run, and this status replaces the initial success.
    if (devices.empty()) {
        status = core::status::noDeviceSelected();
    }
    QVK_LOG_INFO << status.toString();
    return status;
}

core::Status NVMeFeaturesJob::getFeatureRunner(core::xml::XmlObject& output, const std::string& featureId,
                                               const std::shared_ptr<core::Device>& device,
                                               const core::PropertyMap& parameters, const JobCallbacks& hooks)
{
    QVK_SCOPE_TRACE();
    core::Status status = core::status::completedSuccessfully();
    const std::string serialNumber = device->getString(props::SerialNumber());
    QVK_LOG_DEBUG << "Device SN = " << serialNumber;

    std::vector<std::unique_ptr<nf::NVMeFeature>> features;
    // An empty identifier reads the whole default list; a non-decimal identifier builds nothing
    // and is reported below.
    if (featureId.empty()) {
        for (const std::int32_t id : kDefaultFeatures) {
            features.push_back(createFeature(id, device));
        }
    } else if (core::strings::isDecimal(featureId)) {
        features.push_back(createFeature(featureIdOf(featureId), device));
    }
    if (features.empty()) {
        status = core::status::invalidFeatureId();
        // Keyed only: no feature was built to name it.
        std::unique_ptr<core::xml::XmlObject> object = core::xml::convert::toXmlStatus(status);
        object->attribute(constants::XML_ATTRIBUTE_KEY) = serialNumber;
        output.objects.push_back(std::move(object));
        return status;
    }
    for (const std::unique_ptr<nf::NVMeFeature>& feature : features) {
        // Parameters and hooks must be attached before the command is sent.
        feature->parameters.merge(parameters);
        hooks.attachTo(*feature);
        std::unique_ptr<core::xml::XmlObject> object;
        // Each feature is sent even after an earlier one failed; the returned status is that of
        // the last feature.
        status = feature->sendGetFeature();
        if (succeeded(status)) {
            status = feature->toXmlObject(object);
        }
        // A successful read that produced no object is also reported as a status object.
        if (!succeeded(status) || !object) {
            object = core::xml::convert::toXmlStatus(status);
        }
        appendKeyed(output, std::move(object), serialNumber);
    }
    return status;
}

core::Status NVMeFeaturesJob::setFeatureRunner(core::xml::XmlObject& output, const std::string& featureId,
                                               const std::shared_ptr<core::Device>& device,
                                               const core::PropertyMap& parameters, const JobCallbacks& hooks)
{
    const std::string serialNumber = device->getString(props::SerialNumber());
    QVK_LOG_DEBUG << "Device SN = " << serialNumber;

    std::unique_ptr<nf::NVMeFeature> feature;
    // A set needs an explicit decimal identifier. setResult records the failure on the job, where
    // the check below and later drives see it through getResult.
    if (core::strings::isDecimal(featureId)) {
        feature = createFeature(featureIdOf(featureId), device);
    } else {
        setResult(core::status::invalidFeatureId());
    }
    QVK_LOG_INFO << "Status after determining get features:";
    QVK_LOG_INFO << getResult().toString();

    // A drive is written only while the run has not failed: after a failure the later
    // drives are left untouched and carry that failure.
    if (feature && succeeded(getResult())) {
        feature->parameters.merge(parameters);
        // InputFile is optional. When it is given but empty, unreadable or too large,
        // failedReadingFile is recorded and no Set Features is sent.
        if (parameters.contains(props::InputFile())) {
            const core::Payload data = readBoundedFile(parameters.getString(props::InputFile()), kLargestInputFile);
            if (data.size() > 0) {
                feature->setPayload(data);
            } else {
                setResult(core::status::failedReadingFile());
            }
        }
        if (succeeded(getResult())) {
            hooks.attachTo(*feature);
            setResult(feature->sendSetFeature());
        }
    }
    // One status object per drive, including skipped drives, which carry the run's earlier
    // failure.
    output.objects.push_back(job_output::driveStatus(getResult(), constants::FEATURE_NVME_FEATURES, serialNumber));
    return getResult();
}

} // namespace qvk::interfaces::qvki
