// orrindel-db run as a program: what info and dump show, how a wrong call
// or a held or read-only file is met, and exit codes.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/tools/run_process.h"
#include "tests/tools/tool_fixture.h"

namespace tooltest {
namespace {

// Calling the tool with nothing counts as asking for help, not as a wrong call: usage goes to
// standard output, standard error stays empty and the exit code is 0.
TEST_F(ToolTest, HelpAndNoArgumentsPrintUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
        auto result = runTool(args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        // Only fragments are looked for, so the usage text can be reworded around them.
        for (const char* command : {"init DIR", "info FILE", "dump FILE", "index FILE",
                                    "seek FILE", "order FILE", "check FILE", "deleted"}) {
            EXPECT_NE(result.out.find(command), std::string::npos) << command;
        }
    }
}

TEST_F(ToolTest, VersionIsTheProjectsOwn) {
    auto result = runTool({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    // ORRINDEL_VERSION is built into the test, so the test and the tool must be built with the
    // same value.
    EXPECT_EQ(result.out, std::string("orrindel-db ") + ORRINDEL_VERSION + "\n");
}

TEST_F(ToolTest, InfoShowsHeaderAndFields) {
    auto result = runTool({"info", mixedTable()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto out = lines(result.out);
    // The lengths follow from the fields. The header is 32 bytes, plus 5 descriptors of 32, plus 1
    // end byte: 193. A record is 1 byte for the deletion mark plus 10 + 6 + 8 + 1 + 10: 36.
    const std::vector<std::string> expected = {
        "file: " + m_dir.file("mixed.dbf"),
        "version: 0x83 (dBase III with memo)",
        "records: 4",
        "header length: 193",
        "record length: 36",
        "last update: " + todayIso(),
        "fields: 5",
        "  FIELD      TYPE WIDTH DEC",
        "  NAME       C       10   0",
        "  QTY        N        6   2",
        "  WHEN       D        8   0",
        "  OK         L        1   0",
        "  NOTE       M       10   0",
    };
    EXPECT_EQ(out, expected);
}

TEST_F(ToolTest, DumpPlainShowsEveryRecordOnOneLine) {
    auto result = runTool({"dump", mixedTable()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Each line opens with two characters, "* " for a deleted record and two spaces otherwise, so
    // the four spaces before Al are the mark and two spaces of the name itself. Trailing padding
    // is cut. A backslash in the data is doubled, which keeps a stored backslash and r apart from
    // an escaped CR; a bar in the data is left as it is.
    EXPECT_EQ(result.out,
              "    Al | 3.50 | 2024-02-29 | T | line1\\rline2, \"q\"\n"
              "* Smith | -12.00 |  | F | \n"
              "   |  |  |  | \n"
              "  Zoë|x\\\\y | 0.00 | 1999-12-31 |  | tab\\there\\n\n");
}

TEST_F(ToolTest, DumpCsvQuotesAsRfc4180) {
    auto result = runTool({"dump", mixedTable(), "--csv"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Unlike the plain dump, CSV escapes nothing with backslashes: CR, LF and TAB come out raw. A
    // value is quoted when it holds a comma, a quote or a line break, and inner quotes are
    // doubled. The first column carries the deletion mark, and lines end in CR LF.
    EXPECT_EQ(result.out,
              "*,NAME,QTY,WHEN,OK,NOTE\r\n"
              ",  Al,3.50,2024-02-29,T,\"line1\rline2, \"\"q\"\"\"\r\n"
              "*,Smith,-12.00,,F,\r\n"
              ",,,,,\r\n"
              ",Zoë|x\\y,0.00,1999-12-31,,\"tab\there\n\"\r\n");
    // The flag may come first as well.
    EXPECT_EQ(runTool({"dump", "--csv", m_dir.file("mixed.dbf")}).out, result.out);
}

TEST_F(ToolTest, DumpShowsTextInUtf8WhateverTheCodePage) {
    const std::string path = m_dir.file("cp850.dbf");
    // Byte 0x81 is ü in code page 850. The length 8 is passed because the two closing NULs would
    // otherwise end the string early; they fill up the field and must not appear in the output.
    fixtures::DbfBuilder()
        .codePage(0x02)
        .field("NAME", 'C', 8)
        .field("NOTE", 'M', 10)
        .record({std::string("M\x81ller\0\0", 8), fixtures::memoPointer(1)})
        .write(path);
    // The literal is split before the e, which would otherwise be read as a third hex digit after
    // E1. The text lands in the memo block that memoPointer(1) names: 0x81 is ü and 0xE1 is ß,
    // giving Grüße.
    fixtures::writeFile(m_dir.file("cp850.dbt"), fixtures::dbtBytes({"Gr\x81\xE1" "e"}));
    auto result = runTool({"dump", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "  Müller | Grüße\n");
}

// What a damaged or hostile table holds reaches a terminal as text: every
// control character and every byte that is not UTF-8 shown as \xNN, in
// every field type, as CR, LF and TAB already were.
TEST_F(ToolTest, DumpPlainShowsControlBytesEscaped) {
    // clang-format off
    const struct {
        // Names the case in the trace when its line differs.
        const char* what;
        std::vector<std::string> stored;  // NAME C12, QTY N4, OK L1
        // The expected line without its newline, starting with the two characters of the deletion
        // mark. Valid UTF-8 is not enough to be shown as it is: C2 9B encodes the control
        // character U+009B, so both of its bytes are escaped, while ë and the check mark pass
        // through.
        const char* shown;
    } kCases[] = {
        {"a screen-clearing sequence", {"a\x1B[2Jb", "   1", "T"},       "  a\\x1B[2Jb | 1 | T"},
        {"BEL and DEL, ESC in N and L", {"\x07x\x7F", "\x1B[5m", "\x1B"}, "  \\x07x\\x7F | \\x1B[5m | \\x1B"},
        {"a NUL inside the text",      {std::string("a\0b", 3), "", ""},  "  a\\x00b |  | "},
        {"C1 CSI as UTF-8 writes it, and a lone byte 0x9B",
                                       {"x\xC2\x9B" "2Jy", "\x9B" "2J", "?"}, "  x\\xC2\\x9B2Jy | \\x9B2J | "},
        {"UTF-8 text stays as it is",  {"Zo\xC3\xAB \xE2\x9C\x93", "", "F"}, "  Zo\xC3\xAB \xE2\x9C\x93 |  | F"},
    };
    // clang-format on
    fixtures::DbfBuilder builder;
    builder.field("NAME", 'C', 12).field("QTY", 'N', 4).field("OK", 'L', 1);
    std::string expected;
    // The cases become records of one table, dumped in a single run. Records and expected lines
    // are added in the same order, so line i of the output belongs to kCases[i].
    for (const auto& c : kCases) {
        builder.record(c.stored);
        expected += std::string(c.shown) + "\n";
    }
    const std::string path = m_dir.file("hostile.dbf");
    builder.write(path);
    auto result = runTool({"dump", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto got = lines(result.out);
    const auto want = lines(expected);
    // Stops here on a different count, because the loop below uses one index for got, want and
    // kCases.
    ASSERT_EQ(got.size(), want.size()) << result.out;
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(kCases[i].what);
        EXPECT_EQ(got[i], want[i]);
    }
}

// A damaged descriptor's name reaches the terminal escaped too.
TEST_F(ToolTest, InfoShowsControlBytesOfAFieldNameEscaped) {
    const std::string path = m_dir.file("named.dbf");
    fixtures::DbfBuilder().field("A\x1B[2J", 'C', 3).record({"x"}).write(path);
    auto result = runTool({"info", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find('\x1B'), std::string::npos);
    // The name column is padded by its escaped length: the stored 5 bytes show as 8 characters,
    // and two more spaces fill the 10-wide column before the separating one.
    EXPECT_NE(result.out.find("  A\\x1B[2J   C        3   0\n"), std::string::npos) << result.out;
}

TEST_F(ToolTest, DumpResolvesLongMemosAcrossBlocks) {
    std::string path = m_dir.file("memos.dbf");
    // With memo blocks of 512 bytes, 511 characters leave one byte of the first block, and 1505
    // run over three blocks. The change from a to b at 1000 falls inside the second block, so a
    // repeated or dropped block would alter the text.
    const std::string memo511(511, 'm');
    const std::string memo1505 = std::string(1000, 'a') + std::string(505, 'b');
    makeTable(path, kMixedFields,
              {{std::string("a"), std::nullopt, std::nullopt, std::nullopt, memo511},
               {std::string("b"), std::nullopt, std::nullopt, std::nullopt, memo1505}});
    auto result = runTool({"dump", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "  a |  |  |  | " + memo511 + "\n  b |  |  |  | " + memo1505 + "\n");
}

// Oddities the reader reads past are listed after "ok", one a line.
TEST_F(ToolTest, InfoNamesTheDialectAndACountCutShort) {
    fixtures::DbfBuilder()
        .version(0x8B)
        .field("NOTE", 'M', 10)
        .record({""})
        .record({""})
        .write(m_dir.file("iv.dbf"));
    fixtures::writeFile(m_dir.file("iv.dbt"), fixtures::dBase4DbtBytes({}, 1024));
    // Keeps 32 bytes of header, one 32-byte descriptor, the end byte and one record of 11
    // (deletion mark plus the 10-wide memo field). The header still counts 2 records, but only 1
    // is left.
    std::filesystem::resize_file(m_dir.file("iv.dbf"), 32 + 32 + 1 + 11);
    auto result = runTool({"info", m_dir.file("iv.dbf")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> out = lines(result.out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[1], "version: 0x8B (dBase IV with memo, 1024-byte memo blocks)");
    EXPECT_EQ(out[2], "records: 1 (the header counts 2)");
}

TEST_F(ToolTest, BadInvocationsFailWithOneLine) {
    std::string dbf = namesTable();
    std::string ntx = m_dir.file("names.ntx");
    // A good index made first, so that the seek and order cases fail for the table they are given
    // and not for a missing index.
    ASSERT_EQ(runTool({"index", dbf, "NAME", ntx}).exitCode, 0);
    // Same fields but NAME C20: the index does not fit it.
    std::string wide = m_dir.file("wide.dbf");
    std::vector<FieldSpec> wideFields = kMixedFields;
    wideFields[0].width = 20;
    makeTable(wide, wideFields, {{std::string("a")}});
    std::string garbage = m_dir.file("garbage.dbf");
    std::ofstream(garbage) << "this is not a table at all, just some words";
    std::string halfHeader = m_dir.file("half.dbf");
    // A table header takes 32 bytes, so 20 stop in the middle of it.
    std::ofstream(halfHeader, std::ios::binary) << readFile(dbf).substr(0, 20);
    std::string missing = m_dir.file("missing.dbf");
    const std::string dir = m_dir.path().string();

    const struct {
        std::vector<std::string> args;
        // Text that the error must contain. For file problems this is mostly just the file name,
        // which requires the message to say which file is meant without fixing its wording.
        std::string needle;
    } kCases[] = {
        {{"info", missing}, "missing.dbf"},
        {{"dump", missing}, "missing.dbf"},
        {{"check", missing}, "missing.dbf"},
        {{"info", garbage}, "garbage.dbf"},
        {{"dump", halfHeader, "--csv"}, "half.dbf"},
        {{"check", halfHeader}, "half.dbf"},
        {{"info", dir}, dir},
        {{"index", dbf, "NOPE", m_dir.file("x.ntx")}, "no field NOPE"},
        {{"index", dbf, "QTY", m_dir.file("x.ntx")}, "QTY is not a character field"},
        {{"index", dbf, "WHEN", m_dir.file("x.ntx")}, "WHEN is not a character field"},
        {{"index", dbf, "NAME", m_dir.file("x.dbf")}, "must end in .ntx"},
        {{"index", missing, "NAME", m_dir.file("x.ntx")}, "missing.dbf"},
        {{"seek", dbf, m_dir.file("missing.ntx"), "x"}, "missing.ntx"},
        {{"seek", wide, ntx, "a"}, "does not match"},
        {{"order", wide, ntx}, "does not match"},
        {{"check", dbf, dbf}, "names.dbf"},
        {{"check", dbf, garbage}, "garbage.dbf"},
        {{"seek", dbf, ntx}, "usage: orrindel-db seek FILE.dbf FILE.ntx TEXT"},
        {{"dump", dbf, "--xml"}, "usage: orrindel-db dump"},
        {{"dump", "--csv", "--csv"}, "usage: orrindel-db dump"},
        {{"info"}, "usage: orrindel-db info"},
        {{"order", dbf}, "usage: orrindel-db order"},
        {{"check", dbf, ntx, ntx}, "usage: orrindel-db check"},
        {{"init"}, "usage: orrindel-db init"},
        {{"init", dir, "--demo"}, "usage: orrindel-db init"},
        {{"init", dir, "--demo", "-3"}, "--demo"},
        {{"init", dir, "--demo", "12x"}, "--demo"},
        {{"init", dir, "--demo", "99999999999"}, "--demo"},
        {{"--version", dbf}, "usage: orrindel-db --version"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
    };
    // Taken after the index was built and before the failing calls, so the comparison at the end
    // covers those calls alone.
    const std::string tableBytes = readFile(dbf);
    for (const auto& c : kCases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        expectFailure(runTool(c.args), c.needle);
    }
    // None of the failures touched the table.
    EXPECT_EQ(readFile(dbf), tableBytes);
    // Several cases name x.ntx as the index to make, and one names x.dbf; a refused call must
    // leave no file behind at either path.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("x.ntx")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("x.dbf")));
}

TEST_F(ToolTest, TableHeldByAnotherOpenIsReportedNotRead) {
    std::string dbf = namesTable();
    // Not used again, but it must stay in scope: the table is held only while this handle lives,
    // and the tool has to run in that time.
    auto holder = table::Dbf::open(dbf);
    auto result = runTool({"dump", dbf});
    expectFailure(result, "names.dbf");
}

// Looking at files needs no right to write them: info, dump, check, seek and
// order read a table, its memo file and its index that the user may only
// read (for root, who may write anything, as another user), and change
// nothing.
TEST_F(ToolTest, LookingAtReadOnlyFilesWorks) {
    const std::string dbf = namesTable();
    const std::string ntx = m_dir.file("names.ntx");
    // The index has to be built before the write permissions are taken away.
    ASSERT_EQ(runTool({"index", dbf, "NAME", ntx}).exitCode, 0);
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        before[entry.path().string()] = readFile(entry.path().string());
        std::filesystem::permissions(entry.path(), std::filesystem::perms(0444));
    }
    // Read and enter only, so the tool cannot create a file beside the table either.
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0555));
    std::vector<std::string> asUser;
    // Permission bits do not stop root from writing, so under root the tool is started through
    // setpriv with another user and group and no extra groups.
    if (::geteuid() == 0) {
        asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  tooltest::toolPath()};
    } else {
        asUser = {tooltest::toolPath()};
    }
    // --help needs no table, so a failure here means the tool cannot be started this way at all,
    // which is a reason to skip rather than to fail.
    std::vector<std::string> probe = asUser;
    probe.push_back("--help");
    if (tooltest::runProcess(probe).exitCode != 0) {
        // GTEST_SKIP returns from the test, so the folder has to be made writable again here; the
        // matching line further down would not be reached.
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
        GTEST_SKIP() << "the tool cannot be run as another user here (setpriv, or a build folder "
                        "only its owner may enter)";
    }
    const struct {
        std::vector<std::string> args;
        const char* shown;
    } cases[] = {
        {{"info", dbf}, "records: 7"},
        {{"dump", dbf}, "Smithers"},
        {{"check", dbf, ntx}, "ok"},
        {{"seek", dbf, ntx, "Smithers"}, "3"},
        {{"order", dbf, ntx}, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = asUser;
        // runProcess takes the full command line, unlike runTool, so the program and any setpriv
        // prefix come first.
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const tooltest::ProcessResult result = tooltest::runProcess(argv);
        // EXPECT and not ASSERT: returning from inside this loop would leave the folder read-only.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(c.shown), std::string::npos) << result.out;
    }
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
    for (const auto& [path, bytes] : before) EXPECT_EQ(readFile(path), bytes) << path;
    // The byte comparison only visits files that existed before. Counting the entries also catches
    // a file left behind by one of the commands.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()),
                            std::filesystem::directory_iterator()),
              static_cast<long>(before.size()));
}

}  // namespace
}  // namespace tooltest
