// DBF and DBT files exchanged with python3-dbf and dbfread, both ways.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/value.h"
#include "table/work_area.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"

namespace {

using table::Date;
using table::FieldSpec;
using table::FieldType;

// Both tests put one set of rows through a table of this layout. The first writes it with WorkArea
// and lets two Python readers compare it with JSON made from the rows; the second gives that JSON
// to python3-dbf to write and reads the result through Dbf. The column order is shared by
// kPythonStructure, Row, the tuple in kWriteScript and the field numbers 0 to 5 in the second
// test, so a column that is added or moved has to change in each of them.
const std::vector<FieldSpec> kFields = {
    {"NAME", FieldType::Character, 20, 0}, {"QTY", FieldType::Numeric, 9, 2},
    {"WHEN", FieldType::Date, 8, 0},       {"OK", FieldType::Logical, 1, 0},
    {"NOTE", FieldType::Memo, 10, 0},      {"CITY", FieldType::Character, 10, 0},
};
// The layout of kFields in python3-dbf's notation. The second test compares the number, names and
// types of the fields with kFields, but not the widths, which have to be kept equal by hand.
constexpr const char* kPythonStructure = "NAME C(20); QTY N(9,2); WHEN D; OK L; NOTE M; CITY C(10)";

// One record; nullopt is a field never written (blank).
struct Row {
    std::optional<std::string> name;
    std::optional<double> qty;
    // Date{} and nullopt differ for the writing test, which puts the first and skips the second,
    // but expectedJson turns both into null.
    std::optional<Date> when;
    std::optional<bool> ok;
    std::optional<std::string> note;
    std::optional<std::string> city;
};

// Repeats whole lines while they fit and fills up with dots to exactly the given size. "Line
// ë\r\n" is 9 bytes in UTF-8, so 1505 bytes hold 167 lines (1503) and two dots. The line must not
// be empty, or the loop would not end.
std::string linesOf(const std::string& line, std::size_t bytes) {
    std::string out;
    while (out.size() + line.size() <= bytes) out += line;
    return out + std::string(bytes - out.size(), '.');
}

// The values sit on limits: 20 letters fill NAME and 999999.99 takes all 9 places of QTY. The
// notes of 510, 511, 512 and 1022 bytes lie around the 512-byte memo block of dBase III: with two
// end bytes, 510 fills one block and 1022 fills two, while 511 and 512 run over. The last row has
// no value at all. The second test changes rows[1] by position, so keep the order.
std::vector<Row> sampleRows() {
    return {
        {"Zoë Lane", 12.5, Date{2024, 2, 29}, true, "short note", "Montréal"},
        {"  Al", -3.25, Date{}, false, "", "Québec"},
        {"", std::nullopt, std::nullopt, std::nullopt, std::string(511, 'y'), std::nullopt},
        {std::string(20, 'x'), 999999.99, Date{1999, 12, 31}, true, std::string(510, 'x'), "Ottawa"},
        {"Ünïcödé 名前", 0.0, Date{2000, 1, 1}, false, std::string(512, 'z'), "Saint-Lô"},
        {"Lines", 1.0, Date{1900, 1, 1}, std::nullopt, linesOf("Line ë\r\n", 1505), ""},
        {"Boundary", 7.0, Date{2155, 12, 31}, true, std::string(1022, 'b'), "x"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
}

std::string jsonNumber(double v) {
    char text[64];
    // Two decimals, as QTY stores them: -3.25 gives "-3.25" and 0.0 gives "0.00". JSON needs a
    // point, so this relies on a C locale that writes one.
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

std::string isoDate(const Date& d) {
    char text[16];
    // Padded with zeros to the form of Python's isoformat(), because kReadScript compares dates as
    // text: 29 February 2024 must be "2024-02-29".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

// The rows as the readers should return them: blanks read as null (empty
// text for C and M), empty dates as null.
std::string expectedJson(const std::vector<Row>& rows) {
    using interop::jsonString;
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (i > 0) out += ",\n";
        out += "{\"NAME\": " + jsonString(r.name.value_or(""));
        // Tests whether there is a value, not whether it is zero: 0.0 becomes 0.00 and only a
        // missing quantity becomes null.
        out += ", \"QTY\": " + (r.qty ? jsonNumber(*r.qty) : "null");
        out += ", \"WHEN\": " + (r.when && !r.when->isEmpty() ? jsonString(isoDate(*r.when)) : "null");
        // Three states: true, false and never written. The std::string is needed because two plain
        // literals cannot be joined with +.
        out += ", \"OK\": " + std::string(r.ok ? (*r.ok ? "true" : "false") : "null");
        out += ", \"NOTE\": " + jsonString(r.note.value_or(""));
        out += ", \"CITY\": " + jsonString(r.city.value_or("")) + "}";
    }
    return out + "]\n";
}

// Reads the table with both Python readers and compares with the JSON.
constexpr const char* kReadScript = R"PY(
import sys, json, datetime
import dbf, dbfread

path, expected_path = sys.argv[1], sys.argv[2]
expected = json.load(open(expected_path, encoding='utf-8'))
errors = []

def same(got, want, name):
    if name in ('NAME', 'CITY'):
        return (got or '').rstrip(' ') == want
    if name == 'NOTE':
        return (got or '') == want
    if name == 'QTY':
        return (got is None and want is None) or (got is not None and want is not None and abs(got - want) < 1e-9)
    if name == 'WHEN':
        return (not got and want is None) or (bool(got) and got.isoformat() == want)
    if name == 'OK':
        return got == want

def compare(reader, records):
    if len(records) != len(expected):
        errors.append('%s: %d records, expected %d' % (reader, len(records), len(expected)))
    for number, (got, want) in enumerate(zip(records, expected), 1):
        for name, value in want.items():
            if not same(got[name], value, name):
                errors.append('%s: record %d %s: %r, expected %r' % (reader, number, name, got[name], value))

compare('dbfread', [dict(r) for r in dbfread.DBF(path, encoding='utf-8', char_decode_errors='strict')])

table = dbf.Table(path, codepage='utf8')
table.open(dbf.READ_ONLY)
rows = []
for record in table:
    rows.append({name: record[name.lower()] for name in expected[0].keys()} if expected else {})
table.close()
compare('python3-dbf', rows)

print('\n'.join(errors[:20]))
sys.exit(1 if errors else 0)
)PY";

// Writes a table with python3-dbf from the JSON rows.
constexpr const char* kWriteScript = R"PY(
import sys, json, datetime
import dbf

path, structure, rows_path = sys.argv[1], sys.argv[2], sys.argv[3]
rows = json.load(open(rows_path, encoding='utf-8'))
table = dbf.Table(path, structure, dbf_type='db3', codepage='utf8')
table.open(dbf.READ_WRITE)
for row in rows:
    when = datetime.date.fromisoformat(row['WHEN']) if row['WHEN'] else None
    table.append((row['NAME'], row['QTY'], when, row['OK'], row['NOTE'], row['CITY']))
table.close()
)PY";

// Dbf::create makes the file, WorkArea fills it record by record, and kReadScript opens it with
// dbfread and python3-dbf in turn. The script collects the differences of both readers before it
// exits with 1, so one run shows which of them disagrees.
TEST(DbfInterop, TablesWrittenHereReadTheSameByPythonReaders) {
    auto python = interop::pythonWith({"dbf", "dbfread"});
    if (!python) GTEST_SKIP() << "python3-dbf and python3-dbfread are not installed";
    fixtures::TempDir dir;
    const std::string path = dir.file("ours.dbf");
    table::Dbf::create(path, kFields);

    std::vector<Row> rows = sampleRows();
    {
        // The block ends the work area before Python opens the same files.
        table::WorkArea area;
        area.DBUSEAREA(path);
        for (const Row& r : rows) {
            area.DBAPPEND();
            // Missing values are not put at all, so those fields keep what DBAPPEND left in them;
            // the last sample row is an append with no put.
            if (r.name) area.put("NAME", *r.name);
            if (r.qty) area.put("QTY", *r.qty);
            if (r.when) area.put("WHEN", *r.when);
            if (r.ok) area.put("OK", *r.ok);
            if (r.note) {
                // A memo changed once: readers must see only the new text.
                area.put("NOTE", std::string("an earlier text"));
                // For the row with an empty note this replaces the earlier text with nothing, and
                // the readers must then see no text.
                area.put("NOTE", *r.note);
            }
            if (r.city) area.put("CITY", *r.city);
        }
        // A value longer than the field is cut before a character, never inside one.
        area.DBAPPEND();
        area.put("CITY", std::string("Sainte-Thérèse"));  // byte 10 is half of "é"
        area.DBCLOSEAREA();
    }
    // The record appended last, as readers should see it: nine bytes of the city, the tenth a
    // blank that the script strips. It joins the rows only now, so that the loop above does not
    // write it a second time.
    Row cut;
    cut.city = "Sainte-Th";
    rows.push_back(cut);

    interop::writeFile(dir.file("expected.json"), expectedJson(rows));
    interop::writeFile(dir.file("read.py"), kReadScript);
    auto result = tooltest::runProcess(
        {*python, dir.file("read.py"), path, dir.file("expected.json")});
    // The script prints up to 20 differences, which appear here when the exit code is not 0.
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

// The opposite direction: the JSON that served as the expectation above is now the input of
// kWriteScript, and the rows are compared with what Dbf reads.
TEST(DbfInterop, TablesWrittenByPythonDbfReadHere) {
    auto python = interop::pythonWith({"dbf"});
    if (!python) GTEST_SKIP() << "python3-dbf is not installed";
    fixtures::TempDir dir;
    const std::string path = dir.file("theirs.dbf");
    std::vector<Row> rows = sampleRows();
    rows[1].name = "Al";  // python3-dbf drops leading blanks when it writes
    // The JSON has null for an empty date as for a missing one, so Python cannot tell them apart;
    // from here on both count as missing.
    for (Row& r : rows) {
        if (r.when && r.when->isEmpty()) r.when.reset();
    }
    interop::writeFile(dir.file("rows.json"), expectedJson(rows));
    interop::writeFile(dir.file("write.py"), kWriteScript);
    auto result = tooltest::runProcess(
        {*python, dir.file("write.py"), path, kPythonStructure, dir.file("rows.json")});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;

    auto dbf = table::Dbf::open(path);
    // Must hold before the loop, which takes rows[recno - 1] for each record in the table.
    ASSERT_EQ(dbf->recordCount(), rows.size());
    ASSERT_EQ(dbf->fields().size(), kFields.size());
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        EXPECT_EQ(dbf->fields()[i].name, kFields[i].name);
        EXPECT_EQ(dbf->fields()[i].type, kFields[i].type);
    }
    std::string record;
    // Record numbers start at 1, the rows at 0.
    for (uint32_t recno = 1; recno <= dbf->recordCount(); ++recno) {
        SCOPED_TRACE("record " + std::to_string(recno));
        const Row& want = rows[recno - 1];
        dbf->readRecord(recno, record);
        auto text = [&](std::size_t field) {
            std::string s = std::get<std::string>(dbf->fieldValue(record, field));
            // Removes the padding on the right but keeps leading blanks. For a field of blanks
            // only, find_last_not_of gives npos, npos + 1 wraps to 0, and the whole text is
            // erased.
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        // Looks at the stored bytes, not the decoded value, so that a blank quantity is told from
        // the 0.0 in one of the rows.
        auto blank = [&](std::size_t field) {
            const table::Field& f = dbf->fields()[field];
            return record.substr(f.offset, f.width).find_first_not_of(' ') == std::string::npos;
        };
        EXPECT_EQ(text(0), want.name.value_or(""));
        if (want.qty) {
            EXPECT_NEAR(std::get<double>(dbf->fieldValue(record, 1)), *want.qty, 1e-9);
        } else {
            EXPECT_TRUE(blank(1));
        }
        if (want.when) {
            EXPECT_EQ(std::get<Date>(dbf->fieldValue(record, 2)), *want.when);
        } else {
            EXPECT_TRUE(std::get<Date>(dbf->fieldValue(record, 2)).isEmpty());
        }
        if (want.ok) {
            EXPECT_EQ(std::get<bool>(dbf->fieldValue(record, 3)), *want.ok);
        } else {
            // dBase files mark a logical field without a value by a blank or by "?", so either
            // will do.
            EXPECT_TRUE(blank(3) || record[dbf->fields()[3].offset] == '?');
        }
        // Compared whole, without trimming, so line ends and the exact length count.
        EXPECT_EQ(std::get<std::string>(dbf->fieldValue(record, 4)), want.note.value_or(""));
        EXPECT_EQ(text(5), want.city.value_or(""));
    }
    // Lets go of the table before the check tool opens the same file.
    dbf.reset();
    auto check = tooltest::runTool({"check", path});
    EXPECT_EQ(check.out, "ok\n") << check.err;
}

}  // namespace
