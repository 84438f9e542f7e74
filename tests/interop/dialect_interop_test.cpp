// Tables of other dialects as other programs write them: dBase IV tables with
// their memo files (Perl XBase), read and written here and read back there;
// FoxPro and Visual FoxPro tables (python3-dbf), refused in words that say
// what they are.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/table_error.h"
#include "table/work_area.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/fixtures/data_dir.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"

namespace {

// Writes a dBase IV table (0x8B) NAME C20, NOTE M, then sets the block size of
// its new memo file (XBase makes 512-byte blocks and takes the size the header
// names), then writes one record per memo given.
constexpr const char* kPerlWrite = R"PL(
use strict;
use XBase;
my ($path, $blockSize, @memos) = @ARGV;
my $table = XBase->create(name => $path, version => 0x8B, field_names => ['NAME', 'NOTE'],
    field_types => ['C', 'M'], field_lengths => [20, 10], field_decimals => [0, 0])
    or die XBase->errstr;
$table->close;
(my $memoPath = $path) =~ s/\.dbf$/.dbt/;
open(my $memo, '+<:raw', $memoPath) or die $!;
seek($memo, 20, 0);
print $memo pack('v', $blockSize);
close $memo;
$table = XBase->new($path) or die XBase->errstr;
for my $i (0 .. $#memos) {
    $table->set_record($i, "R" . ($i + 1), $memos[$i]) or die $table->errstr;
}
$table->close;
)PL";

// Each record's name and memo, hex, one record a line.
constexpr const char* kPerlRead = R"PL(
use strict;
use XBase;
my $table = XBase->new($ARGV[0]) or die XBase->errstr;
for my $i (0 .. $table->last_record) {
    my (undef, $name, $note) = $table->get_record($i);
    $name =~ s/ +$//;
    print unpack('H*', $name), "\t", unpack('H*', $note // ''), "\n";
}
)PL";

std::string hex(const std::string& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

using DialectInterop = fixtures::DataDirTest;

TEST_F(DialectInterop, DBase4TablesOfPerlXBaseAreReadWrittenAndReadBackThere) {
    if (!interop::perlHasXBase()) GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) is not installed";
    interop::writeFile(m_dir.file("write.pl"), kPerlWrite);
    interop::writeFile(m_dir.file("read.pl"), kPerlRead);
    for (const int blockSize : {64, 512, 1024}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        const std::string table = m_dir.file("iv" + std::to_string(blockSize) + ".dbf");
        // One memo fills its first block exactly; the last runs over three.
        std::vector<std::string> memos = {
            "short", std::string(blockSize - 8, 'x'),
            "line one\r\nline two " + std::string(2 * blockSize, 'y')};
        std::vector<std::string> args = {"perl", m_dir.file("write.pl"), table,
                                         std::to_string(blockSize)};
        args.insert(args.end(), memos.begin(), memos.end());
        const auto written = tooltest::runProcess(args);
        ASSERT_EQ(written.exitCode, 0) << written.err;

        table::WorkArea area;
        area.DBUSEAREA(table);
        ASSERT_EQ(area.LASTREC(), memos.size());
        for (uint32_t r = 1; r <= memos.size(); ++r) {
            area.DBGOTO(r);
            EXPECT_EQ(area.getText("NOTE"), memos[r - 1]) << "record " << r;
        }
        area.DBGOTO(2);
        area.put("NOTE", std::string("changed here, Zoë"));
        area.DBAPPEND();
        area.put("NAME", std::string("R4"));
        area.put("NOTE", std::string(3 * blockSize, 'z'));
        area.DBCLOSEAREA();
        memos[1] = "changed here, Zoë";
        memos.push_back(std::string(3 * blockSize, 'z'));

        const auto read = tooltest::runProcess({"perl", m_dir.file("read.pl"), table});
        ASSERT_EQ(read.exitCode, 0) << read.err;
        std::string expected;
        for (std::size_t i = 0; i < memos.size(); ++i) {
            expected += hex("R" + std::to_string(i + 1)) + "\t" + hex(memos[i]) + "\n";
        }
        EXPECT_EQ(read.out, expected);
    }
}

TEST_F(DialectInterop, FoxProTablesOfPythonDbfAreNamedNotCalledDamaged) {
    const auto python = interop::pythonWith({"dbf"});
    if (!python) GTEST_SKIP() << "python3-dbf is not installed";
    const struct {
        const char* type;
        const char* what;
    } kCases[] = {
        {"fp", "is a FoxPro table (version byte 0xF5)"},
        {"vfp", "is a Visual FoxPro table (version byte 0x30)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.type);
        const std::string path = m_dir.file(std::string(c.type) + ".dbf");
        const auto written = tooltest::runProcess(
            {*python, "-c",
             "import sys, dbf\n"
             "t = dbf.Table(sys.argv[1], 'NAME C(10); NOTE M', dbf_type=sys.argv[2])\n"
             "t.open(dbf.READ_WRITE)\n"
             "t.append(('Ann', 'a memo'))\n"
             "t.close()\n",
             path, c.type});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        const std::string before = fixtures::readFile(path);
        const table::TableError error = fixtures::tableErrorOf([&] { table::Dbf::open(path); });
        EXPECT_EQ(error.code(), table::ErrorCode::Open);
        EXPECT_NE(error.message().find(std::string(c.type) + ".dbf " + c.what +
                                       ", not a damaged one; save it as dBase III or IV"),
                  std::string::npos)
            << error.message();
        EXPECT_EQ(fixtures::readFile(path), before);
    }
}

}  // namespace
