#pragma once

// Reading back the JSON documents the program writes. The JSON library stays inside
// JsonText.cpp: its header costs seconds in every unit that includes it.

#include <initializer_list>
#include <string>
#include <string_view>

namespace marlux::testing {

// Why text is not one JSON document; empty when it is.
std::string jsonError(const std::string& text);

// The value reached from the top-level object through the keys given, written as compact
// JSON (2, "Data Units Read", {"Raw":2}); empty when the text is not JSON or a key is
// missing on the way.
std::string jsonValue(const std::string& text, std::initializer_list<std::string_view> keys);

} // namespace marlux::testing
