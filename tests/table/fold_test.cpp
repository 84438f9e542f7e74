/*
 * Checks the folding that search relies on to ignore case and accents, first on written-out texts
 * and then on the generated table behind it. The first test shows that particular letters fold as
 * expected; the second goes through the whole table for the two properties lookups need, without
 * judging whether each fold is the right one.
 */
#include "table/fold.h"

#include <gtest/gtest.h>

#include <string>

#include "table/fold_table.h"

namespace {

using table::text::searchFold;

// Expected texts are written out here, not asked of a normaliser, so a
// table made from the wrong data shows.
TEST(SearchFold, CaseAccentsAndTheLettersWithoutDecomposition) {
    // Some literals are split, as in "\x81" "e", because a hex escape takes in any hex digits that
    // follow it. Folding may change the length, ß to ss, and final sigma becomes the ordinary one
    // so both spellings meet. The lone \xC3 at the end promises a second byte that is not there
    // and must come through unchanged.
    const struct {
        const char* what;
        std::string text;
        std::string folded;
    } kCases[] = {
        {"ASCII case", "McDONALD Street 12", "mcdonald street 12"},
        {"diaeresis", "MÜLLER Müller", "muller muller"},
        {"acute, cedilla, circumflex", "José Côté Français", "jose cote francais"},
        {"Polish", "ŁÓDŹ Łódź Gdańsk", "lodz lodz gdansk"},
        {"sharp s", "Groß GROẞ", "gross gross"},
        {"ligature letters", "Æsir Œuvre æ œ", "aesir oeuvre ae oe"},
        {"stroked letters", "Ørsted Đorđe Ħamrun Ŧ", "orsted dorde hamrun t"},
        {"thorn and eth", "Þór Eðvarð", "thor edvard"},
        {"Turkish i", "İstanbul ıspanak", "istanbul ispanak"},
        {"combining mark after the letter", "Rene\xCC\x81" "e", "renee"},
        {"typographic ligature", "\xEF\xAC\x81" "ne", "fine"},
        {"full-width forms", "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\x91", "ab1"},
        {"no-break space", "Anna\xC2\xA0Lee", "anna lee"},
        {"Greek with tonos, final sigma", "ΕΛΛΆΔΑ Οδυσσέας", "ελλαδα οδυσσεασ"},
        {"Cyrillic", "МОСКВА Ёлка", "москва елка"},
        {"Vietnamese", "Nguyễn Đức", "nguyen duc"},
        {"Hebrew points fold away", "\xD7\xA9\xD6\xB8\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"characters outside the table stay", "漢字 한국", "漢字 한국"},
        {"a byte that starts no character stays", "A\xFF" "B\xC3", "a\xFF" "b\xC3"},
        {"empty", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(searchFold(c.text), c.folded);
    }
}

// Every entry of the generated table folds to text that folding leaves
// alone, and the table is ordered for its binary search.
TEST(SearchFold, TheTableIsOrderedAndItsFoldsAreFinal) {
    using table::text::detail::kFoldTable;
    using table::text::detail::kFoldTableSize;
    // Stops the test on a table that is nearly empty, which would otherwise pass the loop with
    // little checked.
    ASSERT_GT(kFoldTableSize, 1000u);
    for (std::size_t i = 0; i < kFoldTableSize; ++i) {
        SCOPED_TRACE(kFoldTable[i].codePoint);
        if (i > 0) {
            // Strictly less, so a code point entered twice fails as well as one out of order.
            EXPECT_LT(kFoldTable[i - 1].codePoint, kFoldTable[i].codePoint);
        }
        const std::string folded = kFoldTable[i].folded;
        // Folding is not repeated, so an entry must give its final text: one that gave æ would
        // fail here, since æ itself folds to ae.
        EXPECT_EQ(searchFold(folded), folded);
    }
}

}  // namespace
