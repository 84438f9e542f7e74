/*
 * Checks that eight-character YYYYMMDD text converts to a Date and back, and that impossible or
 * malformed dates are refused.
 */
#include "table/value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using table::Date;

TEST(DateTest, StoredFormRoundTripsAndRejectsImpossibleDates) {
    const struct {
        const char* bytes;
        bool ok;
        Date date;
    } kCases[] = {
        {"20250307", true, {2025, 3, 7}},
        {"20240229", true, {2024, 2, 29}},
        {"        ", true, {}},
        {"00000000", true, {}},
        {"20230229", false, {}},
        {"19000229", false, {}},
        {"20250230", false, {}},
        {"20251301", false, {}},
        {"2025 307", false, {}},
        {"2025030", false, {}},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.bytes);
        auto date = Date::fromDbf(test.bytes);
        // Stops the test before an empty result could be dereferenced below.
        ASSERT_EQ(date.has_value(), test.ok);
        if (test.ok) {
            EXPECT_EQ(*date, test.date);
            // Zeros and blanks both read as the empty date, which is written as blanks, so
            // "00000000" does not return its own bytes.
            EXPECT_EQ(date->toDbf(),
                      std::string(test.bytes) == "00000000" ? "        " : test.bytes);
        }
    }
    EXPECT_TRUE(Date::today().isValid());
}

}  // namespace
