/*
 * Binds an opened LSI library to one exported entry point and reports its failures as Status
 * values. open opens the library connection, binds the first name in entryNames that the library
 * exports, and calls it once with a zero-filled buffer of initBufferSize bytes; a nonzero return
 * becomes an LSI-category Status. isOpen needs the library, its open state and a bound entry, and
 * entry() hands the entry out only while isOpen holds. callEntry lets code holding a generic
 * connection call the entry, returning noEntryReturn when there is none.
 */
#include "qvk/connections/common/connection_lsi/Connection_LSI.h"

#include <utility>
#include <vector>

#include "qvk/core/Logging.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::connections::common::lsi {

namespace status {

core::Status failedToLoadFunction()
{
    return core::Status(28, "Failed to load function from the dll.");
}

core::Status lsiFailureReported(std::int32_t code)
{
    return core::Status(core::StatusCategory::lsiLibrary, code, "LSI failure reported.");
}

core::Status lsiFailuredReported(std::int32_t code)
{
    return core::Status(core::StatusCategory::lsiLibrary, code, "LSI failured reported.");
}

core::Status lsiFailureReportedUnstopped(std::int32_t code)
{
    return core::Status(core::StatusCategory::lsiLibrary, code, "LSI failure reported");
}

} // namespace status

Connection::Connection(std::shared_ptr<dll::Connection> library) : library(std::move(library)) {}

Connection::~Connection()
{
    // The entry is cleared only when close reports success.
    if (close() == core::status::completedSuccessfully()) {
        boundEntry = nullptr;
    }
}

core::Status Connection::open()
{
    QVK_SCOPE_TRACE();
    // A second open succeeds at once without reloading or calling the entry again.
    if (isOpen()) {
        QVK_LOG_DEBUG << "Connection already opened for " << library->getPath();
        return core::status::completedSuccessfully();
    }
    if (!library) {
        QVK_LOG_ERROR << "Failed to open LSI Connection: no library connection";
        return core::status::noMatchingConnection();
    }
    const core::Status opened = library->open();
    if (opened != core::status::completedSuccessfully()) {
        QVK_LOG_ERROR << "Failed to open LSI Connection: " << opened.toString();
        return opened;
    }
    // Cleared before the search so that a failed search leaves isOpen false.
    boundEntry = nullptr;
    // The order of entryNames decides which export is bound; the loop stops at the first one the
    // library has.
    for (const char* name : wire::lsi::entryNames) {
        QVK_LOG_DEBUG << "Attempting to load method " << name;
        if (void* address = library->loadFunction(name)) {
            boundEntry = reinterpret_cast<wire::lsi::Entry>(address);
            break;
        }
    }
    if (boundEntry == nullptr) {
        QVK_LOG_ERROR << "Failed to load a ProcessLibCommand";
        return status::failedToLoadFunction();
    }
    // The vector lives until open returns, so the address handed to the entry stays valid
    // throughout the call.
    std::vector<std::uint8_t> buffer(wire::lsi::initBufferSize, 0);
    wire::lsi::CommandBlock block;
    block.dataSize = wire::lsi::initBufferSize;
    block.dataAddress = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::int32_t result = boundEntry.value(&block);
    if (result != 0) {
        return status::lsiFailureReported(result);
    }
    QVK_LOG_INFO << "Loaded ProcessLibCommand";
    return core::status::completedSuccessfully();
}

core::Status Connection::close()
{
    if (isOpen()) {
        // Closing goes to the library only while isOpen holds; otherwise nothing is done and
        // success is returned.
        return library->close();
    }
    QVK_LOG_DEBUG << "Connection already closed for " << (library ? library->getPath() : std::string());
    return core::status::completedSuccessfully();
}

bool Connection::isOpen() const
{
    return library && library->isOpen() && boundEntry != nullptr;
}

// Does nothing: a copy keeps its own library and bound entry.
void Connection::copyFrom(const Connection&) {}

wire::lsi::Entry Connection::entry() const
{
    return isOpen() ? boundEntry.value : nullptr;
}

std::shared_ptr<dll::Connection> Connection::getLibrary() const
{
    return library;
}

std::int32_t callEntry(const std::shared_ptr<core::Connection>& connection, wire::lsi::CommandBlock& block)
{
    const auto* lsi = dynamic_cast<const Connection*>(connection.get());
    const wire::lsi::Entry entry = lsi == nullptr ? nullptr : lsi->entry();
    // A connection that is not this class, or not open, gives noEntryReturn without touching the
    // block.
    return entry == nullptr ? noEntryReturn : entry(&block);
}

} // namespace qvk::connections::common::lsi
