// Answers every simulated SCSI target gives alike, whether it is a SCSI drive itself or a
// translation layer in front of an ATA drive: INQUIRY data and vital product data pages,
// READ CAPACITY, REQUEST SENSE, and the two formats of sense data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/devices/ScsiDevice.h"
#include "wire/Layout.h"

namespace platform::sim {

// What a target tells of itself in INQUIRY data.
struct ScsiIdentity {
    std::string vendor;   // 8 characters
    std::string product;  // 16 characters
    std::string revision; // the first 4 characters are reported
    std::string serial;
    std::uint64_t worldWideName = 0; // NAA 5; 0: none
};

// The CDB as a layout, when it is long enough for it.
template <typename Layout>
bool cdbAs(const ScsiCommand& command, Layout& layout)
{
    return wire::readFrom(layout, command.cdb.data(), command.cdb.size());
}

// CHECK CONDITION, ILLEGAL REQUEST with this additional sense code.
ScsiResult illegalRequest(BYTE additionalSenseCode);
// Data in: at most what the CDB allocates and the host takes.
ScsiResult dataIn(std::vector<BYTE> data, std::size_t allocation, const ScsiCommand& command);

// INQUIRY: standard data, or the pages 00h, 80h and 83h (and extra pages the target adds).
ScsiResult inquiry(const ScsiCommand& command, const ScsiIdentity& identity,
                   const std::vector<std::vector<BYTE>>& extraPages = {});
// READ CAPACITY (10) and (16) of a medium.
ScsiResult readCapacity(const ScsiCommand& command, std::uint64_t lastBlock, std::uint32_t blockLength);
// REQUEST SENSE: NO SENSE in the format the CDB asks (DESC).
ScsiResult requestSense(const ScsiCommand& command);

// Sense data in the other format: fixed from descriptor (key, codes, and the registers of an
// ATA Status Return descriptor in INFORMATION and COMMAND-SPECIFIC INFORMATION as a
// translation layer puts them), descriptor from fixed (key and codes). Other sense data
// is returned as it is.
std::vector<BYTE> fixedFormatSense(const std::vector<BYTE>& sense);
std::vector<BYTE> descriptorFormatSense(const std::vector<BYTE>& sense);

} // namespace platform::sim
