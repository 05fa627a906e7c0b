#pragma once

#include <cstdint>
#include <string>

namespace qvk::core {

// The code space a status's code belongs to: one per layer that builds its own
// outcomes. The numbers are part of the contract (they reach XML responses and the
// tool's output); Status keeps the category as a plain 32-bit number.
enum class StatusCategory : int32_t {
    core = 0,                   // core library, command paths, identifiers
    systemError = 1,            // code: the operating system's error number
    csmiReturnCode = 2,         // code: the CSMI driver's return code
    nvmeDriverReturnCode = 3,   // code: the maker's NVMe driver's return code
    raidDriverReturnCode = 4,   // code: the maker's RAID driver's return code
    smartDriverError = 5,       // code: the SMART driver's error byte
    lsiLibrary = 6,             // code: the LSI adapter library's return value
    scsiStatus = 7,             // code: the SCSI status byte
    feature = 10,               // device features, jobs, firmware update, the tool
    jobInterface = 11,          // the XML job interface
    storageProtocolStatus = 13, // code: a storage protocol command's return status
    tcgSecurity = 14,           // TCG storage security
    nvmeCommandSpecific = 22,   // NVMe completion, status code type 1
    nvmeGeneric = 23,           // NVMe completion, status code type 0
    nvmeMedia = 24,             // NVMe completion, status code type 2
    nvmePath = 25,              // NVMe completion, status code type 3
    nvdimmDsmStatus = 26,       // an NVDIMM pass-through's device-specific-method status
    fmiMailbox = 27,            // NVDIMM firmware-interface mailbox status
};

constexpr int32_t categoryNumber(StatusCategory category) noexcept
{
    return static_cast<int32_t>(category);
}

// The outcome of an operation: a code within a category (the code space of one
// layer) and a human-readable message. Two statuses are the same outcome when
// code and category match; the message never takes part in a comparison.
//
// A returned status must be looked at. Where dropping one is right (an outcome
// that by design changes nothing the caller does), say so with `ignore()` and a
// comment.
class [[nodiscard]] Status {
public:
    // Success: category 0, code 0, "Completed successfully.".
    Status();
    // Category 0.
    Status(int32_t code, std::string message);
    Status(int32_t category, int32_t code, std::string message);
    Status(StatusCategory category, int32_t code, std::string message);

    Status(const Status& other) = default;
    Status& operator=(const Status& other) = default;
    // A moved-from status keeps its code and category; only the message moves.
    Status(Status&& other) noexcept;
    Status& operator=(Status&& other) noexcept;
    ~Status() = default;

    int32_t code() const noexcept { return code_; }
    int32_t category() const noexcept { return category_; }
    const std::string& message() const noexcept { return message_; }

    void set(int32_t category, int32_t code, std::string message);
    void set(StatusCategory category, int32_t code, std::string message);
    void setMessage(std::string message);

    // "Category: <n>\nCode: <n>\nMessage: <text>", no trailing line feed.
    std::string toString() const;

    // The one way to drop a status on purpose.
    void ignore() const noexcept {}

    friend bool operator==(const Status& a, const Status& b) noexcept
    {
        return a.code_ == b.code_ && a.category_ == b.category_;
    }
    friend bool operator!=(const Status& a, const Status& b) noexcept { return !(a == b); }

private:
    int32_t code_;
    std::string message_;
    int32_t category_;
};

} // namespace qvk::core
