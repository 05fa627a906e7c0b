/*
 * Builds and changes statuses. The constructor without a category uses category 0, and the
 * StatusCategory overloads pass the enum's number to the int versions.
 */
#include "qvk/core/Status.h"

#include <utility>

namespace qvk::core {

Status::Status() : code_(0), message_("Completed successfully."), category_(0) {}

Status::Status(int32_t code, std::string message) : code_(code), message_(std::move(message)), category_(0) {}

Status::Status(int32_t category, int32_t code, std::string message)
    : code_(code), message_(std::move(message)), category_(category)
{}

Status::Status(StatusCategory category, int32_t code, std::string message)
    : Status(categoryNumber(category), code, std::move(message))
{}

Status::Status(Status&& other) noexcept
    : code_(other.code_), message_(std::move(other.message_)), category_(other.category_)
{
    // Clearing leaves the source with an empty message, since a moved-from string's contents are
    // otherwise unspecified.
    other.message_.clear();
}

Status& Status::operator=(Status&& other) noexcept
{
    // Guards against self-move, which would otherwise clear the message it had just kept.
    if (this != &other) {
        code_ = other.code_;
        category_ = other.category_;
        message_ = std::move(other.message_);
        other.message_.clear();
    }
    return *this;
}

void Status::set(int32_t category, int32_t code, std::string message)
{
    category_ = category;
    code_ = code;
    message_ = std::move(message);
}

void Status::set(StatusCategory category, int32_t code, std::string message)
{
    set(categoryNumber(category), code, std::move(message));
}

void Status::setMessage(std::string message)
{
    message_ = std::move(message);
}

std::string Status::toString() const
{
    // Example: Status(StatusCategory::feature, 3, "x") gives "Category: 10\nCode: 3\nMessage: x".
    return "Category: " + std::to_string(category_) + "\nCode: " + std::to_string(code_) + "\nMessage: " + message_;
}

} // namespace qvk::core
