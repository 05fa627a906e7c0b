/*
 * Reads the maker's read (C1h) or write (C2h) latency log and decodes it by the version held in
 * its first four bytes. layoutOf maps the major and minor version to a layout, and bytesOf gives
 * that layout's required length. toXmlObject and getBinary both refuse data shorter than that
 * length before reading fields. readLittleEndian bounds-checks each field, and bucketName computes
 * the latency range of each bucket in versions 4.1 to 4.8.
 */
#include "qvk/features/nvme_get_log/NVMeGetLog_LatencyTracking.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "wire/Endian.h"

namespace qvk::features::nvme_get_log {

namespace {

constexpr std::uint8_t kReadLogId = 0xC1;
constexpr std::uint8_t kWriteLogId = 0xC2;
// (1218 + 1) × 4 = 4876 bytes, the length of the largest layout, 4.1 to 4.8.
constexpr std::uint16_t kNumDWORDs = 1218;
// Version 4.0 has the 4-byte version header, then 32 + 31 + 31 four-byte buckets ending at 380,
// then three 4-byte buckets at 380, 384 and 388: 392 bytes.
constexpr std::uint32_t kVersion40Bytes = 392;
// 4 + 1216 × 4 = 4868 bytes of buckets, then an 8-byte average at 4868: 4876 in all.
constexpr std::uint32_t kVersion41Bytes = 4876;
// 4 + 8 × 8 = 68 bytes of buckets, then an 8-byte average at 68: 76 in all.
constexpr std::uint32_t kVersion1000Bytes = 76;
constexpr std::uint32_t kBuckets41 = 1216;
constexpr std::uint32_t kAverage41At = 4868;

enum class Layout { Version40, Version41To48, Version1000, Unknown };

// A field past the end throws as Payload::at does.
std::uint64_t readLittleEndian(const core::Payload& data, std::uint32_t offset, std::uint32_t width)
{
    // Only the last byte needs probing: offset 388 with width 4 probes byte 391, the final byte of
    // a 392-byte 4.0 log.
    static_cast<void>(data.at(offset + width - 1));
    return wire::loadLittleEndian(data.data() + offset, width);
}

Layout layoutOf(std::uint64_t major, std::uint64_t minor)
{
    if (major == 4 && minor == 0) {
        return Layout::Version40;
    }
    // Minors 1 through 8 share one layout; toXmlObject prints the extra average only for minor 8.
    if (major == 4 && minor >= 1 && minor <= 8) {
        return Layout::Version41To48;
    }
    if (major == 1000 && minor == 0) {
        return Layout::Version1000;
    }
    // Any other pair, such as 4.9 or 1000.1, is unknown.
    return Layout::Unknown;
}

std::uint32_t bytesOf(Layout layout)
{
    switch (layout) {
    case Layout::Version40:
        return kVersion40Bytes;
    case Layout::Version41To48:
        return kVersion41Bytes;
    case Layout::Version1000:
        return kVersion1000Bytes;
    default:
        // 0 marks an unknown layout; getBinary tests for it.
        return 0;
    }
}

// Names the log-specific selector for display; values above 3 give "Unknown".
std::string selectorText(std::uint8_t selector)
{
    switch (selector) {
    case 0:
        return "(Standard Latency Stats)";
    case 1:
        return "(Core Command Latency Stats)";
    case 2:
        return "(NAND Work Soft to Hard Latency)";
    case 3:
        return "(NAND Work Read Latency)";
    default:
        return "Unknown";
    }
}

void addProperty(core::xml::XmlObject& object, const std::string& name, const std::string& value)
{
    object.properties.push_back(core::xml::convert::toXmlNameValue(name, value));
}

// The 4.1 to 4.8 bucket list is unkeyed; each 4.0 group is created with a key.
std::unique_ptr<core::xml::XmlObject> namedObject(const std::string& name, bool withKey)
{
    auto object = std::make_unique<core::xml::XmlObject>();
    object->attribute(constants::XML_ATTRIBUTE_NAME) = name;
    if (withKey) {
        object->attribute(constants::XML_ATTRIBUTE_KEY) = name;
    }
    return object;
}

// Four decimals, e.g. 127 gives "127.0000".
std::string fixed4(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.4f", value);
    return text;
}

} // namespace

NVMeGetLog_LatencyTracking::NVMeGetLog_LatencyTracking(std::shared_ptr<core::Device> device, bool read)
    : NVMeGetLog(std::move(device), kReadLogId, kNumDWORDs, ""), read(read)
{
    // The base constructor was given the read identifier and an empty name; both parameters are
    // overwritten here according to the direction.
    parameters.setUint8(core::properties::LogId(), read ? kReadLogId : kWriteLogId);
    parameters.setString(core::properties::LogName(), read ? "LatencyReads" : "LatencyWrites");
}

NVMeGetLog_LatencyTracking::~NVMeGetLog_LatencyTracking() = default;

core::Status NVMeGetLog_LatencyTracking::canRun()
{
    core::Status status = NVMeGetLog::canRun();
    if (status == core::status::completedSuccessfully() &&
        (device->getBool(core::properties::OCPSupported()) || device->getBool(core::properties::SMI()))) {
        // Recorded by sendCommand.
        status = core::status::featureNotSupportedByDrive();
    }
    return status;
}

std::string NVMeGetLog_LatencyTracking::bucketName(std::uint32_t k)
{
    // The bounds accumulate from bucket 1 on every call, so two renderings agree.
    double width = 1;
    double lower = 0;
    double upper = 0;
    // Buckets below 128 cover k − 1 to k. At bucket 128 the width doubles to 2 and the step is
    // ceil(2 × 3 × 0.25) = 2, giving 127 to 129; bucket 129 then covers 129 to 131. At bucket 192
    // the width doubles to 4 with a step of ceil(3) = 3.
    for (std::uint32_t bucket = 1; bucket <= k; ++bucket) {
        double step = width;
        if (bucket >= 128 && bucket % 64 == 0) {
            width *= 2;
            step = std::ceil(static_cast<float>(width * 3 * 0.25));
        }
        lower = upper;
        upper = lower + step;
    }
    // The unit follows the lower bound's power of 1000, and the upper bound is scaled by the same
    // factor. A lower bound of 127 gives factor 1 (us), 1500 gives 1000 (ms), and bucket 1's lower
    // bound of 0 stays in us because log(0) is undefined.
    const double factor = lower == 0 ? 1 : std::pow(1000.0, static_cast<int>(std::log(lower) / std::log(1000.0)));
    const char* unit = factor == 1000 ? "ms" : factor == 1000000 ? "s" : "us";
    return "Bucket " + std::to_string(k) + ", " + fixed4(lower / factor) + " - " + fixed4(upper / factor) + " " + unit;
}

std::unique_ptr<core::xml::XmlObject> NVMeGetLog_LatencyTracking::toXmlObject()
{
    QVK_SCOPE_TRACE();
    auto root = std::make_unique<core::xml::XmlObject>();
    // With fewer than 4 bytes there is no version to read, so the root gets only a status object
    // and no name.
    if (logData.size() < 4) {
        root->objects.push_back(core::xml::convert::toXmlStatus(core::status::failedToRetrieveData()));
        return root;
    }
    root->attribute(constants::XML_ATTRIBUTE_NAME) =
        read ? "Latency Statistics For Read Commands" : "Latency Statistics For Write Commands";
    const std::uint64_t major = readLittleEndian(logData, 0, 2);
    const std::uint64_t minor = readLittleEndian(logData, 2, 2);
    addProperty(*root, "Major Version", std::to_string(major));
    addProperty(*root, "Minor Version", std::to_string(minor));
    const Layout layout = layoutOf(major, minor);
    // The version numbers are still shown for an unknown layout.
    if (layout == Layout::Unknown) {
        addProperty(*root, "Latency Statistics", "Has not been implemented yet for this version");
        return root;
    }
    // The length is checked before any bucket is read, so a known layout's fields all lie inside
    // the data.
    if (logData.size() < bytesOf(layout)) {
        const char* version = layout == Layout::Version40       ? "4.0"
                              : layout == Layout::Version41To48 ? "4.1 - 4.8"
                                                                : "1000";
        QVK_LOG_DEBUG << "Not enough data for version " << version << ". Size: " << logData.size();
        root->objects.push_back(core::xml::convert::toXmlStatus(core::status::failedToRetrieveData()));
        return root;
    }
    switch (layout) {
    case Layout::Version41To48: {
        addProperty(*root, "Latency Bucket Details", selectorText(logSpecificField));
        auto buckets = namedObject("Buckets", false);
        // Bucket k sits at 4 + 4 × (k − 1): bucket 1 at 4, bucket 1216 at 4864.
        for (std::uint32_t k = 1; k <= kBuckets41; ++k) {
            addProperty(*buckets, bucketName(k), std::to_string(readLittleEndian(logData, 4 + 4 * (k - 1), 4)));
        }
        if (minor == 8) {
            addProperty(*buckets, "Average latency statistics",
                        std::to_string(readLittleEndian(logData, kAverage41At, 8)));
        }
        root->objects.push_back(std::move(buckets));
        break;
    }
    case Layout::Version40: {
        addProperty(*root, "Group 1 Details",
                    "Range is 0-1ms. Step is 32us. Bucket size is 4 bytes. Total 32 buckets.");
        addProperty(*root, "Group 2 Details",
                    "Range is 1-32ms. Step is 1ms. Bucket size is 4 bytes. Total 31 buckets.");
        addProperty(*root, "Group 3 Details",
                    "Range is 32ms-1s. Step is 32ms. Bucket size is 4 bytes. Total 31 buckets.");
        addProperty(*root, "Group 4 Details", "Range is 1s-2s (specifically 1024ms-2047ms).");
        addProperty(*root, "Group 5 Details", "Range is 2s-4s (specifically 2048ms-4095ms).");
        addProperty(*root, "Group 6 Details", "Range 4s+ (specifically 4096ms+).");
        const struct {
            const char* name;
            std::uint32_t offset;
            std::uint32_t count;
        } groups[] = {{"Group 1", 4, 32}, {"Group 2", 132, 31}, {"Group 3", 256, 31}};
        for (const auto& group : groups) {
            auto object = namedObject(group.name, true);
            for (std::uint32_t n = 0; n < group.count; ++n) {
                addProperty(*object, "Bucket " + std::to_string(n + 1),
                            std::to_string(readLittleEndian(logData, group.offset + 4 * n, 4)));
            }
            root->objects.push_back(std::move(object));
        }
        addProperty(*root, "Group 4 Bucket", std::to_string(readLittleEndian(logData, 380, 4)));
        addProperty(*root, "Group 5 Bucket", std::to_string(readLittleEndian(logData, 384, 4)));
        addProperty(*root, "Group 6 Bucket", std::to_string(readLittleEndian(logData, 388, 4)));
        break;
    }
    case Layout::Version1000:
        addProperty(*root, "Latency Bucket Details", selectorText(logSpecificField));
        // Version 1000 has eight 8-byte buckets, numbered from 0, at offsets 4 to 60.
        for (std::uint32_t n = 0; n < 8; ++n) {
            addProperty(*root, "Bucket " + std::to_string(n), std::to_string(readLittleEndian(logData, 4 + 8 * n, 8)));
        }
        addProperty(*root, "Average Latency", std::to_string(readLittleEndian(logData, 68, 8)));
        break;
    default:
        break;
    }
    return root;
}

core::Payload NVMeGetLog_LatencyTracking::getBinary() const
{
    QVK_SCOPE_TRACE();
    // With fewer than 4 bytes the version is not decoded and an empty payload results.
    if (logData.size() >= 4) {
        const std::uint64_t major = readLittleEndian(logData, 0, 2);
        const std::uint64_t minor = readLittleEndian(logData, 2, 2);
        QVK_LOG_INFO << "Latency Log version: " << major << "." << minor;
        const std::uint32_t length = bytesOf(layoutOf(major, minor));
        if (length == 0) {
            QVK_LOG_DEBUG << "Log version does not match any known version numbers.";
        } else if (logData.size() < length) {
            QVK_LOG_DEBUG << "Log data of " << logData.size() << " bytes is shorter than its version's " << length;
        } else {
            // Only the version's length is returned: a 4876-byte read of a 4.0 log yields its
            // first 392 bytes.
            return core::Payload(logData.data(), length);
        }
    }
    QVK_LOG_DEBUG << "Log data is empty.";
    return core::Payload();
}

} // namespace qvk::features::nvme_get_log
