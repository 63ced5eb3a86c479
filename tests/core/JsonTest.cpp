/*
 * Checks that parseJson refuses text that is nested too deeply or too long, and that it reports
 * this apart from plain invalid JSON. Both give a discarded value; the JsonRefusal written through
 * the pointer tells them apart, with None for text that is merely malformed.
 */
#include "core/Json.h"

#include <gtest/gtest.h>

#include <string>

using namespace tendra;

namespace {
// nested(3) gives "[[[]]]". With braces the result is not valid JSON, since objects need keys, so
// it suits only texts that are to be refused.
std::string nested(int depth, char open = '[', char close = ']') {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
}
}  // namespace

TEST(BoundedJson, RefusesOverTheLimitsAndReadsEverythingElse) {
    // Small limits keep the cases readable: 70 letters and two quotes make 72 bytes, over 64, and
    // the five nested objects exceed a depth of 4.
    const JsonLimits limits{.maxDepth = 4, .maxBytes = 64};
    struct Case {
        const char* what;
        std::string text;
        JsonRefusal refusal;
        bool readable;
    };
    const Case cases[] = {
        {"at the depth limit", nested(4), JsonRefusal::None, true},
        {"one level deeper", nested(5), JsonRefusal::TooDeep, false},
        {"objects count as levels", R"({"a":{"b":{"c":{"d":{}}}}})", JsonRefusal::TooDeep, false},
        {"brackets inside strings do not count", R"(["[[[[[[[[", "{{{{{{{{"])", JsonRefusal::None, true},
        {"an escaped quote does not end the string", R"(["\"[[[[[[[[\\", 1])", JsonRefusal::None, true},
        {"siblings do not add up", "[[1],[2],[3],[4],[5],[6]]", JsonRefusal::None, true},
        {"over the size limit", "\"" + std::string(70, 'x') + "\"", JsonRefusal::TooLarge, false},
        {"unbalanced closers stay invalid", "]]]]]][1]", JsonRefusal::None, false},
        {"invalid UTF-8", "[\"\xff\xfe\"]", JsonRefusal::None, false},
        {"not JSON", "{not json", JsonRefusal::None, false},
        {"empty", "", JsonRefusal::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value other than None, so parseJson must write None itself for accepted or
        // malformed text.
        JsonRefusal refusal = JsonRefusal::TooLarge;
        const nlohmann::json value = parseJson(c.text, limits, &refusal);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(!value.is_discarded(), c.readable);
    }
}

TEST(BoundedJson, HostileNestingIsRefusedWithTheDefaultLimits) {
    for (const auto& text : {nested(100'000), nested(60'000, '{', '}'), std::string(1'000'000, '[')}) {
        JsonRefusal refusal = JsonRefusal::None;
        EXPECT_TRUE(parseJson(text, {}, &refusal).is_discarded());
        EXPECT_EQ(refusal, JsonRefusal::TooDeep);
    }
    // The default depth must also be low enough for later recursive work on the value, such as
    // copying and comparing, to fit on the stack.
    const nlohmann::json deepestAllowed = parseJson(nested(JsonLimits{}.maxDepth));
    ASSERT_FALSE(deepestAllowed.is_discarded());
    const nlohmann::json copy = deepestAllowed;  // copying recurses once per level
    EXPECT_EQ(copy, deepestAllowed);
}
