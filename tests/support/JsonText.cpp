/*
 * Reads back program output with nlohmann::json: one function returns a parse error's text, the
 * other the compact dump of a value reached by walking object keys.
 */
#include "tests/support/JsonText.h"

#include <nlohmann/json.hpp>

namespace marlux::testing {

std::string jsonError(const std::string& text)
{
    try {
        const nlohmann::json document = nlohmann::json::parse(text);
        static_cast<void>(document);
    } catch (const nlohmann::json::exception& error) {
        return error.what();
    }
    return {};
}

std::string jsonValue(const std::string& text, std::initializer_list<std::string_view> keys)
{
    // With exceptions off, bad text yields a discarded value instead of throwing.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return {};
    }
    const nlohmann::json* value = &document;
    for (const std::string_view key : keys) {
        // A key met on a non-object, such as an array or number, ends the walk empty.
        if (!value->is_object()) {
            return {};
        }
        const auto found = value->find(key);
        if (found == value->end()) {
            return {};
        }
        value = &*found;
    }
    // Default dump has no indentation, so {"Raw": 2} comes back as {"Raw":2}.
    return value->dump();
}

} // namespace marlux::testing
