#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

// One reader for every JSON text that comes from outside the process or from disk: service
// answers, the state snapshot, local records, settings, request bodies of the stand-in.
//
// nlohmann::json parses without recursion, but copying a value recurses once per nesting level,
// so a hostile text of a few hundred kilobytes of `[` would overflow the stack long after the
// parse succeeded. The text is therefore scanned first, byte by byte and without building
// anything, for its size and nesting depth; a text over either limit is refused before it is
// parsed.
namespace tendra {

struct JsonLimits {
    // Nesting of arrays and objects. Real records nest fewer than ten levels; a record kept
    // inside the snapshot adds a few more.
    int maxDepth = 256;
    // Size of the text in bytes.
    std::size_t maxBytes = 64 * 1024 * 1024;
};

enum class JsonRefusal {
    None,      // within the limits (the text may still be invalid JSON)
    TooLarge,  // more bytes than JsonLimits::maxBytes
    TooDeep,   // arrays or objects nested deeper than JsonLimits::maxDepth
};

// Checks size and nesting depth only; brackets inside strings (and escaped quotes) do not count.
JsonRefusal checkJsonLimits(std::string_view text, const JsonLimits& limits = {});

// Parses `text`; a discarded value (`is_discarded()`) when it is over the limits or not valid
// JSON (including invalid UTF-8). Never throws. `refusal`, when given, tells which limit refused it.
nlohmann::json parseJson(std::string_view text, const JsonLimits& limits = {}, JsonRefusal* refusal = nullptr);

const char* jsonRefusalText(JsonRefusal refusal);

}  // namespace tendra
