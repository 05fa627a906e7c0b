/*
 * Implements the max-address job for a single selected drive. runMethod and setProperty both lead
 * to runner. runner reads the native maximum LBA, turns the first selector into a target last LBA
 * and writes it with the feature. setProperty first parses a "MaximumLBA" text with
 * parseMaximumLba; when runner answers max-address-not-supported, it retries through
 * namespaceRunner. getProperties only reads and lists each drive's native maximum. Every feature
 * comes from createFeature, which a derived class may override.
 */
#include "qvk/interfaces/qvki/jobs/MaxAddressJob.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "qvk/core/Device.h"
#include "qvk/core/JobConstants.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/max_address/MaxAddress.h"
#include "qvk/interfaces/qvki/jobs/JobOutput.h"
#include "qvk/interfaces/qvki/jobs/JobProperties.h"
#include "qvk/interfaces/qvki/jobs/MaxAddressSelectors.h"
#include "qvk/protocol_results/protocol_result_nvme/StatusCodes_NVME.h"

namespace qvk::interfaces::qvki {

namespace props = core::properties;
using max_address_job::Selector;

namespace {

// Bytes per sector assumed whenever the drive reports a sector size of 0.
constexpr std::uint32_t kDefaultSector = 512;
constexpr char kNoSectorSize[] = "FAILED TO RETRIEVE SECTOR DATA SIZE !!!!, SETTING TO DEFAULT - 512";
constexpr char kPercentSign[] = "%";
constexpr char kGigabytes[] = "GB";
// The message given to a successful set in place of the feature's own message.
constexpr char kPowerCycle[] = "Completed successfully. Please power cycle the device.";

using core::status::succeeded;

core::Status invalidMaxAddressValue()
{
    return core::Status(core::StatusCategory::feature, 42,
                        "Invalid max address value. Please select a positive value less than or equal to the native "
                        "max LBA.");
}

core::Status invalidMaxAddressParameter()
{
    return core::Status(core::StatusCategory::feature, 43,
                        "Invalid parameter for max address feature. Supported parameters are capacity, native, "
                        "percent, and value.");
}

// site makes the error line appear as the caller's line.
std::uint32_t sectorOf(const core::LogSite& site, const core::Device& device)
{
    const std::uint32_t sector = device.getUint32(props::SectorDataSize());
    if (sector != 0) {
        return sector;
    }
    QVK_LOG_AT(site, error) << kNoSectorSize;
    return kDefaultSector;
}

// text without every occurrence of the two letters "GB", in any letter case.
std::string withoutGigabytes(const std::string& text)
{
    // Traces: "120gB" becomes "120", and "1GB5" becomes "15".
    std::string rest;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 1 < text.size() && std::toupper(static_cast<unsigned char>(text[i])) == 'G' &&
            std::toupper(static_cast<unsigned char>(text[i + 1])) == 'B') {
            ++i;
        } else {
            rest += text[i];
        }
    }
    return rest;
}

std::optional<core::Property> numberSelector(const core::Property& definition, const std::string& text)
{
    // A text that fails the decimal check, such as "ten", gives no selector, and setProperty
    // reports it as an invalid parameter.
    if (!core::strings::isDecimal(text)) {
        return std::nullopt;
    }
    // The copy keeps the definition's key, display name and type; only the value comes from text.
    core::Property selector(definition);
    // A text the type refuses leaves the value empty, which the runner refuses as 0.
    selector.setValueFromString(text).ignore();
    return selector;
}

// The selector a "MaximumLBA" text names: the first rule whose form matches decides.
std::optional<core::Property> parseMaximumLba(const std::string& text)
{
    // The whole text must equal Native's key, ignoring case. The value true only marks which
    // selector was chosen.
    if (core::strings::equals(text, props::Native().getKey(), true)) {
        core::Property native(props::Native());
        native.setBool(true);
        return native;
    }
    // Traces: "50%" gives Percent with "50", "200GB" gives Capacity with "200", and "1000000"
    // gives Value. "abc%" fails the decimal check and gives no selector.
    if (core::strings::endsWith(text, kPercentSign, false)) {
        return numberSelector(props::Percent(), text.substr(0, text.size() - 1));
    }
    if (core::strings::endsWith(text, kGigabytes, true)) {
        return numberSelector(props::Capacity_2(), withoutGigabytes(text));
    }
    return numberSelector(props::Value(), text);
}

} // namespace

MaxAddressJob::MaxAddressJob() : Job(constants::FEATURE_MAX_ADDRESS) {}

MaxAddressJob::~MaxAddressJob() = default;

std::unique_ptr<Job> MaxAddressJob::clone() const
{
    return cloneOf(*this);
}

std::unique_ptr<core::xml::XmlObject> MaxAddressJob::requestTemplate() const
{
    return job_output::requestTemplate(constants::FEATURE_MAX_ADDRESS, constants::JOB_TYPE_METHOD,
                                       {props::Capacity_2(), props::Value(), props::Native(), props::Percent()});
}

core::Property MaxAddressJob::maximumLBA()
{
    return core::Property(props::MaximumLBA().getKey(), props::MaximumLBA().getDisplayName(),
                          core::property_types::string());
}

std::shared_ptr<features::max_address::MaxAddress> MaxAddressJob::createFeature(std::shared_ptr<core::Device> device)
{
    // The constructor picks the ATA or NVMe implementation.
    return std::make_shared<features::max_address::MaxAddress>(std::move(device));
}

core::Status MaxAddressJob::runMethod(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    // The request's whole property map serves as the selectors, and runner appends the drive's
    // status object to output.
    status = runner(output, core::xml::convert::toPropertyMap(*request));
    QVK_LOG_INFO << status.toString();
    return status;
}

core::Status MaxAddressJob::runner(core::xml::XmlObject& output, const core::PropertyMap& selectors)
{
    QVK_SCOPE_TRACE();
    // Returns without adding any status object to output.
    if (devices.size() != 1) {
        return core::status::noDeviceSelected();
    }
    const std::shared_ptr<core::Device>& device = devices.front();
    const std::string family = device->getString(props::ProductFamily());
    const std::string serial = device->getString(props::SerialNumber());
    QVK_LOG_DEBUG << "Device SN = " << serial;

    const std::shared_ptr<features::max_address::MaxAddress> feature = createFeature(device);
    // The job's callbacks are attached before the first drive command.
    callbacks().attachTo(*feature);
    // getProperties runs only after a successful read, so found stays empty otherwise.
    core::Status result = feature->readNativeMaxLBA();
    core::PropertyMap found;
    if (succeeded(result)) {
        result = feature->getProperties(found);
    }

    const Selector selector = max_address_job::firstSelector(selectors);
    bool nativeKnown = false;
    std::uint64_t native = 0;
    std::uint32_t sector = 0;
    std::uint64_t driveGigabytes = 0;
    if (succeeded(result)) {
        nativeKnown = true;
        native = found.getUint64(props::NativeMaxLBA_2());
        sector = sectorOf(QVK_LOG_SITE(), *device);
        // native + 1 is the block count. The 128-bit sum keeps a native of 2^64-1 from wrapping to
        // 0. For example, native 999 gives 1000 blocks.
        driveGigabytes = max_address_job::gigabytesOf(static_cast<unsigned __int128>(native) + 1, sector);
    } else if ((result == core::status::ataSenseDataIncomplete() ||
                result == core::status::ataSenseDataUnavailable()) &&
               (selectors.contains(props::Capacity_2()) || selectors.contains(props::Value()))) {
        // Only the two sense-data statuses with a Capacity or Value selector reach this point.
        // native stays 0, nativeKnown stays false, and result keeps the sense-data status.
        QVK_LOG_INFO << "Native max LBA not read; going on with the value given";
    } else {
        // Any other failure ends the run with the drive's status object as the only output.
        output.objects.push_back(job_output::driveStatus(result, family, serial));
        return result;
    }

    // 0 stands for a refusal: no drive takes 0 as its last LBA.
    std::uint64_t wanted = 0;
    // An empty number becomes 0 through value_or and is then refused as an invalid value.
    const std::optional<std::uint64_t> number = max_address_job::selectorNumber(selectors, selector);
    switch (selector) {
    case Selector::capacity: {
        const std::uint64_t capacity = number.value_or(0);
        QVK_LOG_INFO << "Capacity parameter selected with value of: " << capacity;
        // Without a native read there is no trusted sector size either, so 512 is used.
        if (!nativeKnown) {
            QVK_LOG_ERROR << kNoSectorSize;
            sector = kDefaultSector;
        }
        // With native known, a capacity above the drive's gigabytes is refused. Without it, any
        // non-zero capacity goes on to the conversion.
        if (capacity != 0 && (!nativeKnown || capacity <= driveGigabytes)) {
            wanted = max_address_job::capacityToMaxLba(capacity, sector).value_or(0);
        }
        break;
    }
    case Selector::native:
        wanted = native;
        QVK_LOG_INFO << "Native parameter selected with value: " << native;
        break;
    case Selector::percent: {
        const std::uint64_t percent = number.value_or(0);
        QVK_LOG_INFO << "Percent parameter selected with value: " << percent;
        // A percent outside 1 to 100 leaves wanted at 0.
        if (percent >= 1 && percent <= 100) {
            wanted = max_address_job::percentOf(percent, native);
        }
        break;
    }
    case Selector::value:
        wanted = number.value_or(0);
        QVK_LOG_INFO << "Value parameter selected with value of: " << wanted;
        break;
    case Selector::none:
        break;
    }
    // A selector that produced 0 (none, out of range, or not convertible) ends as
    // invalid-max-address-value, even after a successful read.
    if (wanted == 0) {
        result = invalidMaxAddressValue();
    }
    QVK_LOG_INFO << "Current max LBA value desired: " << wanted;
    // setMaxAddress runs only while result is still a success.
    if (succeeded(result)) {
        result = feature->setMaxAddress(wanted);
        if (succeeded(result)) {
            result.setMessage(kPowerCycle);
        }
    }
    // The status object carries the product family as its name and the serial number as its key.
    output.objects.push_back(job_output::driveStatus(result, family, serial));
    return result;
}

core::Status MaxAddressJob::getProperties(core::Status& status, core::xml::XmlObject& output)
{
    QVK_SCOPE_TRACE();
    status = core::status::completedSuccessfully();
    jobs::OrderedProperties asked = jobs::requestedProperties(*request);
    // An empty request asks for the native maximum LBA.
    if (asked.empty()) {
        asked.add(props::NativeMaxLBA_2());
    }
    // The pointer stays valid because asked is not changed after this point. Its key keeps the
    // request's spelling.
    const core::Property* nativeAsked = asked.find(props::NativeMaxLBA_2().getKey());
    for (const std::shared_ptr<core::Device>& device : devices) {
        jobs::OrderedProperties listed;
        if (nativeAsked != nullptr) {
            // Built without the job's callbacks, unlike the feature in runner.
            const std::shared_ptr<features::max_address::MaxAddress> feature = createFeature(device);
            // Each drive overwrites status, so the returned status is the last drive's.
            status = feature->readNativeMaxLBA();
            if (succeeded(status)) {
                core::PropertyMap found;
                status = feature->getProperties(found);
                const auto native = found.find(props::NativeMaxLBA_2().getKey());
                if (native != found.end()) {
                    listed.add(native->second);
                }
            }
            // A drive without the feature lists nothing; any other failure shows in place.
            if (!succeeded(status) && status != core::status::featureNotSupportedByDrive() &&
                status != core::status::invalidFieldInCommand()) {
                // The failure is keyed like the requested entry, so the response uses the key as
                // the request spelled it.
                listed.add(jobs::failureProperty(*nativeAsked, status));
            }
        }
        jobs::appendProperties(output, listed);
    }
    return status;
}

core::Status MaxAddressJob::setProperty(core::Status& status, const core::Property& property)
{
    QVK_SCOPE_TRACE();
    status = core::status::completedSuccessfully();
    // scratch only receives runner's status object. setProperty discards it and returns the status
    // alone.
    core::xml::XmlObject scratch;
    std::optional<core::Property> selector;
    // Any property other than MaximumLBA is refused before any drive command.
    if (property != maximumLBA()) {
        status = core::status::invalidProperty();
    } else {
        selector = parseMaximumLba(property.getString());
        if (!selector) {
            status = invalidMaxAddressParameter();
        }
    }
    if (succeeded(status)) {
        core::PropertyMap selectors;
        // The map holds only the parsed selector, so firstSelector has exactly one to pick.
        selectors.add(*selector);
        status = runner(scratch, selectors);
        // Only max-address-not-supported falls back to the namespace path, with the same selector.
        if (status == core::status::maxAddressNotSupported()) {
            status = namespaceRunner(selectors);
        }
    }
    QVK_LOG_INFO << status.toString();
    return status;
}

} // namespace qvk::interfaces::qvki
