/*
 * Builds the response bytes that SCSI targets share: standard INQUIRY data and vital product data
 * pages, READ CAPACITY (10) and (16) data, REQUEST SENSE data, and conversions between fixed and
 * descriptor sense. Each reply is built at its full size and then passed to dataIn, which cuts it
 * to the CDB's allocation length and to what the host takes. CDBs are read through cdbAs, and one
 * too short for its layout gets ILLEGAL REQUEST with INVALID FIELD IN CDB. Extra pages a target
 * adds are whole pages whose byte 1 is their page code.
 */
#include "platform/sim/devices/ScsiResponses.h"

#include <algorithm>

#include "wire/Endian.h"
#include "wire/Layout.h"
#include "wire/scsi/Cdb.h"
#include "wire/scsi/Sense.h"

namespace platform::sim {

namespace {

namespace scsi = wire::scsi;

// Writes exactly size bytes at offset, padding with spaces past the end of text and dropping
// characters beyond size; out must already hold offset + size bytes. For example, vendor "ACME" in
// 8 bytes becomes "ACME" and four spaces.
void putText(std::vector<BYTE>& out, std::size_t offset, const std::string& text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        out[offset + i] = static_cast<BYTE>(i < text.size() ? text[i] : ' ');
    }
}

// Prefixes the body with a four-byte page header: zero, the page code, then the body length
// big-endian in bytes 2 and 3. A 3-byte body under code 00h starts 00 00 00 03.
std::vector<BYTE> page(BYTE code, const std::vector<BYTE>& body)
{
    const BYTE head[] = {0x00, code, static_cast<BYTE>(body.size() >> 8), static_cast<BYTE>(body.size())};
    // Made at its full size at once: GCC 12 takes a range insert behind a short vector for
    // an over-read.
    std::vector<BYTE> out(sizeof(head) + body.size());
    std::copy(std::begin(head), std::end(head), out.begin());
    std::copy(body.begin(), body.end(), out.begin() + sizeof(head));
    return out;
}

// The NAA designator appears only when a world wide name is set; the T10 vendor ID designator is
// always present, holding vendor (8), product (16) and the whole serial. For example, serial "S1"
// gives a 26-byte identifier.
std::vector<BYTE> deviceIdentification(const ScsiIdentity& identity)
{
    std::vector<BYTE> body;
    if (identity.worldWideName != 0) {
        body.insert(body.end(), {0x01, 0x03, 0x00, 0x08}); // binary, logical unit, NAA
        BYTE naa[8];
        wire::storeBigEndian(naa, 8, identity.worldWideName);
        body.insert(body.end(), naa, naa + 8);
    }
    std::vector<BYTE> vendorId(24 + identity.serial.size());
    putText(vendorId, 0, identity.vendor, 8);
    putText(vendorId, 8, identity.product, 16);
    putText(vendorId, 24, identity.serial, identity.serial.size());
    body.insert(body.end(), {0x02, 0x01, 0x00, static_cast<BYTE>(vendorId.size())}); // ASCII, T10 vendor ID
    body.insert(body.end(), vendorId.begin(), vendorId.end());
    return page(0x83, body);
}

} // namespace

// Sense key ILLEGAL REQUEST with qualifier zero.
ScsiResult illegalRequest(BYTE additionalSenseCode)
{
    return ScsiResult::checkCondition(scsi::sense_key::illegalRequest, additionalSenseCode, 0);
}

// Only shortens, never pads. For example, a 36-byte INQUIRY reply with allocation 255 and a host
// taking 96 stays 36 bytes, and with allocation 5 it becomes 5; a zero allocation gives no data.
ScsiResult dataIn(std::vector<BYTE> data, std::size_t allocation, const ScsiCommand& command)
{
    data.resize(std::min({data.size(), allocation, command.dataInLength}));
    ScsiResult result;
    result.data = std::move(data);
    return result;
}

ScsiResult inquiry(const ScsiCommand& command, const ScsiIdentity& identity,
                   const std::vector<std::vector<BYTE>>& extraPages)
{
    scsi::Inquiry cdb;
    // With EVPD clear, only page code zero is accepted.
    if (!cdbAs(command, cdb) || (!cdb.vitalProductData() && cdb.pageCode != 0)) {
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    std::vector<BYTE> out;
    if (!cdb.vitalProductData()) {
        // Standard INQUIRY data is 36 bytes, and byte 4 counts the 31 bytes after it.
        out.assign(36, 0);
        out[2] = 0x06; // SPC-4
        out[3] = 0x02; // response data format
        out[4] = static_cast<BYTE>(out.size() - 5);
        putText(out, 8, identity.vendor, 8);
        putText(out, 16, identity.product, 16);
        putText(out, 32, identity.revision, 4);
    } else if (cdb.pageCode == 0x00) {
        // The supported-pages list holds the three built-in codes and byte 1 of each extra page,
        // in ascending order; each extra page must therefore have at least two bytes.
        std::vector<BYTE> codes{0x00, 0x80, 0x83};
        for (const auto& extra : extraPages) {
            codes.push_back(extra[1]);
        }
        std::sort(codes.begin(), codes.end());
        out = page(0x00, codes);
    } else if (cdb.pageCode == 0x80) {
        // The unit serial number page carries the serial at its own length, unpadded.
        std::vector<BYTE> serial(identity.serial.size());
        putText(serial, 0, identity.serial, serial.size());
        out = page(0x80, serial);
    } else if (cdb.pageCode == 0x83) {
        out = deviceIdentification(identity);
    } else {
        // Any other code is looked up among the extra pages by byte 1, and the first match is
        // returned whole.
        const auto extra = std::find_if(extraPages.begin(), extraPages.end(),
                                        [&cdb](const auto& candidate) { return candidate[1] == cdb.pageCode; });
        if (extra == extraPages.end()) {
            return illegalRequest(scsi_asc::invalidFieldInCdb);
        }
        out = *extra;
    }
    return dataIn(std::move(out), cdb.allocationLength, command);
}

ScsiResult readCapacity(const ScsiCommand& command, std::uint64_t lastBlock, std::uint32_t blockLength)
{
    // The first CDB byte picks the command, so the caller must pass a non-empty CDB; anything
    // other than READ CAPACITY (10) is read as the (16) form.
    if (command.cdb[0] == scsi::opcode::readCapacity10) {
        scsi::ReadCapacity10 cdb;
        if (!cdbAs(command, cdb)) {
            return illegalRequest(scsi_asc::invalidFieldInCdb);
        }
        constexpr std::size_t size = 8;
        std::vector<BYTE> out(size);
        // A medium with more blocks than 32 bits can count reports FFFFFFFFh, which directs the
        // host to READ CAPACITY (16).
        wire::storeBigEndian(out.data(), 4, std::min<std::uint64_t>(lastBlock, 0xFFFFFFFF));
        wire::storeBigEndian(out.data() + 4, 4, blockLength);
        // The (10) form has no allocation length, so the reply's own 8 bytes serve as the limit.
        return dataIn(std::move(out), size, command);
    }
    scsi::ReadCapacity16 cdb;
    if (!cdbAs(command, cdb)) {
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    // The service action lives in the low five bits of byte 1; other service actions under this
    // opcode are refused as an invalid operation code.
    if ((cdb.serviceAction & 0x1F) != scsi::ReadCapacity16::readCapacityServiceAction) {
        return illegalRequest(scsi_asc::invalidOperationCode);
    }
    // 32 bytes of parameter data, with everything past the block length left zero.
    std::vector<BYTE> out(32);
    wire::storeBigEndian(out.data(), 8, lastBlock);
    wire::storeBigEndian(out.data() + 8, 4, blockLength);
    return dataIn(std::move(out), cdb.allocationLength, command);
}

ScsiResult requestSense(const ScsiCommand& command)
{
    scsi::RequestSense cdb;
    if (!cdbAs(command, cdb)) {
        return illegalRequest(scsi_asc::invalidFieldInCdb);
    }
    std::vector<BYTE> out;
    // The DESC bit, bit 0 of byte 1, chooses descriptor-format sense.
    if ((cdb.flags & 0x01) != 0) {
        scsi::DescriptorSense sense;
        sense.byte0 = scsi::response_code::descriptorCurrent;
        out.assign(wire::bytesOf(sense), wire::bytesOf(sense) + sizeof(sense));
    } else {
        scsi::FixedSense sense;
        sense.byte0 = scsi::response_code::fixedCurrent;
        sense.additionalLength = sizeof(sense) - 8;
        out.assign(wire::bytesOf(sense), wire::bytesOf(sense) + sizeof(sense));
    }
    return dataIn(std::move(out), cdb.allocationLength, command);
}

// Input too short for a descriptor header, or already in fixed format, comes back unchanged; a
// current response code stays current and any other becomes deferred.
std::vector<BYTE> fixedFormatSense(const std::vector<BYTE>& sense)
{
    scsi::DescriptorSense header;
    if (!wire::readFrom(header, sense.data(), sense.size()) || !scsi::isDescriptorFormat(header.byte0)) {
        return sense;
    }
    scsi::FixedSense fixed;
    fixed.byte0 = header.responseCode() == scsi::response_code::descriptorCurrent ? scsi::response_code::fixedCurrent
                                                                                  : scsi::response_code::fixedDeferred;
    fixed.byte2 = header.senseKey();
    fixed.additionalLength = sizeof(fixed) - 8;
    fixed.additionalSenseCode = header.additionalSenseCode;
    fixed.additionalSenseCodeQualifier = header.additionalSenseCodeQualifier;
    scsi::AtaStatusReturnDescriptor registers;
    // The ATA Status Return descriptor is read right after the header and used only when it is
    // long enough and valid().
    if (wire::readFrom(registers, sense.data() + sizeof(header), sense.size() - sizeof(header)) && registers.valid()) {
        // INFORMATION takes ERROR, STATUS, DEVICE and COUNT in that order; for example 04h, 51h,
        // 40h, 00h give 04514000h.
        BYTE information[4] = {registers.error, registers.status, registers.device, registers.sectorCount};
        fixed.information = static_cast<std::uint32_t>(wire::loadBigEndian(information, 4));
        const bool countUpper = registers.previousSectorCount != 0;
        const bool lbaUpper =
            registers.previousLbaLow != 0 || registers.previousLbaMid != 0 || registers.previousLbaHigh != 0;
        // Byte 0 sets bit 7 for EXTEND, bit 6 when the upper count is nonzero and bit 5 when any
        // upper LBA byte is nonzero; the LBA low, mid and high bytes follow. For example, EXTEND
        // set with only previousLbaMid nonzero gives A0h.
        BYTE specific[4] = {
            static_cast<BYTE>((registers.extend() ? 0x80 : 0) | (countUpper ? 0x40 : 0) | (lbaUpper ? 0x20 : 0)),
            registers.lbaLow, registers.lbaMid, registers.lbaHigh};
        fixed.commandSpecificInformation = static_cast<std::uint32_t>(wire::loadBigEndian(specific, 4));
    }
    return std::vector<BYTE>(wire::bytesOf(fixed), wire::bytesOf(fixed) + sizeof(fixed));
}

// The reverse carries only the response code kind, the sense key and the two codes; INFORMATION
// and COMMAND-SPECIFIC INFORMATION are dropped.
std::vector<BYTE> descriptorFormatSense(const std::vector<BYTE>& sense)
{
    scsi::FixedSense fixed;
    if (!wire::readFrom(fixed, sense.data(), sense.size()) || scsi::isDescriptorFormat(fixed.byte0)) {
        return sense;
    }
    scsi::DescriptorSense header;
    header.byte0 = fixed.responseCode() == scsi::response_code::fixedCurrent ? scsi::response_code::descriptorCurrent
                                                                             : scsi::response_code::descriptorDeferred;
    header.byte1 = fixed.senseKey();
    header.additionalSenseCode = fixed.additionalSenseCode;
    header.additionalSenseCodeQualifier = fixed.additionalSenseCodeQualifier;
    return std::vector<BYTE>(wire::bytesOf(header), wire::bytesOf(header) + sizeof(header));
}

} // namespace platform::sim
