/*
 * Guards JSON parsing with a linear scan for size and nesting depth. parseJson() runs the scan
 * first and parses only text within both limits, reporting failure as a discarded value.
 */
#include "Json.h"

namespace tendra {

JsonRefusal checkJsonLimits(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.maxBytes) return JsonRefusal::TooLarge;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // An escape covers exactly one character, so in "a\\" the second backslash ends the
            // escape and the quote still closes the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limits.maxDepth) return JsonRefusal::TooDeep;
            break;
        case ']':
        case '}':
            // An unbalanced closer makes the text invalid; the parser refuses it.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return JsonRefusal::None;
}

nlohmann::json parseJson(std::string_view text, const JsonLimits& limits, JsonRefusal* refusal) {
    const JsonRefusal found = checkJsonLimits(text, limits);
    // Set on success as well, so None alone does not mean the text was valid; check is_discarded()
    // too.
    if (refusal) *refusal = found;
    if (found != JsonRefusal::None) return nlohmann::json(nlohmann::json::value_t::discarded);
    try {
        return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    } catch (const std::exception&) {
        // Allocation failure on a huge text.
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

const char* jsonRefusalText(JsonRefusal refusal) {
    switch (refusal) {
    // Meant for use after a failed parse, where None leaves invalid syntax as the cause.
    case JsonRefusal::None: return "not valid JSON";
    case JsonRefusal::TooLarge: return "larger than the size limit";
    case JsonRefusal::TooDeep: return "nested deeper than the depth limit";
    }
    return "refused";
}

}  // namespace tendra
