#include "table/notes_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/code_page.h"

namespace {

TEST(NotesFileName, FollowsTheNamingRule) {
    const struct {
        const char* name;
        const char* phone;
        const char* expected;
    } kCases[] = {
        {"Lakeside Bakery", "555 0100", "Lake555 0100_notes.dbf"},
        {"Lake Street Deli", "555 0100", "Lake555 0100_notes.dbf"},  // shares the file above
        {"  Lakeside", "555 0100", "La555 0100_notes.dbf"},          // blanks use up the cut
        {"Ace", "", "Ace_notes.dbf"},
        {"Ace", "555 0100", "Ace555 0100_notes.dbf"},
        {"Al Bakery", "", "Al B_notes.dbf"},
        {"Al  ", "", "Al_notes.dbf"},
        {"", "", "_notes.dbf"},
        {"new customer", "", "new_notes.dbf"},
        {"\t\r\nAbc", " \t555 0100  ", "A555 0100_notes.dbf"},
        {"ab\t", "1", "ab_1_notes.dbf"},  // only blanks trimmed at the end; the tab is mapped
        {"Zoë Lane", "", "Zoë_notes.dbf"},
        {"Abcé", "1", "Abc1_notes.dbf"},  // a cut inside a character drops it
        {"a\xF0\x9F\x98\x80", "", "a_notes.dbf"},
        {"\xF0\x9F\x98\x80x", "", "\xF0\x9F\x98\x80_notes.dbf"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\" phone \"" + c.phone + "\"");
        EXPECT_EQ(table::notesFileName(c.name, c.phone), c.expected);
    }
}

TEST(NotesFileName, CountsBytesAsTheCustomerTableStoresThem) {
    const table::CodePage& cp1252 = table::CodePage::forMark(0x03);
    const table::CodePage& cp850 = table::CodePage::forMark(0x02);
    const table::CodePage& utf8 = table::CodePage::forMark(0x00);
    const struct {
        const char* name;
        const table::CodePage& codePage;
        const char* expected;
    } kCases[] = {
        {"Müller Bäckerei", cp1252, "Müll555_notes.dbf"},  // ü is one byte of four
        {"Müller Bäckerei", utf8, "Mül555_notes.dbf"},     // ü is two
        {"Zoë Lane", cp850, "Zoë555_notes.dbf"},           // the blank is trimmed after the cut
        {"Łukasz", cp1252, "Łuka555_notes.dbf"},           // not in 1252: still one character
        {"  Åse", cp850, "Ås555_notes.dbf"},             // UTF-8 would give Å
        {"A/é:x", cp850, "A_é_555_notes.dbf"},             // mapped after the cut
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.codePage.description());
        EXPECT_EQ(table::notesFileName(c.name, "555", c.codePage), c.expected);
    }
}

// Notes files were named by the program that wrote the table from the first
// four bytes it stored: a name the customer's NAME field holds is cut in its
// stored bytes, then read. A name typed over it is cut as the field would
// store it.
TEST(NotesFileName, CutsTheStoredBytesOfTheCustomersName) {
    const struct {
        const char* name;    // as the card shows it
        std::string stored;  // the customer's NAME field
        uint8_t mark;
        const char* expected;
    } kCases[] = {
        // A table marked 0 that holds 1252 (the name "Bäck" of four bytes).
        {"Bäckerei", "B\xE4" "ckerei  ", 0x00, "Bäck555_notes.dbf"},
        {"Bäckerei", "B\xC3\xA4" "ckerei ", 0x00, "Bäc555_notes.dbf"},   // UTF-8 stored
        {"Bäckerei", "B\x84" "ckerei  ", 0x02, "Bäck555_notes.dbf"},      // code page 850
        {"Bäckerei", "B\xE4" "ckerei  ", 0x69, "Bäck555_notes.dbf"},      // an unknown mark
        {"  Bäck", "  B\xE4" "ck  ", 0x00, "Bä555_notes.dbf"},         // blanks use up the cut
        {"Bäc", "B\xE4" "c\0\0\0\0\0", 0x00, "Bäc555_notes.dbf"},       // NUL padding
        // Typed over a name the table stores in 1252: stored so as well.
        {"Müller", "B\xE4" "ckerei  ", 0x00, "Müll555_notes.dbf"},
        // ...unless 1252 lacks a character; then in UTF-8.
        {"Łukasz", "B\xE4" "ckerei  ", 0x00, "Łuk555_notes.dbf"},
        // Typed over a UTF-8 name, or no customer: UTF-8.
        {"Müller", "B\xC3\xA4" "ckerei ", 0x00, "Mül555_notes.dbf"},
        {"Müller", "", 0x00, "Mül555_notes.dbf"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " stored as " + testing::PrintToString(c.stored));
        EXPECT_EQ(table::notesFileName(c.name, "555", table::CodePage::forMark(c.mark), c.stored),
                  c.expected);
    }
    // Once text of an unknown mark is written as 1252, a typed name is cut so too.
    EXPECT_EQ(table::notesFileName("Müller", "555", table::CodePage::writtenAs1252(0x69), "Ann  "),
              "Müll555_notes.dbf");
    EXPECT_EQ(table::notesFileName("Müller", "555", table::CodePage::forMark(0x69), "Ann  "),
              "Mül555_notes.dbf");
}

TEST(NotesFileName, MapsCharactersNoFileNameCanHold) {
    EXPECT_EQ(table::notesFileName("A/B:", "1*2?"), "A_B_1_2__notes.dbf");
    EXPECT_EQ(table::notesFileName("..", "/etc"), ".._etc_notes.dbf");
    EXPECT_EQ(table::notesFileName("<a>", "\"|\\"), "_a_____notes.dbf");
    EXPECT_EQ(table::notesFileName("x", "555\x7F" "0100\n"), "x555_0100__notes.dbf");
}

// The matcher must answer exactly as naming every stored customer would, in
// every code page: stored pairs that collide through each part of the rule
// (the four-byte cut, trimming, mapped characters, NUL padding, a name read
// as 1252 in a UTF-8 table), each asked against every other's notes file.
TEST(NotesFileMatcher, AnswersAsNamingEveryCustomerWould) {
    using namespace std::string_literals;
    const struct {
        std::string name;   // 10 bytes, as stored
        std::string phone;  // 8 bytes, as stored
    } kStored[] = {
        {"Lakeside B", "555 0100"},
        {"Lake Stree", "555 0100"},
        {"AB        ", "C12     "},
        {"ABC       ", "12      "},
        {"ab/       ", "1:2     "},
        {"ab:       ", "1/2     "},
        {"ab_       ", "1_2     "},
        {"Ace\0\0\0\0\0\0\0"s, "\0\0\0\0\0\0\0\0"s},
        {"Ace       ", "        "},
        {"\tAbc      ", "        "},
        {"Abc       ", "  \x01     "},
        {"Abc       ", "  _     "},
        {"Zo\xEB Lane  ", "1       "},
        {"Zo\xC3\xAB Lane ", "1       "},
        {"Zo\xC3\xAB\x7F    ", "1       "},
        {"Abcd\xE9     ", "1       "},
        {"Abcd      ", "1       "},
        {"B\xE4" "ckerei   ", "1       "},  // 1252 in a UTF-8 table: "Bäck", or "Bäc" cut in UTF-8
        {"B\xC3\xA4" "cker    ", "1       "},  // UTF-8: "Bäc"
        {"Abcd      ", "555\xB7"
                       "0100"},
        {"          ", "        "},
    };
    // UTF-8, code page 437, code page 1252, and a mark no code page has.
    for (const uint8_t mark : {0x00, 0x01, 0x03, 0x4D}) {
        const table::CodePage& codePage = table::CodePage::forMark(mark);
        SCOPED_TRACE(codePage.description());
        // Each customer by its stored bytes, and by the cut in the UTF-8 form.
        std::vector<std::string> named, utf8Cut;
        for (const auto& s : kStored) {
            named.push_back(table::notesFileName(codePage.decodeField(s.name),
                                                 codePage.decodeField(s.phone), codePage, s.name));
            utf8Cut.push_back(table::notesFileName(codePage.decodeField(s.name),
                                                   codePage.decodeField(s.phone), codePage));
        }
        std::vector<std::string> wanted = named;
        wanted.insert(wanted.end(), utf8Cut.begin(), utf8Cut.end());
        wanted.insert(wanted.end(), {"x_notes.dbf", "_notes.dbf", "Lake555 0100"});
        for (const std::string& notesFile : wanted) {
            const table::NotesFileMatcher matcher(notesFile, codePage);
            for (std::size_t i = 0; i < std::size(kStored); ++i) {
                EXPECT_EQ(matcher.matches(kStored[i].name, kStored[i].phone),
                          named[i] == notesFile || utf8Cut[i] == notesFile)
                    << "stored customer " << i << ", notes file " << notesFile;
            }
        }
    }
}

}  // namespace
