// NTX files written here walked by Perl XBase: built at each key size, then
// grown by single inserts; kept up to date by the work area through appends
// and writes, and after a pack; and refused by it while marked changing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/ntx.h"
#include "table/work_area.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"

namespace {

using fixtures::padded;

constexpr std::size_t kKeyWidth = 10;

// The walk: every entry's record number in the index's order. The key type
// is given, so the walk needs no table.
constexpr const char* kPerlWalk = R"PL(
use strict;
use XBase::Index;
my $index = XBase::Index->new($ARGV[0], type => 'C') or die XBase::Index->errstr;
$index->prepare_select or die $index->errstr;
while (my ($key, $recno) = $index->fetch) { print "$recno\n"; }
)PL";

class NtxInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!interop::perlHasXBase()) {
            GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) is not installed";
        }
        interop::writeFile(m_dir.file("walk.pl"), kPerlWalk);
    }
    tooltest::ProcessResult perlWalk(const std::string& ntx) const {
        return tooltest::runProcess({"perl", m_dir.file("walk.pl"), ntx});
    }
    fixtures::TempDir m_dir;
};

// Keys with many duplicates, blanks, both cases and UTF-8, so ties and byte
// order both matter; with `anyBytes`, bytes that are no UTF-8 (>= 0x80, 0xFF)
// too, for an index written without a table.
std::string randomKey(std::mt19937& rng, std::size_t width, bool anyBytes = false) {
    static const std::vector<std::string> kCommon = {
        "",   "Smith",  "smith", "Smithers", "Zo\xC3\xAB", "\xC3\x9cnal",  "Lane",
        "Al", "  lead", "Zz",    "A",        "Smith Jr",   "\xE6\x9D\xB1", "Andersson"};
    static const std::vector<std::string> kBytes = {"\xFF", "\x80\x81"};
    switch (rng() % 5) {
        case 0:
            return padded("", width);
        case 1:
        case 2:
            if (anyBytes && rng() % 4 == 0) return padded(kBytes[rng() % kBytes.size()], width);
            return padded(kCommon[rng() % kCommon.size()].substr(0, width), width);
        default: {
            std::string key;
            const std::size_t length = 1 + rng() % width;
            for (std::size_t i = 0; i < length; ++i) {
                key += anyBytes && rng() % 8 == 0
                           ? '\xFF'
                           : static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26);
            }
            return padded(key, width);
        }
    }
}

std::vector<uint32_t> parseNumbers(const std::string& text) {
    std::vector<uint32_t> out;
    std::istringstream in(text);
    for (uint32_t n; in >> n;) out.push_back(n);
    return out;
}

// Record numbers in (key bytes, record number) order of keys of `width`
// bytes each, record 1 first.
std::vector<uint32_t> orderOf(const std::vector<char>& keys, std::size_t width) {
    std::vector<uint32_t> order(keys.size() / width);
    std::iota(order.begin(), order.end(), 1u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return std::memcmp(keys.data() + (a - 1) * width, keys.data() + (b - 1) * width, width) <
               0;  // memcmp compares unsigned bytes
    });
    return order;
}

std::vector<char> keyBuffer(const std::vector<std::string>& keys) {
    std::vector<char> buffer;
    for (const std::string& key : keys) buffer.insert(buffer.end(), key.begin(), key.end());
    return buffer;
}

// Built at a small, a middle and a large key size (three to four levels
// each), then grown by single inserts, so pages written by both are read.
TEST_F(NtxInterop, PerlXBaseReadsTheSameOrder) {
    const struct {
        uint8_t keySize;
        int count;
    } cases[] = {{8, 3000}, {40, 2000}, {100, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.keySize));
        std::mt19937 rng(c.keySize);
        std::vector<std::string> keys;
        for (int i = 0; i < c.count; ++i) keys.push_back(randomKey(rng, c.keySize, true));
        const std::string ntx = m_dir.file("customers.ntx");
        table::Ntx::build(ntx, "Name", c.keySize, keyBuffer(keys));
        auto index = table::Ntx::open(ntx);
        for (uint32_t recno = 1; recno <= 100; ++recno) {
            std::string& key = keys[recno - 1];
            ASSERT_TRUE(index->remove(key, recno));
            key = padded("M" + std::to_string(recno), c.keySize);
            index->insert(key, recno);
        }
        index->verify();
        index->flush();
        index.reset();

        const auto walk = perlWalk(ntx);
        ASSERT_EQ(walk.exitCode, 0) << walk.err;
        EXPECT_EQ(parseNumbers(walk.out), orderOf(keyBuffer(keys), c.keySize));
    }
}

// While the mark is set, the independent reader refuses the file instead of
// answering from a tree that may be half written; once cleared it reads it.
TEST_F(NtxInterop, PerlXBaseRefusesAnIndexMarkedChanging) {
    const std::string ntx = m_dir.file("customers.ntx");
    table::Ntx::build(ntx, "Name", kKeyWidth,
                      keyBuffer({padded("Smith", kKeyWidth), padded("Adams", kKeyWidth),
                                 padded("Young", kKeyWidth)}));
    auto index = table::Ntx::open(ntx);
    index->markChanging();
    EXPECT_NE(perlWalk(ntx).exitCode, 0);
    index->flush();
    const auto walk = perlWalk(ntx);
    ASSERT_EQ(walk.exitCode, 0) << walk.err;
    EXPECT_EQ(parseNumbers(walk.out), (std::vector<uint32_t>{2, 1, 3}));
}

// Perl XBase, the tool's order and its check agree with the table's own
// column on the index the work area keeps.
void expectAllAgree(const tooltest::ProcessResult& perl, const std::string& dbf,
                    const std::string& ntx) {
    const std::vector<uint32_t> expected = orderOf(table::Dbf::open(dbf)->readColumn(0), kKeyWidth);
    ASSERT_EQ(perl.exitCode, 0) << perl.err;
    auto ours = tooltest::runTool({"order", dbf, ntx});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_EQ(parseNumbers(perl.out), expected);
    EXPECT_EQ(parseNumbers(ours.out), expected);
    auto check = tooltest::runTool({"check", dbf, ntx});
    EXPECT_EQ(check.out, "ok\n") << check.err;
}

TEST_F(NtxInterop, PerlXBaseWalksOurIndexInOrder) {
    const std::string dbfPath = m_dir.file("codes.dbf");
    const std::string ntxPath = m_dir.file("codes.ntx");
    table::Dbf::create(dbfPath, {{"CODE", table::FieldType::Character, kKeyWidth, 0},
                                 {"QTY", table::FieldType::Numeric, 8, 0}});
    std::mt19937 rng(20240229);
    {
        // 5,000 keys of 10 bytes: 50 per page, so three levels.
        auto dbf = table::Dbf::open(dbfPath);
        for (int i = 0; i < 5000; ++i) {
            std::string record = dbf->blankRecord();
            dbf->setFieldValue(record, 0, randomKey(rng, kKeyWidth));
            dbf->setFieldValue(record, 1, static_cast<double>(i));
            dbf->append(record);
        }
    }
    auto built = tooltest::runTool({"index", dbfPath, "CODE", ntxPath});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    {
        SCOPED_TRACE("fresh build");
        expectAllAgree(perlWalk(ntxPath), dbfPath, ntxPath);
    }

    {
        // Appends and key changes, each kept in the open index as it happens.
        table::WorkArea area;
        area.DBUSEAREA(dbfPath);
        area.DBSETINDEX(ntxPath);
        for (int op = 0; op < 1500; ++op) {
            if (rng() % 5 < 3) {
                area.DBAPPEND();
            } else {
                area.DBGOTO(1 + static_cast<int64_t>(rng() % area.LASTREC()));
            }
            area.put("CODE", randomKey(rng, kKeyWidth));
            if (op % 7 == 0) area.put("QTY", static_cast<double>(op));  // not a key change
        }
        area.DBCLOSEAREA();
    }
    {
        SCOPED_TRACE("after appends and writes through the work area");
        expectAllAgree(perlWalk(ntxPath), dbfPath, ntxPath);
    }

    {
        // A pack renumbers the index's entries instead of sorting again:
        // the first and last records and a scattering between them go.
        table::WorkArea area;
        area.DBUSEAREA(dbfPath);
        area.DBSETINDEX(ntxPath);
        const int64_t last = area.LASTREC();
        for (int64_t r : {int64_t{1}, last}) {
            area.DBGOTO(r);
            area.DBDELETE();
        }
        for (int i = 0; i < 300; ++i) {
            area.DBGOTO(2 + static_cast<int64_t>(rng() % (last - 2)));
            area.DBDELETE();
        }
        area.DBPACK();
        area.DBCLOSEAREA();
    }
    {
        SCOPED_TRACE("after a pack");
        expectAllAgree(perlWalk(ntxPath), dbfPath, ntxPath);
    }
}

}  // namespace
