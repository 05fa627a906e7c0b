// How an NVMe device object finds the namespace it stands for on Windows: the SCSI
// translation's VPD page 83h, the RAID drivers' rules, and a search of the attached
// namespaces by their NGUID and EUI-64.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "qvk/commands/commands_nvme/Commands_NVME.h"
#include "qvk/commands/commands_scsi/Commands_SCSI.h"
#include "qvk/core/Device.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/nvme/NamespaceSupport.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "wire/Endian.h"

namespace qvk::protocol_identifiers::nvme {

namespace {

namespace properties = core::properties;

// Asked with the EVPD bit set, so byte 2 of the CDB selects this VPD page rather than standard
// inquiry data.
constexpr uint8_t deviceIdentificationPage = 0x83;
// A page whose length plus its 4-byte header fits in 511 bytes is complete after the first
// request.
constexpr uint32_t firstPageRequest = 511;
// The allocation length field of the CDB is two bytes wide, so no request can ask for more.
constexpr uint32_t largestAllocation = 0xFFFF;
// The first descriptor starts after the page header; each descriptor has a 4-byte header whose
// byte 3 holds the designator length.
constexpr uint32_t pageHeader = 4;
constexpr uint32_t descriptorHeader = 4;
// Designator type codes, compared with the low nibble of descriptor byte 1.
constexpr uint8_t designatorEui64 = 2;
constexpr uint8_t designatorNameString = 8;
// Designator lengths of the name strings: the version 1.0 string with the namespace ID in
// characters 44-47, "eui." and an NGUID, "eui." and an EUI-64.
constexpr uint8_t nameStringV10 = 68;
constexpr uint8_t nameStringNguid = 36;
constexpr uint8_t nameStringEui64 = 20;
// Four hex characters at 44 to 47 of the 1.0 name string carry the namespace ID, so at most FFFFh.
constexpr uint32_t nameStringNsidAt = 44;
// The four characters of the "eui." prefix precede the hex digits.
constexpr uint32_t nameStringPrefix = 4;
// Offsets in Identify Namespace data: a 16-byte NGUID at 104 and an 8-byte EUI-64 at 120.
constexpr uint32_t nguidAt = 104;
constexpr uint32_t eui64At = 120;

std::string devicePath(const core::Device& device)
{
    return device.getString(properties::DevicePath());
}

// The hexadecimal digits after the prefix, two per byte, the first pair first.
template <std::size_t Size>
std::array<uint8_t, Size> nameStringBytes(const uint8_t* designator)
{
    // Pair i sits at 4 + 2i: a 36-byte NGUID string holds 4 + 32 digits for 16 bytes, a 20-byte
    // EUI-64 string 4 + 16 for 8.
    std::array<uint8_t, Size> bytes{};
    for (std::size_t pair = 0; pair < Size; ++pair) {
        const char* digits = reinterpret_cast<const char*>(designator + nameStringPrefix + 2 * pair);
        bytes[pair] = core::strings::hexToInt<uint8_t>(std::string(digits, 2));
    }
    return bytes;
}

template <std::size_t Size>
uint64_t lowValue(const std::array<uint8_t, Size>& bytes)
{
    // Reads at most the first 8 bytes as a little-endian number; the match compares the EUI-64
    // read at 120 the same way.
    return wire::loadLittleEndian(bytes.data(), std::min<std::size_t>(Size, 8));
}

std::string decimal128(const std::array<uint8_t, 16>& bytes)
{
    // Printed as the little-endian number the bytes make.
    unsigned __int128 value = 0;
    // bytes[15] ends up most significant; digits come out least first and are prepended, and the
    // do-while prints 0 for a zero value.
    for (std::size_t index = bytes.size(); index > 0; --index) {
        value = value << 8 | bytes[index - 1];
    }
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return text;
}

// An empty payload counts as all zero; the caller checks the size separately.
bool allZero(const core::Payload& data)
{
    return std::all_of(data.data(), data.data() + data.size(), [](uint8_t byte) { return byte == 0; });
}

} // namespace

core::CommandTransaction identifyNamespace(core::Device& device, uint32_t nsid)
{
    commands::nvme::Identify identify;
    identify.setCNS(cnsNamespace);
    // CNS 00h with the namespace ID in the submission entry; no data goes to the device.
    identify.submissionQueueEntry.namespaceId = nsid;
    return device.sendCommandWithoutData(identify);
}

NamespaceDesignators parseDeviceIdentificationPage(const uint8_t* data, std::size_t size)
{
    // Lines of this overload are logged at its own site.
    return parseDeviceIdentificationPage(QVK_LOG_SITE(), data, size);
}

NamespaceDesignators parseDeviceIdentificationPage(const core::LogSite& site, const uint8_t* data, std::size_t size)
{
    NamespaceDesignators found;
    std::size_t offset = pageHeader;
    while (data != nullptr && offset < size) {
        // Checks that 4 bytes remain before subtracting them, so the unsigned difference cannot
        // wrap: with size 40 and offset 36, a length byte of 8 stops the walk.
        if (size - offset < descriptorHeader || size - offset - descriptorHeader < data[offset + 3]) {
            QVK_LOG_AT(site, error) << "Skipping final descriptor, not enough output data to parse";
            break;
        }
        const uint8_t type = data[offset + 1] & 0x0F;
        const uint8_t length = data[offset + 3];
        const uint8_t* designator = data + offset + descriptorHeader;
        // Only the listed type and length pairs are decoded; any other descriptor is stepped over
        // by its length.
        if (type == designatorNameString && length == nameStringV10) {
            QVK_LOG_AT(site, debug) << "Found a descriptor with the v1.0 SCSI name string";
            const std::string digits(reinterpret_cast<const char*>(designator) + nameStringNsidAt, 4);
            // The log prints the value as a signed 32-bit number.
            found.namespaceId = core::strings::hexToInt<uint32_t>(digits);
            QVK_LOG_AT(site, info)
                << "Got the namespace id from SCSI Inquiry 83H via the SCSI Name String (1.0). It is "
                << static_cast<int32_t>(*found.namespaceId);
        } else if (type == designatorNameString && length == nameStringNguid) {
            QVK_LOG_AT(site, debug) << "Found a descriptor with the NGUID SCSI name string";
            found.nguid = nameStringBytes<16>(designator);
            QVK_LOG_AT(site, debug) << "Found NGUID from SCSI name string: " << decimal128(*found.nguid);
        } else if (type == designatorNameString && length == nameStringEui64) {
            QVK_LOG_AT(site, debug) << "Found a descriptor with the EUI64 SCSI name string";
            // The 8 bytes are widened into zeroed 16 bytes only to print them with decimal128; the
            // stored EUI-64 keeps 8.
            std::array<uint8_t, 16> wide{};
            const auto digits = nameStringBytes<8>(designator);
            std::copy(digits.begin(), digits.end(), wide.begin());
            QVK_LOG_AT(site, debug) << "Found EUI64 from SCSI name string: " << decimal128(wide);
            found.eui64 = digits;
        } else if (type == designatorEui64 && length == 8) {
            std::array<uint8_t, 8> bytes{};
            std::copy(designator, designator + 8, bytes.begin());
            QVK_LOG_AT(site, debug) << "Found EUI64 from EUI64 designator: " << lowValue(bytes);
            found.eui64 = bytes;
        } else if (type == designatorEui64 && length == 16) {
            std::array<uint8_t, 16> bytes{};
            std::copy(designator, designator + 16, bytes.begin());
            QVK_LOG_AT(site, debug) << "Found NGUID from EUI64 designator: " << decimal128(bytes);
            found.nguid = bytes;
        }
        // Steps over header and designator: a length of 8 advances 12 bytes.
        offset += descriptorHeader + length;
    }
    return found;
}

core::CommandTransaction getInquiry83HCommandResult(core::Device& device)
{
    commands::scsi::Inquiry inquiry;
    inquiry.cdb.at(1) = 0x01;
    inquiry.cdb.at(2) = deviceIdentificationPage;
    // The allocation length goes big-endian into CDB bytes 3 and 4, and the transfer size is kept
    // equal to it.
    const auto setAllocation = [&inquiry](uint32_t length) {
        inquiry.cdb.at(3) = static_cast<uint8_t>(length >> 8);
        inquiry.cdb.at(4) = static_cast<uint8_t>(length);
        inquiry.transferBytes = length;
    };
    setAllocation(firstPageRequest);
    core::CommandTransaction transaction = device.sendCommandWithoutData(inquiry);
    const core::Payload& page = transaction.outputPayload;
    // The page length needs bytes 2 and 3, so a failure or an answer of 3 bytes or fewer is
    // returned as it came.
    if (transaction.getStatus() != core::status::completedSuccessfully() || page.size() <= 3) {
        return transaction;
    }
    // The length counts bytes after the header: 507 fits in 511 and keeps the first answer, 600
    // asks again for 604 bytes.
    const auto pageLength = static_cast<uint32_t>(wire::loadBigEndian(page.data() + 2, 2));
    QVK_LOG_DEBUG << "Raw page length value from inquiry 83h was: " << pageLength;
    if (pageLength + pageHeader <= firstPageRequest) {
        return transaction;
    }
    QVK_LOG_DEBUG << "Sending a new inquiry with a larger xfer bytes";
    // The allocation length is 16 bits wide: a longer page is read as far as it reaches.
    setAllocation(std::min(pageLength + pageHeader, largestAllocation));
    return device.sendCommandWithoutData(inquiry);
}

void addAttributesFromInquiry83H(core::Device& device)
{
    QVK_SCOPE_TRACE();
    // Without SCSI nothing is written, so setupNamespaceId goes on to its own rules.
    if (!device.supportsCommandSet(constants::COMMAND_SET_SCSI)) {
        QVK_LOG_DEBUG << "SCSI not supported by " << devicePath(device);
        return;
    }
    QVK_LOG_DEBUG << "Attempting to get device information from 83h for " << devicePath(device);
    const core::CommandTransaction transaction = getInquiry83HCommandResult(device);
    if (transaction.getStatus() != core::status::completedSuccessfully()) {
        QVK_LOG_ERROR << "Unable to ping 83h";
        // Writing FFFFFFFFh here also makes setupNamespaceId skip all its fallback rules, which
        // run only while NamespaceId is absent.
        device.setUint32(properties::NamespaceId(), noNamespace);
        return;
    }
    const core::Payload& page = transaction.outputPayload;
    if (page.size() <= pageHeader) {
        QVK_LOG_ERROR << "Not enough 83h data came back to parse out descriptors";
        device.setUint32(properties::NamespaceId(), noNamespace);
        return;
    }
    const NamespaceDesignators found = parseDeviceIdentificationPage(QVK_LOG_SITE(), page.data(), page.size());
    // Each property is written only when the page reported it; anything absent is left as it was.
    if (found.namespaceId) {
        device.setUint32(properties::NamespaceId(), *found.namespaceId);
    }
    if (found.nguid) {
        device.properties.add(core::Property(properties::NGUID(), found.nguid->data(), 16));
    }
    if (found.eui64) {
        // The 8 bytes in reported order are stored as one little-endian 64-bit value.
        device.setUint64(properties::EUI64(), lowValue(*found.eui64));
    }
}

std::vector<uint32_t> getAllAttachedNamespaceIds(core::Device& device)
{
    QVK_LOG_DEBUG << (boost::format("Querying %s for attached NSIDs") % devicePath(device)).str();
    commands::nvme::Identify identify;
    identify.setCNS(cnsActiveNamespaces);
    // Namespace ID 0 asks for the list from the first active namespace on.
    identify.submissionQueueEntry.namespaceId = 0;
    const core::CommandTransaction transaction = device.sendCommandWithoutData(identify);
    if (transaction.getStatus() != core::status::completedSuccessfully()) {
        QVK_LOG_ERROR << "Multiple namespaces supported (via NN > 1).. though Identify with CNS=2 failed... not quite "
                         "sure what to do... assuming default NSID of all F.";
        // The single FFFFFFFFh entry makes the search below try that ID rather than none.
        return {noNamespace};
    }
    std::vector<uint32_t> ids;
    const core::Payload& list = transaction.outputPayload;
    // Entries are 4-byte little-endian; the loop stops at the first zero or where a whole entry no
    // longer fits, so a list starting with 0 gives an empty vector.
    for (uint64_t offset = 0; offset + 4 <= list.size(); offset += 4) {
        const auto id = static_cast<uint32_t>(wire::loadLittleEndian(list.data() + offset, 4));
        if (id == 0) {
            break;
        }
        ids.push_back(id);
    }
    return ids;
}

bool doesDeviceMatchThisNamespaceId(core::Device& device, uint32_t nsid, core::Payload& data)
{
    const core::CommandTransaction transaction = identifyNamespace(device, nsid);
    const core::Payload& answer = transaction.outputPayload;
    bool match = false;
    // data is filled before the identifier checks, so it keeps the Identify data even when they do
    // not match.
    if (transaction.getStatus() == core::status::completedSuccessfully() && answer.size() > 0 && !allZero(answer)) {
        data = answer;
        match = true;
        if (device.properties.contains(properties::NGUID())) {
            const uint8_t* stored = device.properties.getBytes(properties::NGUID());
            // The stored NGUID must be exactly 16 bytes and the answer at least 120 bytes to
            // compare.
            match = answer.size() >= nguidAt + 16 && device.properties.getSize(properties::NGUID()) == 16 &&
                    std::equal(stored, stored + 16, answer.data() + nguidAt);
        }
        // The EUI-64 is checked only once the NGUID matched, and needs an answer of at least 128
        // bytes.
        if (match && device.properties.contains(properties::EUI64())) {
            match = answer.size() >= eui64At + 8 &&
                    wire::loadLittleEndian(answer.data() + eui64At, 8) == device.getUint64(properties::EUI64());
        }
    } else {
        QVK_LOG_ERROR << "Identify namespace failed (or was all 0)... that shouldn't have happened!";
    }
    QVK_LOG_DEBUG << (boost::format("NSIDMatch for %s and NSID==%d: %s") % devicePath(device) % nsid %
                      core::strings::boolToString(match))
                         .str();
    // A mismatch writes no NamespaceId.
    if (match) {
        device.setUint32(properties::NamespaceId(), nsid);
    }
    return match;
}

core::Payload ProtocolIdentifier::setupNamespaceId(core::Device& device)
{
    QVK_SCOPE_TRACE();
    // Both lambdas read the properties afresh on each call, since addAttributesFromInquiry83H may
    // set NamespaceId in between.
    const auto hasNamespace = [&device] { return device.properties.contains(properties::NamespaceId()); };
    const auto supported = [&device] { return device.getUint32(properties::NumberOfNamespacesSupported()); };
    if (!hasNamespace()) {
        addAttributesFromInquiry83H(device);
    }
    core::Payload result;
    // The rules run in order: VSX paths, LUN search, namespace management, one namespace, none. A
    // device with 2 namespaces, no LUN and no management support matches none of them and keeps
    // NamespaceId unset.
    if (!hasNamespace()) {
        if (device.getCommandPath(constants::COMMAND_PATH_NVME_VSX) ||
            device.getCommandPath(constants::COMMAND_PATH_NVME_VSXE_RAID)) {
            if (supported() != 0) {
                QVK_LOG_INFO << "Setting namespace id to 1 as there is no SCSI command set and VSX and (VSXe RAID) "
                                "only supports one namespace and we had a positive IC.NN value.";
                device.setUint32(properties::NamespaceId(), 1);
            } else {
                QVK_LOG_INFO << "Setting namespace id to 0xFFFFFFFF as there is no SCSI command set and IC.NN was 0.";
                device.setUint32(properties::NamespaceId(), noNamespace);
            }
        } else if (device.properties.contains(properties::Lun()) && supported() > 1) {
            // Windows numbers a controller's disks by LUN: namespace LUN + 1 first, then the
            // attached namespaces from the LUN's position on.
            const auto lun = static_cast<uint32_t>(device.getInt32(properties::Lun()));
            // LUN 0 is tried as namespace 1.
            if (!doesDeviceMatchThisNamespaceId(device, lun + 1, result)) {
                // Cleared because a mismatch can still leave the tried namespace's data in result.
                result = core::Payload();
                const std::vector<uint32_t> attached = getAllAttachedNamespaceIds(device);
                // An empty list skips the loop, leaving NamespaceId unset.
                if (attached.empty()) {
                    QVK_LOG_ERROR << "No attached namespaces?";
                }
                bool matched = false;
                for (std::size_t i = 0; i < attached.size() && !matched; ++i) {
                    // The search starts at the LUN's position and wraps: LUN 2 over [1, 3, 5, 7]
                    // tries 5, 7, 1, 3.
                    const uint32_t candidate = attached[(uint64_t{lun} + i) % attached.size()];
                    core::Payload data;
                    matched = doesDeviceMatchThisNamespaceId(device, candidate, data);
                    if (matched) {
                        result = data;
                    }
                }
            }
        } else if (supported() >= 2 && device.getBool(properties::NamespaceManagementSupported())) {
            QVK_LOG_DEBUG << "Non VSX/VSXe command path though we didn't get the NSID... Setting namespace id to "
                             "0xFFFFFFFF";
            device.setUint32(properties::NamespaceId(), noNamespace);
        } else if (supported() == 1) {
            QVK_LOG_DEBUG << "IC.NN == 1. The NSID must be 1.";
            device.setUint32(properties::NamespaceId(), 1);
        } else if (supported() == 0) {
            QVK_LOG_DEBUG << "ID.NN == 0... no namespace available.";
            device.setUint32(properties::NamespaceId(), noNamespace);
        }
    }
    // When no search produced data, Identify Namespace is read for whatever NamespaceId is set
    // now; it comes back empty for FFFFFFFFh or an unset ID.
    if (result.size() == 0) {
        result = getIdentifyNamespaceForThisDeviceViaNVMeCommands(device);
    }
    return result;
}

} // namespace qvk::protocol_identifiers::nvme
