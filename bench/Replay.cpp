/*
 * Turns a tool's recorded opens and controls into Call lists, stores them in a compact binary
 * file, and issues them again without the tool. callsOf and readRequestLog build Calls from a
 * machine's requests or from a log with one JSON object per line. writeCalls and readCalls
 * round-trip the binary form: the mark, an 8-byte count, then for each call its kind (1 byte),
 * handle (8), code (4), output size (4), result (1) and bytes returned (4), then path and input as
 * runs prefixed by a 4-byte length, all low byte first. Replay sizes two page-aligned buffers
 * once, in its constructor. Each run maps recorded handles to the ones its own opens return and
 * counts calls that end otherwise; verdictOf turns that outcome into a message.
 */
#include "bench/Replay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <unordered_map>

#include "platform/sim/core/Json.h"
#include "platform/win32/Scsi.h"
#include "platform/win32/Windows.h"

namespace marlux::bench {

namespace {

// Both replay buffers are rounded up to a multiple of this and aligned on it.
constexpr std::size_t pageSize = 4096;
// The newline belongs to the mark; readCalls rejects any file that does not begin with these exact
// bytes.
constexpr char formatMark[] = "marlux calls 1\n";

// Where a pass-through's data lies, for the two that carry a pointer to the caller's memory.
struct DirectData {
    // Offset of the DataBuffer pointer within the call's input bytes, where the replay writes its
    // own buffer's address.
    std::size_t pointerAt = 0;
    DWORD length = 0;
    bool toDevice = false;
};

// Only the ATA and SCSI direct pass-throughs qualify, and only when the input holds a whole
// structure; anything else yields nullopt and is replayed byte for byte. The input is copied into
// a local structure because the vector's bytes need not be aligned for it.
std::optional<DirectData> directData(const Call& call)
{
    if (call.code == IOCTL_ATA_PASS_THROUGH_DIRECT && call.input.size() >= sizeof(ATA_PASS_THROUGH_DIRECT)) {
        ATA_PASS_THROUGH_DIRECT block;
        std::memcpy(&block, call.input.data(), sizeof(block));
        return DirectData{offsetof(ATA_PASS_THROUGH_DIRECT, DataBuffer), block.DataTransferLength,
                          (block.AtaFlags & ATA_FLAGS_DATA_OUT) != 0};
    }
    if (call.code == IOCTL_SCSI_PASS_THROUGH_DIRECT && call.input.size() >= sizeof(SCSI_PASS_THROUGH_DIRECT)) {
        SCSI_PASS_THROUGH_DIRECT block;
        std::memcpy(&block, call.input.data(), sizeof(block));
        // The SCSI form gives the direction in DataIn, so data goes to the device only when that
        // field is SCSI_IOCTL_DATA_OUT.
        return DirectData{offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer), block.DataTransferLength,
                          block.DataIn == SCSI_IOCTL_DATA_OUT};
    }
    return std::nullopt;
}

// A recorded null pointer means the request has no data buffer, so there is nothing to swap.
// directData has already checked that the input covers the pointer field.
bool hasPointer(const Call& call, const DirectData& data)
{
    void* pointer = nullptr;
    std::memcpy(&pointer, call.input.data() + data.pointerAt, sizeof(pointer));
    return pointer != nullptr;
}

// Rounds up and writes the new size back to the caller, with one page at least, because
// aligned_alloc needs a size that is a multiple of the alignment: 0 becomes 4096 and 5000 becomes
// 8192. The memory is left as allocated, with none of its pages touched.
BYTE* pageAligned(std::size_t& size)
{
    size = std::max<std::size_t>((size + pageSize - 1) / pageSize * pageSize, pageSize);
    auto* const memory = static_cast<BYTE*>(std::aligned_alloc(pageSize, size));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

// The compact form: the mark, then each call as its fixed fields and two counted byte runs.
void put(std::string& out, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i) {
        // Low byte first, and only the requested width: 0x0102 written in 4 bytes gives 02 01 00
        // 00, and any higher bits are dropped.
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// Consumes a view from the front, in the field order writeCalls uses. A read that finds too few
// bytes fails and leaves both the value and the view untouched. Runs point into the viewed text,
// which must outlive them.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool number(std::uint64_t& value, std::size_t bytes)
    {
        if (text_.size() < bytes) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value |= std::uint64_t{static_cast<unsigned char>(text_[i])} << (8 * i);
        }
        text_.remove_prefix(bytes);
        return true;
    }
    bool run(std::string_view& bytes)
    {
        std::uint64_t size = 0;
        // A length larger than what remains fails here, so a cut-off file never reads past its
        // end.
        if (!number(size, 4) || size > text_.size()) {
            return false;
        }
        bytes = text_.substr(0, size);
        text_.remove_prefix(size);
        return true;
    }
    bool atEnd() const { return text_.empty(); }

private:
    std::string_view text_;
};

bool readFile(const std::string& path, std::string& text, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    // Read in binary mode, whole, so the compact form's bytes come through unchanged.
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

// Open requests always become calls. Device-tree requests are kept only when withDeviceTree is
// set; without it they fall through to the last test and are skipped along with every other kind.
// The handle is kept as an integer, only to pair controls with their open.
std::vector<Call> callsOf(const std::vector<platform::sim::Request>& requests, bool withDeviceTree)
{
    using platform::sim::Request;
    std::vector<Call> calls;
    for (const Request& request : requests) {
        Call::Kind kind = Call::Kind::Control;
        if (request.kind == Request::Kind::Open) {
            kind = Call::Kind::Open;
        } else if (request.kind == Request::Kind::DeviceTree && withDeviceTree) {
            kind = Call::Kind::DeviceTree;
        } else if (request.kind != Request::Kind::Control) {
            continue;
        }
        calls.push_back({kind, reinterpret_cast<std::uintptr_t>(request.handle), request.path, request.code,
                         request.input, request.outputBytes, request.result != FALSE, request.bytesReturned});
    }
    return calls;
}

bool readRequestLog(const std::string& path, std::vector<Call>& calls, std::string& error)
{
    std::string text;
    if (!readFile(path, text, error)) {
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    // Each line must be one JSON object. The first line that does not parse, or lacks a field read
    // without a default, ends the read with its message. Calls read from earlier lines stay
    // appended, since the vector is never cleared.
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        try {
            const auto document = platform::sim::JsonDocument::parse(line, path + ":" + std::to_string(number));
            const platform::sim::JsonReader request = document.root();
            const std::string kind = request.text("kind", "");
            // Lines of any other kind, and lines without a kind (read as an empty text), are
            // skipped.
            if (kind != "open" && kind != "control") {
                continue;
            }
            // A missing code, output size or bytes returned reads as UINT32_MAX, and a missing
            // result reads as false.
            calls.push_back({kind == "open" ? Call::Kind::Open : Call::Kind::Control, request.number("handle"),
                             request.text("path"), static_cast<DWORD>(request.number("code", UINT32_MAX)),
                             request.hex("input"), static_cast<DWORD>(request.number("outputBytes", UINT32_MAX)),
                             request.boolean("result", false),
                             static_cast<DWORD>(request.number("bytesReturned", UINT32_MAX))});
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
    }
    return true;
}

bool writeCalls(const std::string& path, const std::vector<Call>& calls, std::string& error)
{
    // The whole file is built in memory and written with one call, truncating any earlier file.
    std::string out = formatMark;
    put(out, calls.size(), 8);
    for (const Call& call : calls) {
        // The kind is stored as its enum value: Open 0, Control 1, DeviceTree 2. readCalls rejects
        // anything above 2.
        put(out, static_cast<std::uint8_t>(call.kind), 1);
        put(out, call.handle, 8);
        put(out, call.code, 4);
        put(out, call.outputBytes, 4);
        put(out, call.result ? 1 : 0, 1);
        put(out, call.bytesReturned, 4);
        put(out, call.path.size(), 4);
        out += call.path;
        put(out, call.input.size(), 4);
        out.append(call.input.begin(), call.input.end());
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(out.data(), static_cast<std::streamsize>(out.size())) || !file.flush()) {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

bool readCalls(const std::string& path, std::vector<Call>& calls, std::string& error)
{
    std::string text;
    if (!readFile(path, text, error)) {
        return false;
    }
    const std::string_view mark = formatMark;
    // The min keeps substr in range for a file shorter than the mark. The compare below then
    // fails, and so does such a file.
    Reader reader(std::string_view(text).substr(std::min(mark.size(), text.size())));
    std::uint64_t count = 0;
    if (text.compare(0, mark.size(), mark) != 0 || !reader.number(count, 8)) {
        error = path + ": not a list of calls";
        return false;
    }
    // Cleared only once the header checks out. A call that is cut short later leaves the calls
    // read before it in the vector.
    calls.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t kind = 0;
        std::uint64_t code = 0;
        std::uint64_t outputBytes = 0;
        std::uint64_t result = 0;
        std::uint64_t bytesReturned = 0;
        std::string_view callPath;
        std::string_view input;
        Call call;
        // Read in exactly the order writeCalls wrote them; the first field that is missing or
        // invalid rejects the whole file.
        if (!reader.number(kind, 1) || kind > 2 || !reader.number(call.handle, 8) || !reader.number(code, 4) ||
            !reader.number(outputBytes, 4) || !reader.number(result, 1) || !reader.number(bytesReturned, 4) ||
            !reader.run(callPath) || !reader.run(input)) {
            error = path + ": call " + std::to_string(i) + " is cut short or malformed";
            return false;
        }
        call.kind = static_cast<Call::Kind>(kind);
        call.code = static_cast<DWORD>(code);
        call.outputBytes = static_cast<DWORD>(outputBytes);
        call.result = result != 0;
        call.bytesReturned = static_cast<DWORD>(bytesReturned);
        call.path = callPath;
        call.input.assign(input.begin(), input.end());
        calls.push_back(std::move(call));
    }
    // Any bytes left after the counted calls mean the count and the content disagree.
    if (!reader.atEnd()) {
        error = path + ": bytes after the last call";
        return false;
    }
    return true;
}

std::size_t controlCount(const std::vector<Call>& calls)
{
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [](const Call& call) { return call.kind == Call::Kind::Control; }));
}

// One buffer serves as both input and output of every control, so it must hold the largest of
// either. For example, inputs up to 80 bytes and outputs up to 512 give 512, which pageAligned
// then raises to 4096. calls_ is kept by reference, so the vector must outlive this object.
Replay::Replay(const std::vector<Call>& calls) : calls_(calls), controls_(controlCount(calls))
{
    for (const Call& call : calls) {
        bufferSize_ = std::max({bufferSize_, call.input.size(), std::size_t{call.outputBytes}});
        if (const auto data = directData(call)) {
            dataSize_ = std::max<std::size_t>(dataSize_, data->length);
        }
    }
    // Both sizes are rounded up here in place. With no direct pass-throughs, dataSize_ is 0 and
    // still gets one page.
    buffer_ = pageAligned(bufferSize_);
    data_ = pageAligned(dataSize_);
}

Replay::~Replay()
{
    // free matches aligned_alloc.
    std::free(buffer_);
    std::free(data_);
}

ReplayOutcome Replay::run()
{
    ReplayOutcome outcome;
    // Fresh on every run: recorded handles map to the handles this run's opens returned.
    std::unordered_map<std::uint64_t, HANDLE> handles;
    handles.reserve(calls_.size());
    for (const Call& call : calls_) {
        if (call.kind == Call::Kind::DeviceTree) {
            continue;
        }
        if (call.kind == Call::Kind::Open) {
            // For an open, the recorded code is the desired access.
            const HANDLE handle = CreateFileA(call.path.c_str(), call.code, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
            if ((handle != INVALID_HANDLE_VALUE) != call.result) {
                ++outcome.disagreements;
            }
            // A failed open is not mapped, so its controls are skipped below and never counted in
            // controls. The verdict then reports the shortfall.
            if (handle != INVALID_HANDLE_VALUE) {
                handles[call.handle] = handle;
            }
            continue;
        }
        const auto handle = handles.find(call.handle);
        if (handle == handles.end()) {
            continue; // not issued: the verdict counts it
        }
        // The input is copied in before every control, overwriting whatever output the previous
        // control left in the shared buffer.
        std::copy(call.input.begin(), call.input.end(), buffer_);
        if (const auto data = directData(call); data && hasPointer(call, *data)) {
            if (data->toDevice && data->length != 0) {
                // The data lay in the tool's memory and is not in the log.
                outcome.problem = "a pass-through sends data from the tool's memory, which the log does not hold";
                break;
            }
            BYTE* const own = data_;
            // Only the copy in buffer_ is changed; the recorded input keeps the tool's pointer.
            // Data coming from the device lands in data_ and is not compared.
            std::memcpy(buffer_ + data->pointerAt, &own, sizeof(own));
        }
        DWORD returned = 0;
        // An empty input or a zero output size passes a null buffer, with a length of zero.
        const BOOL result = DeviceIoControl(
            handle->second, call.code, call.input.empty() ? nullptr : buffer_, static_cast<DWORD>(call.input.size()),
            call.outputBytes == 0 ? nullptr : buffer_, call.outputBytes, &returned, nullptr);
        // Counted only when issued, so skipped controls and a break leave this below the tool's
        // count.
        ++outcome.controls;
        if (!endedAsRecorded(call, result, returned)) {
            ++outcome.disagreements;
        }
    }
    // Every handle is closed, also after the loop stopped early because of a problem.
    for (const auto& [recorded, handle] : handles) {
        CloseHandle(handle);
    }
    return outcome;
}

std::string Replay::verdict(const ReplayOutcome& outcome) const
{
    // controls_ was counted once in the constructor, from the same calls.
    return verdictOf(controls_, outcome);
}

bool endedAsRecorded(const Call& call, BOOL result, DWORD bytesReturned)
{
    // Both must match: success or failure, and the bytes returned.
    return (result != FALSE) == call.result && bytesReturned == call.bytesReturned;
}

// Checked in order: a problem first, then a count that differs (for example, "the replay issued 40
// of the tool's 42 controls"), then disagreements. An empty string means the replay did the tool's
// work.
std::string verdictOf(std::size_t toolControls, const ReplayOutcome& outcome)
{
    if (!outcome.problem.empty()) {
        return outcome.problem;
    }
    if (outcome.controls != toolControls) {
        return "the replay issued " + std::to_string(outcome.controls) + " of the tool's " +
               std::to_string(toolControls) + " controls";
    }
    if (outcome.disagreements != 0) {
        return std::to_string(outcome.disagreements) + " of the replay's calls ended otherwise than the tool's";
    }
    return {};
}

} // namespace marlux::bench
