#pragma once

#include <cstdint>
#include <string>

namespace qvk::core {

// The outcome of an operation: a code within a category (the code space of one
// layer) and a human-readable message. Two statuses are the same outcome when
// code and category match; the message never takes part in a comparison.
class Status {
public:
    // Success: category 0, code 0, "Completed successfully.".
    Status();
    // Category 0.
    Status(int32_t code, std::string message);
    Status(int32_t category, int32_t code, std::string message);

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
    void setMessage(std::string message);

    // "Category: <n>\nCode: <n>\nMessage: <text>", no trailing line feed.
    std::string toString() const;

    friend bool operator==(const Status& a, const Status& b) noexcept {
        return a.code_ == b.code_ && a.category_ == b.category_;
    }
    friend bool operator!=(const Status& a, const Status& b) noexcept { return !(a == b); }

private:
    int32_t code_;
    std::string message_;
    int32_t category_;
};

} // namespace qvk::core
