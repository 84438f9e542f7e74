// The start's index step (DBCREATEINDEX over an existing file): an index that
// holds exactly what a build writes is kept untouched; one damaged in any
// way, by a kill, by another program or by hand, is never kept but replaced
// by what a fresh build writes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/ntx.h"
#include "table/work_area.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::readFile;
using fixtures::u16At;
using fixtures::u32At;
using fixtures::writeFile;

constexpr std::size_t kPage = 1024;
constexpr uint32_t kRecords = 3000;  // three levels with 10-byte keys
constexpr uint16_t kWidth = 10;

void put16(std::string& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Byte offset of logical item i of the page at `page`.
std::size_t itemAt(const std::string& b, uint32_t page, std::size_t i) {
    return page + u16At(b, page + 2 + 2 * i);
}
uint32_t childOf(const std::string& b, uint32_t page, std::size_t i) {
    return u32At(b, itemAt(b, page, i));
}
uint32_t recnoOf(const std::string& b, uint32_t page, std::size_t i) {
    return u32At(b, itemAt(b, page, i) + 4);
}
std::string keyOf(const std::string& b, uint32_t page, std::size_t i) {
    return b.substr(itemAt(b, page, i) + 8, kWidth);
}
uint32_t rootOf(const std::string& b) { return u32At(b, 4); }

// Leaves in key order, under a root of middle pages.
std::vector<uint32_t> leavesOf(const std::string& b) {
    std::vector<uint32_t> leaves;
    const uint32_t root = rootOf(b);
    for (std::size_t m = 0; m <= u16At(b, root); ++m) {
        const uint32_t mid = childOf(b, root, m);
        for (std::size_t l = 0; l <= u16At(b, mid); ++l) leaves.push_back(childOf(b, mid, l));
    }
    return leaves;
}

struct FileId {
    ino_t inode;
    timespec modified;
};
FileId idOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_mtim};
}
bool sameFile(const FileId& a, const FileId& b) {
    return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

class IndexKeep : public ::testing::Test {
protected:
    void SetUp() override {
        // Few names, so that many keys are equal and only the record number
        // orders them; every seventh record deleted, as a build keeps those.
        fixtures::DbfBuilder builder;
        builder.field("NAME", 'C', kWidth).field("PHONE", 'C', 5);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            builder.record({"N" + std::to_string((r * 7919) % 400), std::to_string(r)},
                           r % 7 == 0);
        }
        m_table = builder.bytes();
        writeFile(dbf, m_table);
        startIndexStep();
        m_fresh = readFile(ntx);
        ASSERT_TRUE(m_fresh == freshBuild());
        ASSERT_EQ(leavesOf(m_fresh).size(), 59u);
    }

    // What the start does: the table open, then the name index made or kept.
    void startIndexStep() {
        table::WorkArea area;
        area.DBUSEAREA(dbf);
        area.DBCREATEINDEX(ntx, "Name");
        area.DBCLOSEAREA();
    }

    std::vector<char> column(uint16_t width = kWidth) {
        auto table = table::Dbf::open(dbf);
        std::vector<char> keys;
        for (uint32_t r = 1; r <= table->recordCount(); ++r) {
            std::string record;
            table->readRecord(r, record);
            std::string key = record.substr(1, kWidth);
            key.resize(width, ' ');
            keys.insert(keys.end(), key.begin(), key.end());
        }
        return keys;
    }

    // The bytes a build from the table as it stands writes.
    std::string freshBuild() {
        const std::string path = m_dir.file("expected.ntx");
        table::Ntx::build(path, "Name", kWidth, column());
        return readFile(path);
    }

    fixtures::TempDir m_dir;
    const std::string dbf = m_dir.file("customers.dbf");
    const std::string ntx = m_dir.file("customers.ntx");
    std::string m_table;
    std::string m_fresh;
};

TEST_F(IndexKeep, DamagedIndexIsReplacedByAFreshBuild) {
    const std::string& base = m_fresh;
    const std::vector<uint32_t> leaves = leavesOf(base);
    const uint32_t leaf = leaves[3];
    const uint32_t mid = childOf(base, rootOf(base), 0);
    // Two neighbours with the same key: swapping them breaks nothing but
    // the order of their record numbers.
    uint32_t twinLeaf = 0;
    std::size_t twin = 0;
    for (uint32_t page : leaves) {
        for (std::size_t i = 0; i + 1 < u16At(base, page) && twinLeaf == 0; ++i) {
            if (keyOf(base, page, i) == keyOf(base, page, i + 1)) twinLeaf = page, twin = i;
        }
    }
    ASSERT_NE(twinLeaf, 0u);
    const auto roomy = std::find_if(leaves.begin(), leaves.end(),
                                    [&](uint32_t p) { return u16At(base, p) < 50; });
    ASSERT_NE(roomy, leaves.end());
    const uint32_t roomyLeaf = *roomy;
    const auto otherProgram = [this](const std::function<void(table::Dbf&)>& change) {
        return [this, change](std::string&) {
            auto table = table::Dbf::open(dbf);
            change(*table);
        };
    };

    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"one key byte changed", [&](std::string& b) { b[itemAt(b, leaf, 3) + 8 + 9] = 'x'; }},
        {"two entries of one key swapped",
         [&](std::string& b) {
             const std::size_t at = twinLeaf + 2 + 2 * twin;
             const uint16_t first = u16At(b, at);
             put16(b, at, u16At(b, at + 2));
             put16(b, at + 2, first);
         }},
        {"record number changed to another",
         [&](std::string& b) { put32(b, itemAt(b, leaf, 2) + 4, recnoOf(b, leaf, 9)); }},
        {"record number 0", [&](std::string& b) { put32(b, itemAt(b, leaf, 2) + 4, 0); }},
        {"record number beyond the count",
         [&](std::string& b) { put32(b, itemAt(b, leaf, 2) + 4, kRecords + 1); }},
        {"an entry missing",
         [&](std::string& b) { put16(b, leaf, static_cast<uint16_t>(u16At(b, leaf) - 1)); }},
        {"an extra entry",
         [&](std::string& b) {
             const uint16_t n = u16At(b, roomyLeaf);
             const std::size_t last = itemAt(b, roomyLeaf, n - 1u);
             b.replace(itemAt(b, roomyLeaf, n), 8 + kWidth, b, last, 8 + kWidth);
             put32(b, itemAt(b, roomyLeaf, n) + 4, recnoOf(b, roomyLeaf, n - 1u) + 1);
             put16(b, roomyLeaf, static_cast<uint16_t>(n + 1));
         }},
        {"a record appended by another program",
         otherProgram([](table::Dbf& t) {
             std::string record = t.blankRecord();
             record.replace(1, 3, "N17");
             t.append(record);
         })},
        {"a record's name changed by another program",
         otherProgram([](table::Dbf& t) {
             std::string record;
             t.readRecord(1234, record);
             record[1] = 'M';
             t.writeRecord(1234, record);
         })},
        {"another key expression", [](std::string& b) { b.replace(22, 4, "NAME"); }},
        {"another key size",
         [this](std::string&) { table::Ntx::build(ntx, "Name", 12, column(12)); }},
        {"unique flag set", [](std::string& b) { b[278] = 1; }},
        {"a stray page appended", [](std::string& b) { b.append(kPage, '\0'); }},
        {"a page reached twice",
         [&](std::string& b) { put32(b, itemAt(b, mid, 1), childOf(b, mid, 0)); }},
        {"free list pointing outside",
         [](std::string& b) { put32(b, 8, static_cast<uint32_t>(b.size())); }},
        {"free list pointing into the tree", [&](std::string& b) { put32(b, 8, leaf); }},
        {"changing mark set", [](std::string& b) { put16(b, 0, 0x8006); }},
        {"truncated by a page", [](std::string& b) { b.resize(b.size() - kPage); }},
        {"cut inside a page", [](std::string& b) { b.resize(b.size() - 100); }},
        {"empty file", [](std::string& b) { b.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dbf, m_table);
        writeFile(ntx, base);
        std::string bytes = base;
        c.damage(bytes);
        if (readFile(ntx) == base) writeFile(ntx, bytes);  // unless the case wrote it
        ASSERT_NO_THROW(startIndexStep());
        EXPECT_TRUE(readFile(ntx) == freshBuild()) << "not what a fresh build writes";
    }
}

TEST_F(IndexKeep, SoundIndexIsKeptUntouched) {
    const FileId built = idOf(ntx);
    startIndexStep();
    EXPECT_TRUE(sameFile(idOf(ntx), built)) << "a freshly built index was written again";

    // Inserts, key changes and removals leave a sound index laid out unlike
    // a build (pages split, merged and freed): kept as it is.
    {
        table::WorkArea area;
        area.DBUSEAREA(dbf);
        area.DBSETINDEX(ntx);
        for (int i = 0; i < 400; ++i) {
            area.DBAPPEND();
            area.put("NAME", table::Value(std::string("A") + std::to_string(i % 37)));
        }
        for (uint32_t r = 1; r <= kRecords; r += 3) {
            area.DBGOTO(r);
            area.put("NAME", table::Value(std::string("Z") + std::to_string(r % 11)));
        }
        area.DBCLOSEAREA();
    }
    const std::string updated = readFile(ntx);
    ASSERT_FALSE(updated == freshBuild()) << "the updates left a build's layout";
    const FileId before = idOf(ntx);
    startIndexStep();
    EXPECT_TRUE(sameFile(idOf(ntx), before)) << "a sound updated index was rebuilt";
    EXPECT_TRUE(readFile(ntx) == updated);

    // Kept, it still walks in name order over every record.
    auto index = table::Ntx::open(ntx);
    EXPECT_NO_THROW(index->verify());
    const std::vector<char> keys = column();
    std::vector<uint32_t> expected(keys.size() / kWidth);
    std::iota(expected.begin(), expected.end(), 1u);
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
        return std::string_view(&keys[(a - 1) * kWidth], kWidth) <
               std::string_view(&keys[(b - 1) * kWidth], kWidth);
    });
    std::vector<uint32_t> walked;
    for (bool more = index->first(); more; more = index->next()) walked.push_back(index->recno());
    EXPECT_EQ(walked, expected);
}

// An index can be far larger than its records need: the pages removals
// freed stay in the file, and so does a hole a damage left. Checked against
// its table, the file is then not read in whole, only what its tree and its
// free list reach; what the check finds must not change with that.
TEST(IndexKeepFarLarger, FreedPagesAreSoundAndAHoleIsNot) {
    fixtures::TempDir dir;
    const std::string ntx = dir.file("customers.ntx");
    constexpr uint32_t kBuilt = 20000, kLeft = 10;
    const auto keyOf = [](uint32_t r) {
        std::string key = "N" + std::to_string(r * 7919 % 20011);
        key.resize(kWidth, ' ');
        return key;
    };
    std::vector<char> keys;
    for (uint32_t r = 1; r <= kBuilt; ++r) {
        const std::string key = keyOf(r);
        keys.insert(keys.end(), key.begin(), key.end());
    }
    table::Ntx::build(ntx, "Name", kWidth, keys);
    {
        auto index = table::Ntx::open(ntx);
        for (uint32_t r = kLeft + 1; r <= kBuilt; ++r) ASSERT_TRUE(index->remove(keyOf(r), r));
        index->flush();
    }
    ASSERT_GT(std::filesystem::file_size(ntx) / kPage, 300u) << "the removals freed pages";
    keys.resize(kLeft * kWidth);
    const auto checked = [&](const std::vector<char>& column) {
        return [&ntx, column] { table::Ntx::open(ntx)->verifyAgainst("Name", kWidth, column); };
    };
    EXPECT_NO_THROW(checked(keys)());

    std::vector<char> renamed = keys;
    renamed[3 * kWidth + 1] = 'X';
    EXPECT_NE(fixtures::tableErrorOf(checked(renamed)).message().find("record 4"),
              std::string::npos);

    std::filesystem::resize_file(ntx, std::filesystem::file_size(ntx) + (uint64_t{256} << 20));
    EXPECT_NE(fixtures::tableErrorOf(checked(keys)).message().find(
                  "pages are neither in the tree nor free"),
              std::string::npos);
}

}  // namespace
