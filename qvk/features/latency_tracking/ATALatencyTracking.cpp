/*
 * Reads and switches latency tracking on SATA drives through SCT commands, and decodes the drive's
 * statistics table into XML. Every public call starts with canRun, which combines the SCT gate for
 * feature D804h with a product list. readTable then fetches table C005h or C006h, checks its
 * length and keeps only the first statisticsBytes. parse feeds that copy to render, which walks
 * the bucket offsets in kGroups, while getBinary hands the bytes out unchanged. Only
 * setLatencyTracking and parse pass their result through recordStatus.
 */
#include "qvk/features/latency_tracking/ATALatencyTracking.h"

#include <cstring>
#include <string>
#include <utility>

#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConstants.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/nvme_features/ProductGates.h"
#include "qvk/features/product_identifiers/ProductLists.h"
#include "qvk/features/sct/DataTable.h"
#include "qvk/features/sct/FeatureControl.h"
#include "wire/Endian.h"

namespace qvk::features::latency_tracking {

namespace {

using sct::data_table::DataTable;
using sct::feature_control::FeatureControl;

constexpr std::uint16_t kLatencyTrackingFeature = 0xD804;
constexpr std::uint16_t kReadTable = 0xC005;
constexpr std::uint16_t kWriteTable = 0xC006;

// One run of equal-width buckets: details and detailsText become a name-value pair on the root,
// start is the byte offset of the first bucket, and buckets is the number of 4-byte counters that
// follow it.
struct BucketGroup {
    const char* label;
    const char* details;
    const char* detailsText;
    std::uint32_t start;
    std::uint32_t buckets;
};

// The groups tile the table with no gaps: 4 + 32*4 = 132, 132 + 31*4 = 256, 256 + 28*4 = 368 and
// 368 + 28*4 = 480. The last bucket therefore ends exactly at statisticsBytes, and bytes 0-3 hold
// the two versions.
constexpr BucketGroup kGroups[] = {
    {"Group 1", "Group 1 Details", "Range is 0-1ms. Step is 32us. Bucket size is 4 bytes. Total 32 buckets.", 4, 32},
    {"Group 2", "Group 2 Details", "Range is 1-32ms. Step is 1ms. Bucket size is 4 bytes. Total 31 buckets.", 132, 31},
    {"Group 3", "Group 3 Details", "Range is 32ms-260ms. Step is 8ms. Bucket size is 4 bytes. Total 28 buckets.", 256,
     28},
    {"Group 4", "Group 4 Details", "Range is 260ms-2s. Step is 65ms. Bucket size is 4 bytes. Total 28 buckets.", 368,
     28},
};

// Reads width bytes at offset as a little-endian number without any bounds check, so offset +
// width must stay within the table; readTable's 480-byte copy together with kGroups keeps every
// read inside it.
std::uint64_t readLittleEndian(const core::Payload& table, std::uint32_t offset, std::size_t width)
{
    return wire::loadLittleEndian(table.data() + offset, width);
}

void render(const core::Payload& table, bool read, core::xml::XmlObject& root)
{
    root.attribute(constants::XML_ATTRIBUTE_NAME) =
        read ? "Latency Statistics For Read Commands" : "Latency Statistics For Write Commands";
    root.properties.push_back(core::xml::convert::toXmlNameValue(
        "Major Version", core::strings::uint64ToString(readLittleEndian(table, 0, 2))));
    root.properties.push_back(core::xml::convert::toXmlNameValue(
        "Minor Version", core::strings::uint64ToString(readLittleEndian(table, 2, 2))));
    for (const BucketGroup& group : kGroups) {
        root.properties.push_back(core::xml::convert::toXmlNameValue(group.details, group.detailsText));
    }
    for (const BucketGroup& group : kGroups) {
        auto object = core::xml::makeObject();
        object->attribute(constants::XML_ATTRIBUTE_NAME) = group.label;
        object->attribute(constants::XML_ATTRIBUTE_KEY) = group.label;
        // Buckets are numbered from 1 in the output, and bucket n of a group sits at start +
        // 4*(n-1); for example, Group 2 bucket 1 is bytes 132-135.
        for (std::uint32_t bucket = 1; bucket <= group.buckets; ++bucket) {
            object->properties.push_back(core::xml::convert::toXmlNameValue(
                "Bucket " + core::strings::int64ToString(bucket),
                core::strings::uint64ToString(readLittleEndian(table, group.start + 4 * (bucket - 1), 4))));
        }
        root.objects.push_back(std::move(object));
    }
}

} // namespace

ATALatencyTracking::ATALatencyTracking(std::shared_ptr<core::Device> device)
    : LatencyTrackingInterface(std::move(device))
{}

ATALatencyTracking::~ATALatencyTracking() = default;

core::Status ATALatencyTracking::canRun()
{
    // The product list is consulted only after the SCT checks pass, so an SCT failure code is
    // returned unchanged.
    core::Status status = FeatureControl(device, kLatencyTrackingFeature).canRun();
    if (status == core::status::completedSuccessfully() &&
        !nvme_features::productContainsAny(*device, product_identifiers::product_lists::ataLatencyTrackingProducts)) {
        status = core::status::featureNotSupportedByDrive();
    }
    return status;
}

core::Status ATALatencyTracking::isEnabled(bool& enabled)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    std::uint16_t state = 0;
    if (status == core::status::completedSuccessfully()) {
        status = FeatureControl(device, kLatencyTrackingFeature).readValue(state);
    }
    if (status == core::status::completedSuccessfully()) {
        // Any value other than 1 reads as disabled.
        enabled = state == 1;
    }
    return status;
}

core::Status ATALatencyTracking::setLatencyTracking(bool enable)
{
    QVK_SCOPE_TRACE();
    core::Status status = canRun();
    if (status == core::status::completedSuccessfully()) {
        status = FeatureControl(device, kLatencyTrackingFeature).setValue(enable ? 1 : 0);
    }
    return recordStatus(status);
}

core::Status ATALatencyTracking::readTable(bool read, core::Payload& table)
{
    core::Status status = canRun();
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    DataTable dataTable(device);
    dataTable.setTableId(read ? kReadTable : kWriteTable);
    status = dataTable.sct.canRun();
    if (status == core::status::completedSuccessfully()) {
        status = dataTable.readDataTable();
    }
    if (status != core::status::completedSuccessfully()) {
        return status;
    }
    const core::Payload& data = dataTable.sct.dataBuffer;
    // There are three outcomes: no bytes is success with table left untouched, 1-479 bytes is a
    // failure, and 480 or more keeps just the first 480. For example, a 512-byte buffer yields a
    // 480-byte table.
    if (data.size() != 0 && data.size() < statisticsBytes) {
        QVK_LOG_ERROR << "Latency table of " << data.size() << " bytes; " << statisticsBytes << " expected";
        return core::status::failedToRetrieveData();
    }
    if (data.size() != 0) {
        table = core::Payload(statisticsBytes);
        std::memcpy(table.data(), data.data(), statisticsBytes);
    }
    return status;
}

core::Status ATALatencyTracking::parse(bool read, std::unique_ptr<core::xml::XmlObject>& out)
{
    QVK_SCOPE_TRACE();
    auto root = core::xml::makeObject();
    core::Payload table;
    const core::Status status = readTable(read, table);
    // An empty table still returns success but leaves the root without a name or any properties.
    if (status == core::status::completedSuccessfully() && table.size() != 0) {
        render(table, read, *root);
    }
    out = std::move(root);
    return recordStatus(status);
}

core::Status ATALatencyTracking::getBinary(bool read, core::Payload& out)
{
    QVK_SCOPE_TRACE();
    out = core::Payload();
    core::Payload table;
    const core::Status status = readTable(read, table);
    if (status == core::status::completedSuccessfully()) {
        out = table;
    }
    return status;
}

core::Status ATALatencyTracking::parseReadLatency(std::unique_ptr<core::xml::XmlObject>& out, std::uint8_t)
{
    return parse(true, out);
}

core::Status ATALatencyTracking::parseWriteLatency(std::unique_ptr<core::xml::XmlObject>& out, std::uint8_t)
{
    return parse(false, out);
}

core::Status ATALatencyTracking::getReadLatencyBinary(core::Payload& out)
{
    return getBinary(true, out);
}

core::Status ATALatencyTracking::getWriteLatencyBinary(core::Payload& out)
{
    return getBinary(false, out);
}

} // namespace qvk::features::latency_tracking
