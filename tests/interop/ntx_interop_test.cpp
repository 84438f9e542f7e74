// NTX files written here walked by Perl XBase, after a fresh build, after
// the work area has kept the index up to date through appends and writes,
// and after a pack.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/work_area.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"

namespace {

constexpr std::size_t kKeyWidth = 10;

constexpr const char* kPerlWalk = R"PL(
use strict;
use XBase::Index;
my $index = XBase::Index->new($ARGV[0], type => 'C') or die XBase::Index->errstr;
$index->prepare_select or die $index->errstr;
while (my ($key, $recno) = $index->fetch) { print "$recno\n"; }
)PL";

// Keys with many duplicates, blanks, both cases and UTF-8, so ties and byte
// order both matter.
std::string randomKey(std::mt19937& rng) {
    static const std::vector<std::string> kCommon = {"Smith", "smith", "Smithers", "Zoë",
                                                     "Lane", "Al", "  lead", "Zz"};
    switch (rng() % 5) {
        case 0:
            return "";
        case 1:
        case 2:
            return kCommon[rng() % kCommon.size()];
        default: {
            std::string key;
            std::size_t length = 1 + rng() % kKeyWidth;
            for (std::size_t i = 0; i < length; ++i) {
                key += static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26);
            }
            return key;
        }
    }
}

std::vector<uint32_t> parseNumbers(const std::string& text) {
    std::vector<uint32_t> out;
    std::istringstream in(text);
    for (uint32_t n; in >> n;) out.push_back(n);
    return out;
}

// Record numbers in (key bytes, record number) order, from the table itself.
std::vector<uint32_t> expectedOrder(const std::string& dbfPath) {
    auto dbf = table::Dbf::open(dbfPath);
    std::vector<char> keys = dbf->readColumn(0);
    std::vector<uint32_t> order(dbf->recordCount());
    std::iota(order.begin(), order.end(), 1u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return std::memcmp(keys.data() + (a - 1) * kKeyWidth, keys.data() + (b - 1) * kKeyWidth,
                           kKeyWidth) < 0;  // memcmp compares unsigned bytes
    });
    return order;
}

void expectAllAgree(const fixtures::TempDir& dir, const std::string& dbf, const std::string& ntx) {
    std::vector<uint32_t> expected = expectedOrder(dbf);
    auto perl = tooltest::runProcess({"perl", dir.file("walk.pl"), ntx});
    ASSERT_EQ(perl.exitCode, 0) << perl.err;
    auto ours = tooltest::runTool({"order", dbf, ntx});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_EQ(parseNumbers(perl.out), expected);
    EXPECT_EQ(parseNumbers(ours.out), expected);
    auto check = tooltest::runTool({"check", dbf, ntx});
    EXPECT_EQ(check.out, "ok\n") << check.err;
}

TEST(NtxInterop, PerlXBaseWalksOurIndexInOrder) {
    if (!interop::perlHasXBase()) {
        GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) is not installed";
    }
    fixtures::TempDir dir;
    interop::writeFile(dir.file("walk.pl"), kPerlWalk);
    const std::string dbfPath = dir.file("codes.dbf");
    const std::string ntxPath = dir.file("codes.ntx");
    table::Dbf::create(dbfPath, {{"CODE", table::FieldType::Character, kKeyWidth, 0},
                                 {"QTY", table::FieldType::Numeric, 8, 0}});
    std::mt19937 rng(20240229);
    {
        // 5,000 keys of 10 bytes: 50 per page, so three levels.
        auto dbf = table::Dbf::open(dbfPath);
        for (int i = 0; i < 5000; ++i) {
            std::string record = dbf->blankRecord();
            dbf->setFieldValue(record, 0, randomKey(rng));
            dbf->setFieldValue(record, 1, static_cast<double>(i));
            dbf->append(record);
        }
    }
    auto built = tooltest::runTool({"index", dbfPath, "CODE", ntxPath});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    {
        SCOPED_TRACE("fresh build");
        expectAllAgree(dir, dbfPath, ntxPath);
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
            area.put("CODE", randomKey(rng));
            if (op % 7 == 0) area.put("QTY", static_cast<double>(op));  // not a key change
        }
        area.DBCLOSEAREA();
    }
    {
        SCOPED_TRACE("after appends and writes through the work area");
        expectAllAgree(dir, dbfPath, ntxPath);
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
        expectAllAgree(dir, dbfPath, ntxPath);
    }
}

}  // namespace
