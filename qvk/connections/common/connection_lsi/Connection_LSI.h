#pragma once

#include <cstdint>
#include <memory>

#include "qvk/connections/common/connection_dll/Connection_DLL.h"
#include "qvk/core/Connection.h"
#include "qvk/core/Prototype.h"
#include "qvk/core/Status.h"
#include "wire/lsi/AdapterLibrary.h"

namespace qvk::connections::common::lsi {

namespace status {
// Category 0, code 28.
core::Status failedToLoadFunction();
// The library's failure code (category 6). The LSI paths have always worded it in three
// ways, which logs and callers match: "LSI failure reported." (the connection, ata::lsi),
// "LSI failured reported." (scsi::lsi) and "LSI failure reported" (nvme::lsi).
core::Status lsiFailureReported(std::int32_t code);
core::Status lsiFailuredReported(std::int32_t code);
core::Status lsiFailureReportedUnstopped(std::int32_t code);
} // namespace status

// What a path takes as the library's answer when it has no entry to call.
inline constexpr std::int32_t noEntryReturn = 28;

// The LSI adapter library's command entry, bound from a library connection and proven
// with one initialisation call. The command paths on it call the entry themselves. Clones
// share the library connection: closing any of them unloads the library for all, so the
// entry is handed out only while the library is loaded.
class Connection : public core::Cloned<Connection, core::Connection> {
public:
    explicit Connection(std::shared_ptr<dll::Connection> library);
    // Closes the connection (unloading the library for every holder).
    ~Connection() override;

    // Loads the library, binds the first entry it exports and initialises it. An entry
    // that answers the initialisation with a failure stays bound (category 6 returned).
    core::Status open() override;
    // Unloads the library when open; the entry stays bound but is no longer handed out.
    core::Status close() override;
    // The library is loaded and an entry is bound.
    bool isOpen() const override;
    using core::Connection::copyFrom;
    // Nothing of its own to copy. A clone is a connection on the same library connection,
    // without an entry until its own open.
    virtual void copyFrom(const Connection& other);

    // The bound entry while the connection is open; null otherwise, so an entry kept past
    // the library's unload is never called.
    wire::lsi::Entry entry() const;
    std::shared_ptr<dll::Connection> getLibrary() const;

private:
    std::shared_ptr<dll::Connection> library;
    core::NotCopied<wire::lsi::Entry> boundEntry;
};

// Calls the entry of an open LSI connection with a command block: the entry's return, or
// noEntryReturn when the connection is no open LSI connection.
std::int32_t callEntry(const std::shared_ptr<core::Connection>& connection, wire::lsi::CommandBlock& block);

} // namespace qvk::connections::common::lsi
