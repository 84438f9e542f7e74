// Notes files and the appointment book as the windows write them, read back by
// other programs' readers (python3-dbf, dbfread, Perl XBase), memos included.
#include <gtest/gtest.h>

#include <QTest>

#include "app/store.h"
#include "gui/gui.h"
#include "tests/app/app_fixture.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"

namespace {

using apptest::AppTest;

// Prints every record of each table as "field|field|..." lines, memos with
// their carriage returns shown as "\r", once per reader.
constexpr const char* kPythonDump = R"PY(
import sys, dbf, dbfread

def show(value):
    if value is None:
        return ''
    if hasattr(value, 'strftime'):
        return value.strftime('%Y%m%d')
    return str(value).rstrip(' ').replace('\r', '\\r')

for path in sys.argv[1:]:
    for record in dbfread.DBF(path, encoding='utf-8', char_decode_errors='strict'):
        print('dbfread|' + '|'.join(show(v) for v in record.values()))
    table = dbf.Table(path, codepage='utf8')
    table.open(dbf.READ_ONLY)
    for record in table:
        print('python3-dbf|' + '|'.join(show(v) for v in record))
    table.close()
)PY";

// Takes records from 0 to last_record, the index of the last record, and drops those flagged
// deleted. Undefined values become empty, trailing blanks go and carriage returns print as a
// backslash and "r", matching the Python dump so both can be compared with the same expected rows.
constexpr const char* kPerlDump = R"PL(
use strict;
use XBase;
binmode STDOUT;
for my $path (@ARGV) {
    my $table = new XBase $path or die XBase->errstr;
    for my $n (0 .. $table->last_record) {
        my ($deleted, @values) = $table->get_record($n);
        next if $deleted;
        print 'XBase|', join('|', map { my $v = defined $_ ? $_ : ''; $v =~ s/ +$//; $v =~ s/\r/\\r/g; $v } @values), "\n";
    }
}
)PL";

// Each row gets the reader's name in front and a newline behind, so reader "XBase" and row "a|b"
// give "XBase|a|b". No rows give an empty string.
std::string linesFor(const std::string& reader, const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& row : rows) out += reader + "|" + row + "\n";
    return out;
}

TEST_F(AppTest, NotesAndAppointmentsReadTheSameInOtherReaders) {
    // Both modules must be present for the Python half, since its one script imports the two
    // together.
    const auto python = interop::pythonWith({"dbf", "dbfread"});
    const bool perl = interop::perlHasXBase();
    if (!python && !perl) GTEST_SKIP() << "neither python3-dbf/dbfread nor Perl XBase is installed";

    makeCustomers({{"Zoë Lane", "555"}});
    startMain();
    app::area().DBGOTO(1);
    click("GOTHERE");
    press("Main", "Button_5");
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("Boiler: Zoë's\rsecond line"));
    setDate("noteform", "visitdate", QDate(2026, 2, 28));
    press("noteform", "Button_2");
    press("noteform", "Button_5");
    // 700 characters do not fit in one 512-byte memo block, so the readers must follow this text
    // into a second block.
    gui::SETPROPERTY("noteform", "custnote", "value", std::string(700, 'x'));
    setDate("noteform", "visitdate", QDate(2026, 3, 1));
    press("noteform", "Button_2");
    press("noteform", "Button_1");

    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    setDate("apptscr", "apptdate", QDate(2026, 5, 6));
    gui::SETPROPERTY("apptscr", "appttime", "value", std::string("9:30"));
    gui::SETPROPERTY("apptscr", "apptnote", "value", std::string("Visit\rbring ladder"));
    press("apptscr", "Button_1");
    press("apptscr", "Button_4");
    // The readers are separate processes that open the files themselves, so the tables are closed
    // first.
    app::closeAllTables();

    // The doubled backslash stands for the two characters the scripts print, not for a carriage
    // return.
    const std::vector<std::string> notes = {"20260228|Boiler: Zoë's\\rsecond line",
                                            "20260301|" + std::string(700, 'x')};
    const std::vector<std::string> appointments = {"20260506|9:30|Visit\\rbring ladder"};
    // "Zoë" is four bytes in UTF-8, which is all the file name takes from the customer's name; the
    // phone "555" follows it.
    const std::string notesFile = file("Zoë555_notes.dbf");
    const std::string apptFile = file("appt.dbf");
    if (python) {
        interop::writeFile(file("dump.py"), kPythonDump);
        auto result = tooltest::runProcess({*python, file("dump.py"), notesFile, apptFile});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // The script runs both readers on one path before it goes to the next, so the notes appear
        // twice before the first appointment line.
        EXPECT_EQ(result.out, linesFor("dbfread", notes) + linesFor("python3-dbf", notes) +
                                  linesFor("dbfread", appointments) +
                                  linesFor("python3-dbf", appointments));
    }
    if (perl) {
        interop::writeFile(file("dump.pl"), kPerlDump);
        auto result = tooltest::runProcess({"perl", file("dump.pl"), notesFile, apptFile});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // One reader makes a single pass over each path, in argument order.
        EXPECT_EQ(result.out, linesFor("XBase", notes) + linesFor("XBase", appointments));
    }
}

}  // namespace
