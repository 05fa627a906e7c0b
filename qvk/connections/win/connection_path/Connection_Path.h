#pragma once

#include <memory>
#include <string>

#include "platform/win32/Types.h"
#include "qvk/core/Connection.h"
#include "qvk/core/Prototype.h"
#include "qvk/core/Status.h"

namespace qvk::connections::path {

// An open handle on one device path (a physical drive, a SCSI port, an NVDIMM). The
// command paths built on it send their driver requests on its handle; several paths
// share one connection, which closes its handle with its last holder.
class Connection : public core::Prototype<Connection, core::Connection> {
public:
    // Stores the path; nothing is opened.
    explicit Connection(std::string path);
    ~Connection() override;

    // CreateFileA for reading and writing, shared, with FILE_FLAG_OVERLAPPED; an open
    // connection stays as it is. A failure is the system's error (category 1).
    core::Status open() override;
    // Always code 0, also when nothing was open.
    core::Status close() override;
    bool isOpen() const override;
    // From the disk's layout: code 2 when an entry is a partition, code 3 when none is,
    // code 9 when neither layout request answers or the answer cannot be read whole.
    core::Status isPartitioned() override;
    // clone: a new, closed connection on the same path; copyFrom takes the other's path,
    // not its handle.

    std::string getPath() const;
    // Null while closed. The paths pass it to DeviceIoControl (through
    // synchronousDeviceIoControl) and never open or close it themselves.
    HANDLE getHandle() const;

private:
    core::NotCopied<HANDLE> handle;
    std::string path;
};

// DeviceIoControl that returns only when the driver is done with the buffers. The handles
// of this connection are opened for overlapped I/O, so the request carries an OVERLAPPED
// with an event of its own, made and closed per call; when the driver reports it pending,
// this waits for that event, so other requests in progress on the handle do not end the
// wait. The result and the last error are those of the completed request (or of the event
// that could not be made); the driver's own time-out (in the packet) bounds the wait.
BOOL synchronousDeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned);

} // namespace qvk::connections::path
