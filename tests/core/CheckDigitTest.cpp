#include "core/CheckDigit.h"

#include <gtest/gtest.h>

TEST(NitCheckDigit, Table) {
    struct Case {
        const char* number;
        std::optional<int> digit;
    };
    const Case cases[] = {
        {"800197268", 4},          // remainder 7: 11 - 7
        {"890900608", 9},
        {"860034313", 7},
        {"900123456", 8},
        {"4", 1},                  // remainder 1 is the digit itself
        {"0", 0},                  // remainder 0
        {"900.123.456", 8},        // dots and blanks are separators
        {" 900 123 456 ", 8},
        {"999999999999999", 2},    // 15 digits: every weight used
        {"1000000000000000", {}},  // 16 digits: no weight for the last one
        {"", {}},
        {"...", {}},
        {"900123456-8", {}},       // a digit already given is not taken for part of the number
        {"A900123", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(tendra::nitCheckDigit(QString::fromUtf8(c.number)), c.digit);
    }
}
