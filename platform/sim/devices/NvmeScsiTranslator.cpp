/*
 * Answers a set of SCSI commands for one namespace by sending NVMe admin commands to the
 * controller and translating the replies. execute dispatches on the opcode. inquiry and capacity
 * fetch Identify Controller and Identify Namespace data through identify on every call, so each
 * answer follows the controller's current state. security forwards the transfer as Security Send
 * or Security Receive. Failed or short Identify data becomes a check condition rather than a
 * partial answer, and an unknown or missing opcode becomes ILLEGAL REQUEST with invalid operation
 * code.
 */
#include "platform/sim/devices/NvmeScsiTranslator.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/sim/devices/ScsiResponses.h"
#include "wire/Endian.h"
#include "wire/Layout.h"
#include "wire/scsi/Cdb.h"
#include "wire/nvme/Admin.h"

namespace platform::sim {

namespace {

namespace scsi = wire::scsi;

constexpr std::size_t identifyBytes = 4096;
constexpr BYTE deviceIdentificationPage = 0x83;

// Copies a fixed-width, space-padded ASCII field and drops trailing spaces. An all-space field
// gives an empty string, because find_last_not_of returns npos and npos + 1 wraps to 0. Callers
// first check that the buffer holds 4096 bytes, which keeps offset + size in range.
std::string textAt(const std::vector<BYTE>& data, std::size_t offset, std::size_t size)
{
    std::string text(data.begin() + static_cast<std::ptrdiff_t>(offset),
                     data.begin() + static_cast<std::ptrdiff_t>(offset + size));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

bool allZero(const BYTE* bytes, std::size_t size)
{
    return std::all_of(bytes, bytes + size, [](BYTE b) { return b == 0; });
}

// Device identification of a namespace: its NGUID and EUI-64 as EUI-64 based designators
// followed by the same as SCSI name strings ("eui." and the hexadecimal digits), or, for a
// namespace with neither, the SCSI name string of vendor, model, namespace and serial number.
std::vector<BYTE> deviceIdentification(const std::vector<BYTE>& controller, const std::vector<BYTE>& ns, DWORD nsid)
{
    std::vector<BYTE> body;
    // Each designator is a 4-byte header (code set, type, a zero byte, one length byte) followed
    // by the bytes. Callers pass 0x01/0x02 for the binary EUI-64 based form and 0x03/0x08 for the
    // SCSI name string form.
    const auto designator = [&body](BYTE codeSet, BYTE type, const BYTE* bytes, std::size_t size) {
        body.insert(body.end(), {codeSet, type, 0x00, static_cast<BYTE>(size)});
        body.insert(body.end(), bytes, bytes + size);
    };
    // NGUID is 16 bytes at Identify Namespace byte 104 and EUI64 is 8 bytes at byte 120; an
    // all-zero value counts as not reported and gets no designator.
    const BYTE* nguid = ns.data() + 104;
    const BYTE* eui64 = ns.data() + 120;
    if (!allZero(nguid, 16)) {
        designator(0x01, 0x02, nguid, 16);
    }
    if (!allZero(eui64, 8)) {
        designator(0x01, 0x02, eui64, 8);
    }
    // A second pass writes the same identifiers as names, after all binary designators and NGUID
    // first. Each byte becomes two upper-case hex digits, so a 16-byte NGUID gives "eui." plus 32
    // digits, 36 bytes in all.
    for (const auto& [bytes, size] : {std::pair{nguid, std::size_t{16}}, std::pair{eui64, std::size_t{8}}}) {
        if (allZero(bytes, size)) {
            continue;
        }
        std::string name = "eui.";
        for (std::size_t i = 0; i < size; ++i) {
            char digits[3];
            std::snprintf(digits, sizeof(digits), "%02X", bytes[i]);
            name += digits;
        }
        designator(0x03, 0x08, reinterpret_cast<const BYTE*>(name.data()), name.size());
    }
    // Used only when neither identifier is reported. The name is four hex digits of the 16-bit
    // value at controller bytes 0–1, the 40-byte model number, four hex digits of the low 16 bits
    // of nsid and the 20-byte serial, with padding kept: 68 characters.
    if (body.empty()) {
        char head[5];
        std::snprintf(head, sizeof(head), "%04X", static_cast<unsigned>(wire::loadLittleEndian(controller.data(), 2)));
        char id[5];
        std::snprintf(id, sizeof(id), "%04X", static_cast<unsigned>(nsid & 0xFFFF));
        std::string name = head;
        name.append(controller.begin() + 24, controller.begin() + 64); // model number, 40
        name += id;
        name.append(controller.begin() + 4, controller.begin() + 24); // serial number, 20
        designator(0x03, 0x08, reinterpret_cast<const BYTE*>(name.data()), name.size());
    }
    // Byte 1 is the page code and bytes 2–3 hold the body length big-endian, not counting these 4
    // header bytes.
    const BYTE head[] = {0x00, deviceIdentificationPage, static_cast<BYTE>(body.size() >> 8),
                         static_cast<BYTE>(body.size())};
    // Made at its full size at once: GCC 12 takes a range insert behind a short vector for
    // an over-read.
    std::vector<BYTE> page(sizeof(head) + body.size());
    std::copy(std::begin(head), std::end(head), page.begin());
    std::copy(body.begin(), body.end(), page.begin() + sizeof(head));
    return page;
}

} // namespace

NvmeResult NvmeScsiTranslator::identify(DWORD cns, DWORD nsid, DeviceEffects& effects) const
{
    // The CNS value alone goes into CDW10, and the reply buffer is always 4096 bytes; callers
    // still check the returned size.
    NvmeCommand command;
    command.entry.dword0.opcode = wire::nvme::admin_opcode::identify;
    command.entry.namespaceId = nsid;
    command.entry.cdw10 = cns;
    command.dataInLength = identifyBytes;
    return controller_.execute(command, effects);
}

ScsiResult NvmeScsiTranslator::execute(const ScsiCommand& command, DeviceEffects& effects)
{
    if (command.cdb.empty()) {
        return illegalRequest(scsi_asc::invalidOperationCode);
    }
    switch (command.cdb[0]) {
    // Always succeeds with no data and consults no controller state.
    case scsi::opcode::testUnitReady:
        return ScsiResult{};
    case scsi::opcode::requestSense:
        return requestSense(command);
    case scsi::opcode::inquiry:
        return inquiry(command, effects);
    case scsi::opcode::readCapacity10:
    case scsi::opcode::serviceActionIn16:
        return capacity(command, effects);
    case scsi::opcode::securityProtocolIn:
    case scsi::opcode::securityProtocolOut:
        return security(command, effects);
    default:
        return illegalRequest(scsi_asc::invalidOperationCode);
    }
}

ScsiResult NvmeScsiTranslator::inquiry(const ScsiCommand& command, DeviceEffects& effects) const
{
    // Both structures are fetched before the CDB is looked at, so every INQUIRY costs two Identify
    // commands and fails with a hardware error if either fails.
    const NvmeResult controller = identify(0x01, 0, effects);
    const NvmeResult ns = identify(0x00, nsid_, effects);
    if (controller.completion.failed() || ns.completion.failed() || controller.data.size() < identifyBytes ||
        ns.data.size() < identifyBytes) {
        return ScsiResult::checkCondition(scsi::sense_key::hardwareError, 0x44, 0); // internal target failure
    }
    scsi::Inquiry cdb;
    // Only the device identification page is built here; a standard INQUIRY, another VPD page or a
    // CDB that readFrom cannot parse goes to the shared inquiry builder.
    if (wire::readFrom(cdb, command.cdb.data(), command.cdb.size()) && cdb.vitalProductData() &&
        cdb.pageCode == deviceIdentificationPage) {
        return dataIn(deviceIdentification(controller.data, ns.data, nsid_), cdb.allocationLength, command);
    }
    ScsiIdentity identity;
    identity.vendor = "NVMe";
    // Product comes from the model number (controller bytes 24–63), serial from bytes 4–23 and
    // revision from the firmware revision at bytes 64–71.
    identity.product = textAt(controller.data, 24, 40);
    const std::string revision = textAt(controller.data, 64, 8);
    // Keeps the last four characters after trimming, so "1.2.3ABC" gives "3ABC"; four or fewer are
    // kept whole.
    identity.revision = revision.size() > 4 ? revision.substr(revision.size() - 4) : revision;
    identity.serial = textAt(controller.data, 4, 20);
    return platform::sim::inquiry(command, identity);
}

ScsiResult NvmeScsiTranslator::capacity(const ScsiCommand& command, DeviceEffects& effects) const
{
    const NvmeResult ns = identify(0x00, nsid_, effects);
    if (ns.completion.failed() || ns.data.size() < identifyBytes) {
        return ScsiResult::checkCondition(scsi::sense_key::hardwareError, 0x44, 0);
    }
    // NSZE is read little-endian from byte 0; the block size exponent comes from byte 2 of the
    // descriptor FLBAS selects.
    const std::uint64_t blocks = wire::loadLittleEndian(ns.data.data(), 8);
    const BYTE format = ns.data[26] & 0xF;
    const BYTE shift = ns.data[128 + 4 * format + 2];
    // An empty namespace or an exponent outside 9..16 (512 to 65536-byte blocks) reads as no
    // medium. With NSZE 1000 and lbads 12, the answer is last LBA 999 and block length 4096.
    if (blocks == 0 || shift < 9 || shift > 16) {
        return ScsiResult::checkCondition(scsi::sense_key::notReady, 0x3A, 0); // medium not present
    }
    return readCapacity(command, blocks - 1, 1u << shift);
}

ScsiResult NvmeScsiTranslator::security(const ScsiCommand& command, DeviceEffects& effects) const
{
    scsi::SecurityProtocol cdb;
    if (!wire::readFrom(cdb, command.cdb.data(), command.cdb.size())) {
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    // Byte count is the transfer length, times 512 when INC_512 is set: 8 with INC_512 gives 4096.
    // It is computed in 64 bits so the product cannot wrap before the 32-bit check that CDW11
    // needs.
    const std::uint64_t length = std::uint64_t{cdb.transferLength.get()} * (cdb.inc512() ? 512 : 1);
    const bool out = cdb.operationCode == scsi::opcode::securityProtocolOut;
    if (length > 0xFFFFFFFF || (out && command.dataOut.size() < length)) {
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    NvmeCommand nvme;
    nvme.entry.dword0.opcode = out ? wire::nvme::admin_opcode::securitySend : wire::nvme::admin_opcode::securityReceive;
    nvme.entry.cdw10 = wire::nvme::security::protocol.of(cdb.securityProtocol) |
                       wire::nvme::security::protocolSpecific.of(cdb.securityProtocolSpecific);
    nvme.entry.cdw11 = static_cast<DWORD>(length);
    if (out) {
        // Security Send carries exactly length bytes and ignores any extra; Security Receive asks
        // for the smaller of length and the host's buffer.
        nvme.dataOut = command.dataOut.first(static_cast<std::size_t>(length));
    } else {
        nvme.dataInLength = std::min<std::size_t>(static_cast<std::size_t>(length), command.dataInLength);
    }
    NvmeResult result = controller_.execute(nvme, effects);
    if (result.completion.failed()) {
        // A generic Invalid Opcode maps to invalid operation code, so the host sees the command as
        // unsupported; every other failure maps to invalid field in CDB.
        const bool unsupported = result.completion.statusCodeType() == nvme_status::genericType &&
                                 result.completion.statusCode() == nvme_status::invalidOpcode;
        return illegalRequest(unsupported ? scsi_asc::invalidOperationCode : scsi_asc::invalidFieldInCdb);
    }
    ScsiResult answer;
    // Success carries the controller's data as is, with no sense.
    answer.data = std::move(result.data);
    return answer;
}

} // namespace platform::sim
