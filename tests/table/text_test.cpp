/*
 * Pins the text helpers down to exact bytes: widths count bytes, while cuts respect UTF-8
 * character boundaries. Fitting and UTF-8 checking run over tables of cases, with the trace naming
 * the row that failed; trimming, upper-casing and comparison are checked directly. The tests share
 * no state.
 */
#include "table/text.h"

#include <gtest/gtest.h>

namespace {

// A character that would straddle the width is dropped whole and blanks fill its place:
// "ab\xC3\xA9" is four bytes, so width 3 gives "ab" and one blank.
TEST(TextTest, FitCutsAtACharacterBoundaryAndPads) {
    const struct {
        const char* what;
        std::string in;
        std::size_t width;
        std::string out;
    } kCases[] = {
        {"short ascii padded", "Ann", 5, "Ann  "},
        {"long ascii cut", "Smithers", 5, "Smith"},
        {"exact", "Smith", 5, "Smith"},
        {"empty", "", 3, "   "},
        {"2-byte char would straddle", "ab\xC3\xA9", 3, "ab "},         // "abé"
        {"2-byte char fits", "ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"3-byte char straddles", "a\xE2\x82\xAC" "b", 3, "a  "},     // "a€b"
        {"4-byte char straddles", "\xF0\x9F\x98\x80x", 2, "  "},       // emoji
        {"4-byte char fits", "\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
        {"trailing blanks kept inside width", "a  ", 2, "a "},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(table::text::fitToWidth(test.in, test.width), test.out);
    }
}

// Six continuation bytes without a lead offer no boundary to step back to; only the size of the
// result is fixed here, not its bytes.
TEST(TextTest, BrokenTextIsStillCutNearTheWidth) {
    std::string stray(6, '\x80');
    EXPECT_EQ(table::text::fitToWidth(stray, 4).size(), 4u);
}

TEST(TextTest, Utf8Check) {
    const struct {
        const char* what;
        std::string in;
        bool utf8;
        bool utf8CutAtEnd;
    } kCases[] = {
        {"ascii", "Smith & Co", true, true},
        {"two-byte", "Zo\xC3\xAB", true, true},
        {"four-byte", "\xF0\x9F\x98\x80", true, true},
        {"1252 letter", "Zo\xEB", false, true},  // a 3-byte lead at the end: could be a cut
        {"1252 letter inside", "Jos\xE9 Ruiz", false, false},
        {"lone continuation", "a\x80", false, false},
        {"overlong slash", "\xC0\xAF", false, false},
        {"overlong 3-byte", "\xE0\x80\xAF", false, false},
        {"surrogate", "\xED\xA0\x80", false, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, false},
        {"cut 4-byte", "ab\xF0\x9F\x98", false, true},
        {"cut overlong is no cut", "ab\xE0\x80", false, false},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(table::text::isUtf8(test.in), test.utf8);
        // With true, an unfinished last character is accepted if it could still become valid: F0
        // 9F 98 passes, but E0 80 can only begin an overlong form and stays refused.
        EXPECT_EQ(table::text::isUtf8(test.in, true), test.utf8CutAtEnd);
    }
    EXPECT_EQ(table::text::withoutCutCharacter("ab\xF0\x9F\x98"), "ab");
    EXPECT_EQ(table::text::withoutCutCharacter("Zo\xC3\xAB"), "Zo\xC3\xAB");
    EXPECT_EQ(table::text::withoutCutCharacter(""), "");
}

TEST(TextTest, TrimAndCaseHelpers) {
    EXPECT_EQ(table::text::rtrim("  a b  "), "  a b");
    EXPECT_EQ(table::text::rtrim("   "), "");
    EXPECT_EQ(table::text::trim("  a b  "), "a b");
    EXPECT_EQ(table::text::trim(" \ta "), "\ta");  // blanks only, as the card and the tool trim
    EXPECT_EQ(table::text::trim("   "), "");
    // Only ASCII letters change; the two bytes of the accented letter must come through untouched.
    EXPECT_EQ(table::text::upper("customers\xC3\xA9"), "CUSTOMERS\xC3\xA9");
    EXPECT_TRUE(table::text::equalsIgnoreCase("Name", "NAME"));
    EXPECT_FALSE(table::text::equalsIgnoreCase("Name", "NAMES"));
}

}  // namespace
