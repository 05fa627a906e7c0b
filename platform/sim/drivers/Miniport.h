// What the miniport requests of the simulated drivers share (IOCTL_SCSI_MINIPORT: an
// SRB_IO_CONTROL header, then the request its signature names), and the firmware requests
// of a storage miniport: signature "FIRMWARE" and a FIRMWARE_REQUEST_BLOCK. GET_INFO reads the controller's
// identify data and firmware slot log, DOWNLOAD is a Firmware Image Download, ACTIVATE a
// Firmware Commit with the reset the activation needs. A well-formed request succeeds as
// an IOCTL; its outcome is the FIRMWARE_STATUS_* the miniport leaves in ReturnCode.
#pragma once

#include <cstddef>

#include "platform/sim/devices/NvmeController.h"
#include "platform/sim/drivers/Driver.h"
#include "platform/win32/Scsi.h"

namespace platform::sim {

inline constexpr char MINIPORT_FIRMWARE_SIGNATURE[8] = {'F', 'I', 'R', 'M', 'W', 'A', 'R', 'E'};

// Whether an IOCTL_SCSI_MINIPORT request carries this signature.
bool hasSignature(const IoRequest& request, const char (&signature)[8]);

// The header as the port checks it before a miniport sees the request: ERROR_SUCCESS, or
// ERROR_INVALID_PARAMETER when the header or its Length do not fit the request.
DWORD readSrbHeader(const IoRequest& request, SRB_IO_CONTROL& header);

// Copies the request into the output as a buffered miniport request answers in place;
// false (ERROR_INSUFFICIENT_BUFFER for the caller) when the output cannot hold it.
bool echoRequest(IoRequest& request);

// A "FIRMWARE" request, from its SRB_IO_CONTROL header on.
DWORD miniportFirmware(IoRequest& request, NvmeController& controller);

// GET_INFO answers the head of its STORAGE_FIRMWARE_INFO and the slots that fit after it.
// The FIRMWARE_REQUEST_BLOCK at blockOffset and the function data it points to (offsets
// from the start of the request), carried out on the controller: the FIRMWARE_STATUS_*.
// The request has been echoed to the output, where GET_INFO writes its answer.
ULONG firmwareFunction(IoRequest& request, std::size_t blockOffset, NvmeController& controller);

} // namespace platform::sim
