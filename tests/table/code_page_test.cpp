/*
 * Checks how table text is turned into UTF-8 and back, with the encoding chosen by a one-byte
 * mark. Each test gets a page from forMark and passes it byte strings directly, so no table file
 * is involved and no state passes between tests. Mark 0 takes the most care: bytes that are valid
 * UTF-8 are read as such, others as 1252, and writing looks at what the field already holds to
 * stay in the same encoding. Characters a page lacks are handed back to the caller instead of
 * being replaced.
 */
#include "table/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using table::CodePage;

// Expected texts are written out as UTF-8 here, not asked of a converter, so
// a wrong mark-to-code-page pairing shows.
TEST(CodePage, FieldsReadInTheCodePageTheirMarkNames) {
    const struct {
        const char* what;
        uint8_t mark;
        // Literals are split after some escapes because \x takes in every hex digit that follows:
        // "\x9A" "ber" in one piece would read b and e as part of the number.
        std::string stored;
        std::string text;
    } kCases[] = {
        {"437", 0x01, "M\x81ller \x9B", "Müller ¢"},
        {"850", 0x02, "\x9A" "ber \x9B" "ster", "Über øster"},
        {"1252", 0x03, "M\xFCller \x80", "Müller €"},
        {"1252, second mark", 0x57, "Caf\xE9", "Café"},
        {"852", 0x64, "\x9D\xA2" "d\xAB", "Łódź"},
        {"866", 0x65, "\x8C\xA8\xE0", "Мир"},
        {"865", 0x66, "\x9D" "rsted \xAF", "Ørsted ¤"},
        {"1250", 0xC8, "\xA3\xF3" "d\x9F", "Łódź"},
        {"1251", 0xC9, "\xCC\xE8\xF0", "Мир"},
        {"UTF-8", 0x00, "M\xC3\xBCller", "Müller"},
        {"python3-dbf's UTF-8 mark", 0xF0, "Zo\xC3\xAB", "Zoë"},
        {"byte 29 = 0 holding 1252", 0x00, "M\xFCller B\xE4" "ckerei", "Müller Bäckerei"},
        {"unknown mark, ASCII", 0x4D, "Smith", "Smith"},
        {"1252 byte left undefined", 0x03, "A\x81" "B", "A\xEF\xBF\xBD" "B"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const CodePage& page = CodePage::forMark(c.mark);
        // Trailing blanks must survive decoding; trimming is not decodeField's work.
        EXPECT_EQ(page.decodeField(c.stored + "   "), c.text + "   ");
        EXPECT_EQ(page.decodeText(c.stored), c.text);
    }
}

TEST(CodePage, PaddingAndCutCharacters) {
    const CodePage& utf8 = CodePage::forMark(0);
    const CodePage& cp850 = CodePage::forMark(0x02);
    const struct {
        const char* what;
        const CodePage& page;
        // Values holding NULs are built with an explicit length, since a plain literal would end
        // at the first one.
        std::string stored;
        // Padding is replaced byte for byte, so 7 stored bytes give 7 characters; only a cut
        // character makes the text shorter.
        std::string text;
    } kCases[] = {
        {"NUL padding reads as blanks", utf8, std::string("Ann\0\0\0", 6), "Ann   "},
        {"NULs and blanks mixed", utf8, std::string("Ann \0 \0", 7), "Ann    "},
        {"all NULs", cp850, std::string(4, '\0'), "    "},
        {"a NUL inside stays", utf8, std::string("A\0B  ", 5), std::string("A\0B  ", 5)},
        // A UTF-8 writer that cut bytes leaves half a character at the very end.
        {"cut character dropped", utf8, "Sainte-Th\xC3", "Sainte-Th"},
        {"cut 3-byte character dropped", utf8, "ab\xE2\x82", "ab"},
        // The same byte before padding is a 1252 letter, not a cut.
        {"1252 letter at the end", utf8, "Jos\xE9  ", "José  "},
        {"1252 letter filling the field", utf8, "Jos\xE9" "a", "Joséa"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.page.decodeField(c.stored), c.text);
    }
}

TEST(CodePage, WritingConvertsCutsAndRefuses) {
    const std::string cp1252Field = "M\xFCller    ";  // a field read as 1252
    const struct {
        const char* what;
        uint8_t mark;
        std::string text;
        // Under mark 0 these bytes decide the encoding: "Bob  " is valid UTF-8, so Zoë takes four
        // bytes, while a lone \xFC keeps the field in 1252.
        std::string current;
        // Counted in stored bytes, not characters: é needs bytes 4 and 5 of "abcé", so at width 4
        // it is left out whole and a blank fills its place.
        std::size_t width;
        std::string bytes;  // what is stored
        std::string unfit;  // or the character refused
    } kCases[] = {
        {"1252", 0x03, "Müller", "", 8, "M\xFCller  ", ""},
        {"1252 cut at the width", 0x03, "Bäckerei Müller", "", 10, "B\xE4" "ckerei M", ""},
        {"1252 lacks Ł", 0x03, "Łukasz", "", 10, "", "Ł"},
        {"850", 0x02, "Åse Ørsted", "", 10, "\x8F" "se \x9D" "rsted", ""},
        {"437 lacks Ø", 0x01, "Åse Ørsted", "", 10, "", "Ø"},
        {"852 holds Ł", 0x64, "Łódź", "", 5, "\x9D\xA2" "d\xAB ", ""},
        {"UTF-8", 0x00, "Zoë", "Bob  ", 5, "Zo\xC3\xAB ", ""},
        {"UTF-8 cut before a character", 0x00, "abcé", "", 4, "abc ", ""},
        {"UTF-8 field read as 1252 stays 1252", 0x00, "Müllers", cp1252Field, 10,
         "M\xFCllers   ", ""},
        {"... unless 1252 lacks a character", 0x00, "Łukasz", cp1252Field, 10,
         "\xC5\x81ukasz   ", ""},
        {"unknown mark writes ASCII", 0x4D, "Smith", "", 6, "Smith ", ""},
        {"unknown mark refuses the rest", 0x4D, "Café", "", 6, "", "é"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const CodePage::Encoded encoded =
            CodePage::forMark(c.mark).encodeField(c.text, c.current, c.width);
        EXPECT_EQ(encoded.unfit, c.unfit);
        // A refused text has no expected bytes; the empty string in those rows is only a filler.
        if (c.unfit.empty()) {
            EXPECT_EQ(encoded.bytes, c.bytes);
        }
    }
    // Memo text follows the same rules, without a width.
    EXPECT_EQ(CodePage::forMark(0x03).encodeText("Grüße\r\n", "").bytes, "Gr\xFC\xDF" "e\r\n");
    // The lone \xE9 at the end marks the old memo as 1252 here, although decodeField drops a cut
    // character in that position.
    EXPECT_EQ(CodePage::forMark(0x00).encodeText("Grüße", "alt \xE9").bytes, "Gr\xFC\xDF" "e");
    EXPECT_EQ(CodePage::forMark(0x00).encodeText("Grüße", "").bytes, "Gr\xC3\xBC\xC3\x9F" "e");
}

TEST(CodePage, KeyFormsForSeeking) {
    EXPECT_EQ(CodePage::forMark(0x02).keyForms("Mü"), std::vector<std::string>{"M\x81"});
    EXPECT_TRUE(CodePage::forMark(0x02).keyForms("Ł").empty());
    // The order counts: the UTF-8 form comes first, then the 1252 form, as fields under mark 0 may
    // hold either.
    EXPECT_EQ(CodePage::forMark(0x00).keyForms("Mü"),
              (std::vector<std::string>{"M\xC3\xBC", "M\xFC"}));
    // ASCII has the same bytes in both encodings, so the key is listed once.
    EXPECT_EQ(CodePage::forMark(0x00).keyForms("Mi"), std::vector<std::string>{"Mi"});
}

TEST(CodePage, Descriptions) {
    EXPECT_EQ(CodePage::forMark(0x03).description(), "code page 1252");
    EXPECT_EQ(CodePage::forMark(0x00).description(), "UTF-8");
    EXPECT_EQ(CodePage::forMark(0x4D).description(), "an unknown code page (mark 0x4D)");
    EXPECT_TRUE(CodePage::forMark(0x02).isSingleByte());
    EXPECT_FALSE(CodePage::forMark(0x00).isSingleByte());
}

}  // namespace
