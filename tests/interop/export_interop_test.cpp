// The exports read back by other programs' readers: vCards by python3-vobject,
// iCalendar by python3-icalendar, the PDF address list by pdftotext.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "table/default_tables.h"
#include "table/text.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"
#include "tests/tools/tool_fixture.h"

namespace {

using table::Date;
using table::Value;
using tooltest::Row;

// The tests build tables from the default layouts, run the export tool on them and hand its output
// to another program's reader. For vCards and iCalendar a Python script compares what it parsed
// with JSON written out by hand in the test; for the PDF the extracted text is searched directly.
// This lookup supplies the field list for each table and gives an empty list for a file name that
// is not among the defaults.
std::vector<table::FieldSpec> fieldsOf(const char* file) {
    for (const table::DefaultTable& t : table::defaultTables()) {
        if (t.fileName == file) return t.fields;
    }
    return {};
}

// Each field of the default customer table by name, in its order.
Row customer(const std::vector<std::pair<std::string, std::string>>& values) {
    const std::vector<table::FieldSpec> fields = fieldsOf(table::kCustomerTable);
    // One entry for each field, all without a value at first, so a test names only the fields it
    // cares about.
    Row row(fields.size());
    for (const auto& [name, text] : values) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Values go in as text, so this suits text fields only. A name that matches no field
            // is passed over without an error, and that column stays blank.
            if (fields[i].name == name) row[i] = Value(text);
        }
    }
    return row;
}

std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out = "{";
    for (const auto& [k, v] : values) {
        // The text is longer than the opening brace only after the first pair, so the comma comes
        // between pairs and not before the first. An empty list gives "{}".
        out += (out.size() > 1 ? ", " : "") + interop::jsonString(k) + ": " + interop::jsonString(v);
    }
    return out + "}";
}

// A 200-character street: folded over several lines, a multi-byte letter
// where a fold would fall.
std::string longStreet() {
    std::string s;
    while (s.size() < 190) s += "Rue Saint-Ét ";
    // The repeated piece is 14 bytes, as É takes two, so the loop stops at 14 pieces, 196 bytes.
    // Cutting at 195 drops only the last blank and splits no letter; with " Ouest" the street is
    // 201 bytes.
    return s.substr(0, 195) + " Ouest";
}

// Checks the raw bytes first: lines of at most 75 octets, each whole UTF-8, and no line feed
// without its carriage return. Then each card is reduced to a dictionary and compared as a whole,
// so an extra property among those gathered fails as well as a missing one. Addresses are joined
// as street|city|region|code, which is why an address without region and code ends in "||". A
// failed assert makes the exit code non-zero.
constexpr const char* kReadCards = R"PY(
import json, sys, vobject
expected = json.load(open(sys.argv[2], encoding='utf-8'))
raw = open(sys.argv[1], 'rb').read()
for line in raw.split(b'\r\n')[:-1]:
    assert len(line) <= 75, ('line longer than 75 octets', line)
    line.decode('utf-8')  # every folded piece whole UTF-8
assert raw.endswith(b'\r\n') and b'\n' not in raw.replace(b'\r\n', b'')
cards = list(vobject.readComponents(raw.decode('utf-8')))
assert len(cards) == len(expected), (len(cards), len(expected))
for card, want in zip(cards, expected):
    assert card.version.value == '4.0'
    got = {'FN': card.fn.value}
    if hasattr(card, 'note'): got['NOTE'] = card.note.value
    if hasattr(card, 'email'): got['EMAIL'] = card.email.value
    for tel in card.contents.get('tel', []):
        got['PREF' if 'PREF' in tel.params else 'TEL'] = tel.value
    for adr in card.contents.get('adr', []):
        kind = adr.params['TYPE'][0]
        a = adr.value
        got[kind] = '|'.join([a.street, a.city, a.region, a.code])
        if 'LABEL' in adr.params: got[kind + ' label'] = adr.params['LABEL'][0]
    assert got == want, (got, want)
print('ok')
)PY";

// Four records go in and three cards are expected. The full record carries the characters vCard
// has to escape (semicolon, comma, backslash, line end) and those a quoted parameter has to encode
// (quote, caret). The others cover a card with only a name, a record marked deleted, and one with
// only an e-mail address, which then serves as FN too.
TEST(ExportInterop, VcardsReadBackByVobject) {
    auto python = interop::pythonWith({"vobject"});
    if (!python) GTEST_SKIP() << "python3-vobject is not installed";
    fixtures::TempDir dir;
    const std::string table = dir.file("customers.dbf");
    const std::string street = longStreet();
    // Wider than the default table's street, as another program may make it.
    std::vector<table::FieldSpec> fields = fieldsOf(table::kCustomerTable);
    for (table::FieldSpec& f : fields) {
        // The street from longStreet is 201 bytes and has to fit uncut, or the expected work
        // address would not match.
        if (f.name == "STREET") f.width = 220;
    }
    tooltest::makeTable(table, fields,
                        {
                            customer({{"NAME", "Müller; Söhne, GmbH"},
                                      {"STREET", street},
                                      {"CITY", "Łódź"},
                                      {"PHONE1", "+48 42 555 01 00"},
                                      {"PHONE2", "(42) 555-0101"},
                                      {"EMAIL", "buero@mueller.example"},
                                      {"MEMO", "Gate code 4711; dog, friendly\rSecond line\\end"},
                                      {"M_NAME", "Accounts \"Payable\" ^ dept"},
                                      {"M_STREET", "PO Box 12"},
                                      {"M_CITY", "Kraków"}}),
                            customer({{"NAME", "Ace"}}),
                            // Another program's deletion mark: no card.
                            customer({{"NAME", "Gone"}}),
                            customer({{"EMAIL", "no.name@example.com"}}),
                        },
                        {3});
    const auto result = tooltest::runTool({"export", table, "--vcard", dir.file("c.vcf")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Four records less the one marked deleted, which is number 3 in the last argument of
    // makeTable.
    EXPECT_EQ(result.out, "wrote 3 cards to " + dir.file("c.vcf") + "\n");

    // Name order as the index keeps it: a blank name first.
    const std::string expected =
        "[" + jsonObject({{"FN", "no.name@example.com"}, {"EMAIL", "no.name@example.com"}}) +
        ", " + jsonObject({{"FN", "Ace"}}) + ", " +
        jsonObject({{"FN", "Müller; Söhne, GmbH"},
                    {"work", street + "|Łódź||"},
                    {"home", "PO Box 12|Kraków||"},
                    {"home label", "Accounts ^'Payable^' ^^ dept^nPO Box 12^nKraków"},
                    {"PREF", "+48 42 555 01 00"},
                    {"TEL", "(42) 555-0101"},
                    {"EMAIL", "buero@mueller.example"},
                    {"NOTE", "Gate code 4711; dog, friendly\nSecond line\\end"}}) +
        "]";
    // The label is expected in its encoded form, ^' for a quote, ^^ for a caret and ^n for a line
    // end, since the reader hands the parameter over undecoded. NOTE, a property value, comes back
    // decoded, with the memo's carriage return as a line feed.
    interop::writeFile(dir.file("expected.json"), expected);
    interop::writeFile(dir.file("read.py"), kReadCards);
    const auto read =
        tooltest::runProcess({*python, dir.file("read.py"), dir.file("c.vcf"), dir.file("expected.json")});
    EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
}

// Each event becomes a dictionary, and the list is compared in file order. A whole-day start gives
// a plain date and a timed one a date with "T"; tz is "None" for a plain date and for a time
// without a zone. The UIDs cannot be known beforehand, so they are taken out before the
// comparison, checked to be all different, and printed for the test to compare between two
// exports.
constexpr const char* kReadCalendar = R"PY(
import json, sys, icalendar
expected = json.load(open(sys.argv[2], encoding='utf-8'))
raw = open(sys.argv[1], 'rb').read()
for line in raw.split(b'\r\n')[:-1]:
    assert len(line) <= 75, ('line longer than 75 octets', line)
cal = icalendar.Calendar.from_ical(raw)
events = [c for c in cal.walk() if c.name == 'VEVENT']
got = []
for e in events:
    start = e.decoded('DTSTART')
    got.append({'start': start.isoformat(), 'tz': str(getattr(start, 'tzinfo', None)),
                'summary': str(e['SUMMARY']), 'description': str(e.get('DESCRIPTION', '')),
                'uid': str(e['UID']), 'stamp': 'DTSTAMP' in e})
uids = [g.pop('uid') for g in got]
assert len(set(uids)) == len(uids), uids
assert got == expected, (got, expected)
print('\n'.join(uids))
)PY";

TEST(ExportInterop, AppointmentsReadBackByIcalendarInDateOrder) {
    auto python = interop::pythonWith({"icalendar"});
    if (!python) GTEST_SKIP() << "python3-icalendar is not installed";
    fixtures::TempDir dir;
    const std::string table = dir.file("appt.dbf");
    // Longer than the 75 octets a line may have, so both the summary and the description must be
    // folded.
    const std::string longNote(120, 'x');
    // The rows are out of date order on purpose. On 4 March "2 pm" stands before "9:30", in the
    // table and also when sorted as text, so only an order by the time meant puts 9:30 first.
    tooltest::makeTable(table, fieldsOf(table::kAppointmentTable),
                        {
                            {Value(Date{2025, 3, 4}), Value(std::string("2 pm")),
                             Value(std::string("Furnace; bring filters, ladder\rCall first"))},
                            {Value(Date{2025, 3, 4}), Value(std::string("9:30")),
                             Value(std::string("Łódź office " + longNote))},
                            {Value(Date{2025, 3, 3}), Value(std::string("after lunch")),
                             Value(std::string("Oven"))},
                            {std::nullopt, Value(std::string("10:00")), Value(std::string("Nowhere"))},
                            {Value(Date{2025, 3, 3}), Value(std::string("")), std::nullopt},
                            // Two alike: two events, two UIDs.
                            {Value(Date{2025, 3, 5}), Value(std::string("8")), Value(std::string("Same"))},
                            {Value(Date{2025, 3, 5}), Value(std::string("8")), Value(std::string("Same"))},
                        });
    const auto result = tooltest::runTool({"export", table, "--ical", dir.file("a.ics")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Seven rows: the one without a date is left out and counted in the message.
    EXPECT_EQ(result.out, "wrote 6 appointments (1 without a date left out) to " +
                              dir.file("a.ics") + "\n");
    // One event as kReadCalendar reports it. The zone is "None" for all of them, and each must
    // carry a DTSTAMP, whose value is not compared.
    auto event = [](const std::string& start, const std::string& summary,
                    const std::string& description) {
        return "{\"start\": " + interop::jsonString(start) + ", \"tz\": \"None\", \"summary\": " +
               interop::jsonString(summary) + ", \"description\": " +
               interop::jsonString(description) + ", \"stamp\": true}";
    };
    // A time that can be read gives a start time: "9:30" is 09:30, "2 pm" is 14:00 and "8" is
    // 08:00. "after lunch" cannot be read, so the event takes the whole day and the words go into
    // the summary. A row with neither time nor text is called "Appointment". The summary is the
    // first line of the text only, while the description keeps both lines.
    const std::string expected =
        "[" + event("2025-03-03", "after lunch - Oven", "Oven") + ", " +
        event("2025-03-03", "Appointment", "") + ", " +
        event("2025-03-04T09:30:00", "Łódź office " + longNote, "Łódź office " + longNote) + ", " +
        event("2025-03-04T14:00:00", "Furnace; bring filters, ladder",
              "Furnace; bring filters, ladder\nCall first") +
        ", " + event("2025-03-05T08:00:00", "Same", "Same") + ", " +
        event("2025-03-05T08:00:00", "Same", "Same") + "]";
    interop::writeFile(dir.file("expected.json"), expected);
    interop::writeFile(dir.file("read.py"), kReadCalendar);
    const auto read = tooltest::runProcess(
        {*python, dir.file("read.py"), dir.file("a.ics"), dir.file("expected.json")});
    // Has to succeed before going on, because the UIDs in read.out are what the second export is
    // measured against.
    ASSERT_EQ(read.exitCode, 0) << read.out << read.err;

    // A second export gives every appointment the UID it had.
    ASSERT_EQ(tooltest::runTool({"export", table, "--ical", dir.file("b.ics")}).exitCode, 0);
    const auto again = tooltest::runProcess(
        {*python, dir.file("read.py"), dir.file("b.ics"), dir.file("expected.json")});
    // The output is the list of UIDs in event order, so this also fails if the two appointments
    // that are alike came out without the same pair of UIDs.
    EXPECT_EQ(again.out, read.out);
}

TEST(ExportInterop, AddressListPdfHoldsTheCustomersInNameOrder) {
    // Asking for the version serves as the test for whether the program can be run.
    if (tooltest::runProcess({"pdftotext", "-v"}).exitCode != 0) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    fixtures::TempDir dir;
    const std::string table = dir.file("customers.dbf");
    // Entered in the reverse of name order, so a list in table order would fail. Each customer has
    // one further field, whose text is looked for below.
    tooltest::makeTable(table, fieldsOf(table::kCustomerTable),
                        {customer({{"NAME", "Zoë Lane"}, {"CITY", "Ottawa"}}),
                         customer({{"NAME", "Lakeside Bakery"}, {"PHONE1", "555 0100"}}),
                         customer({{"NAME", "Ace"}, {"M_STREET", "PO Box 7"}})});
    const auto result = tooltest::runTool({"export", table, "--pdf", dir.file("list.pdf")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // An exit code of 0 does not rule out a message, so the error output must be empty too.
    EXPECT_EQ(result.err, "");
    // "-" sends the extracted text to standard output instead of a file.
    const auto text = tooltest::runProcess({"pdftotext", dir.file("list.pdf"), "-"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const std::size_t ace = text.out.find("Ace"), lake = text.out.find("Lakeside Bakery"),
                      zoe = text.out.find("Zoë Lane");
    // This one check covers all three names. npos is the largest value, so once "Zoë Lane" is
    // found, the two comparisons below can hold only if the other names were found as well.
    ASSERT_NE(zoe, std::string::npos) << text.out;
    EXPECT_LT(ace, lake);
    EXPECT_LT(lake, zoe);
    // The number is looked for together with its label, as the list prints them on one line.
    EXPECT_NE(text.out.find("Phone 1: 555 0100"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Mail to: PO Box 7"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Ottawa"), std::string::npos) << text.out;
}

}  // namespace
