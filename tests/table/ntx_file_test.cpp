// NTX files: builds that replace a file whole, full disks, open errors,
// damaged files met at any step, and the mark that says a change was cut
// short.

#include "table/ntx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "table/write_fault.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/fuzz_seeds.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/table/ntx_bytes.h"

namespace ntxtest {
namespace {

// ---- files, errors, damage ----

TEST(NtxFile, BuildReplacesTheFileAndLeavesNoTemporary) {
    fixtures::TempDir dir;
    const std::string path = dir.file("customers.ntx");
    writeFile(path, Bytes(5000, 'x'));
    Ntx::build(path, "Name", 10, keyBuffer({"A"}, 10));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(readFile(path).size(), 2 * kPage);

    const std::string nowhere = dir.file("missing/customers.ntx");
    expectTableError([&] { Ntx::build(nowhere, "Name", 10, {}); }, ErrorCode::Create, nowhere);
    expectTableError([&] { Ntx::build(path, "Name", 0, {}); }, ErrorCode::BadArgument, path);
    expectTableError([&] { Ntx::build(path, "Name", 255, {}); }, ErrorCode::BadArgument, path);
    expectTableError([&] { Ntx::build(path, "Name", 10, std::vector<char>(15)); },
                     ErrorCode::BadArgument, path);
    EXPECT_EQ(readFile(path).size(), 2 * kPage);  // a refused build leaves the old file
}

// A build the disk fills up under, at any byte of it, fails with the write
// error and leaves the index it was to replace byte for byte, with no
// temporary beside it; the caller never gets the prepared index it would
// commit its own change beside (the import's commit of its table).
TEST(NtxFile, ABuildOnAFullDiskLeavesTheOldIndex) {
    fixtures::TempDir dir;
    const std::string path = dir.file("customers.ntx");
    std::mt19937 rng(77);
    const std::vector<std::string> keys = randomKeys(rng, 2000, 10);
    Ntx::build(path, "Name", 10, keyBuffer({"Old"}, 10));
    const Bytes old = readFile(path);
    const std::vector<char> column = keyBuffer(keys, 10);
    // The pages go out in large writes, the header last: the first bytes
    // one by one, then a sample through every write.
    for (uint64_t budget = 0;; budget += budget < 16 ? 1 : 257) {
        SCOPED_TRACE("disk full after " + std::to_string(budget) + " bytes");
        bool committed = false;
        table::failWritesAfter(budget);
        try {
            table::PendingIndex pending = Ntx::prepareBuild(path, "Name", 10, column);
            // Where the import commits its table: reached only once the index is written.
            committed = true;
            pending.commit();
            table::stopFailingWrites();
            break;
        } catch (const TableError& e) {
            table::stopFailingWrites();
            ASSERT_EQ(e.code(), ErrorCode::Write) << e.message();
            ASSERT_EQ(e.osError(), ENOSPC);
        }
        ASSERT_FALSE(committed);
        ASSERT_TRUE(readFile(path) == old);
        ASSERT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
    auto built = Ntx::open(path);
    built->verify();
    expectMatchesModel(*built, modelOf(keys, 10));
}

// The writer of entries in order refuses a count it was not given, and the
// old file stays; what it does write is the build's file, walked back in order.
TEST(NtxFile, WriterOfEntriesInOrderKeepsToItsCount) {
    fixtures::TempDir dir;
    const std::string path = dir.file("customers.ntx");
    Ntx::build(path, "Name", 10, keyBuffer({"B", "A", "B"}, 10));
    const Bytes built = readFile(path);
    const std::vector<Entry> inOrder = {{"A", 2}, {"B", 1}, {"B", 3}};
    const auto writeWith = [&](uint32_t count, std::size_t keySize) {
        Ntx::writeInOrder(path, "Name", 10, count, [&](const Ntx::EntrySink& add) {
            for (const auto& [key, recno] : inOrder) add(padded(key, keySize), recno);
        });
    };
    expectTableError([&] { writeWith(2, 10); }, ErrorCode::BadArgument, path);
    expectTableError([&] { writeWith(4, 10); }, ErrorCode::BadArgument, path);
    expectTableError([&] { writeWith(3, 9); }, ErrorCode::BadArgument, path);
    EXPECT_EQ(readFile(path), built);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    writeWith(3, 10);
    EXPECT_EQ(readFile(path), built);
    std::vector<Entry> walked;
    Ntx::open(path)->forEachEntry([&](std::string_view key, uint32_t recno) {
        walked.emplace_back(std::string(key.substr(0, 1)), recno);
    });
    EXPECT_EQ(walked, inOrder);
}

TEST(NtxFile, OpenErrors) {
    fixtures::TempDir dir;
    const std::string missing = dir.file("missing.ntx");
    expectTableError([&] { Ntx::open(missing); }, ErrorCode::Open, missing);

    const std::string path = dir.file("locked.ntx");
    Ntx::build(path, "Name", 10, {});
    auto first = Ntx::open(path);
    expectTableError([&] { Ntx::open(path); }, ErrorCode::Lock, path);
    first.reset();
    EXPECT_NO_THROW(Ntx::open(path));
}

// Every damaged file ends in a TableError naming the file: at open, on the
// walk, or in verify(); never a crash, an endless loop or an overread. A walk
// over pages reached twice (the tree's order or shape broken, every page
// well formed) ends in the error itself, before it answered more entries
// than the file holds.
TEST(NtxFile, DamagedFilesRaiseCorrupt) {
    fixtures::TempDir dir;
    const std::string good = dir.file("good.ntx");
    std::vector<std::string> keys;
    for (int i = 0; i < 5000; ++i) keys.push_back(std::to_string(1000000 + (i * 7919) % 5000));
    Ntx::build(good, "Name", 8, keyBuffer(keys, 8));  // three levels: 91 leaves, 2 pages, root
    const Bytes base = readFile(good);
    const uint32_t root = u32(base, 4);
    const uint32_t mid = u32(base, itemAt(base, root, 0));  // first page of the middle level
    const uint32_t leaf = u32(base, itemAt(base, mid, 0));
    const uint32_t lastMid = u32(base, itemAt(base, root, 1));
    const uint32_t lastLeaf = u32(base, itemAt(base, lastMid, u16(base, lastMid)));
    ASSERT_EQ(u16(base, root), 1);
    ASSERT_EQ(u32(base, itemAt(base, lastLeaf, 0)), 0u);
    ASSERT_NE(u32(base, itemAt(base, mid, 0)), 0u);
    // Updates for the fuzz target (operation, record, key length, key): insert,
    // remove, seek, remove under the cursor.
    const std::string updates = std::string("\x00\x05\x07" "1000001\x01\x02\x07" "1000001", 20) +
                                std::string("\x02\x00\x03" "100\x03\x07\x00", 9);
    fixtures::saveSeed("index", "good three levels", std::string(base.begin(), base.end()),
                       updates);

    // Every child pointer of every interior page set to the page's first
    // child: each level multiplies the walk (a deep tree so damaged is walked
    // as max^depth pages, for ever in practice).
    const auto oneChildEverywhere = [root](Bytes& b) {
        std::vector<uint32_t> pages{root};
        for (size_t p = 0; p < pages.size(); ++p) {
            const uint32_t page = pages[p];
            const uint32_t first = u32(b, itemAt(b, page, 0));
            if (first == 0) continue;
            for (size_t i = 0; i <= u16(b, page); ++i) put32(b, itemAt(b, page, i), first);
            pages.push_back(first);
        }
    };
    const auto copyPage = [](uint32_t from, uint32_t to) {
        return [from, to](Bytes& b) {
            std::copy_n(b.begin() + from, kPage, b.begin() + static_cast<std::ptrdiff_t>(to));
        };
    };
    const uint32_t secondLeaf = u32(base, itemAt(base, mid, 1));

    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool walkRaises = false;
    } cases[] = {
        {"one child everywhere", oneChildEverywhere, true},
        {"leaf copied over the next one", copyPage(leaf, secondLeaf), true},
        {"last leaf copied over the first", copyPage(lastLeaf, leaf), true},
        {"truncated header", [](Bytes& b) { b.resize(500); }},
        {"cut inside a page", [](Bytes& b) { b.resize(b.size() - 100); }},
        {"type word", [](Bytes& b) { put16(b, 0, 7); }},
        {"key size 0", [](Bytes& b) { put16(b, 14, 0); }},
        {"key size 255",
         [](Bytes& b) {
             put16(b, 14, 255);
             put16(b, 12, 263);
             put16(b, 18, 2);
         }},
        {"item size", [](Bytes& b) { put16(b, 12, 20); }},
        {"max items", [](Bytes& b) { put16(b, 18, 60); }},
        {"root offset out of range",
         [](Bytes& b) { put32(b, 4, static_cast<uint32_t>(b.size())); }},
        {"root offset not aligned", [root](Bytes& b) { put32(b, 4, root + 1); }},
        {"root offset 0", [](Bytes& b) { put32(b, 4, 0); }},
        {"free list out of range", [](Bytes& b) { put32(b, 8, 0x7FFFFC00); }},
        {"child pointer loop", [mid, root](Bytes& b) { put32(b, itemAt(b, mid, 0), root); }},
        {"child points at its own page", [mid](Bytes& b) { put32(b, itemAt(b, mid, 1), mid); }},
        {"child pointer out of range",
         [root](Bytes& b) { put32(b, itemAt(b, root, 0), 0x40000000); }},
        {"child pointer not aligned",
         [root, mid](Bytes& b) { put32(b, itemAt(b, root, 0), mid + 8); }},
        {"two parents share a page",
         [mid](Bytes& b) { put32(b, itemAt(b, mid, 1), u32(b, itemAt(b, mid, 0))); }, true},
        {"leaf pointer in an interior page", [root](Bytes& b) { put32(b, itemAt(b, root, 1), 0); }},
        {"count above max", [leaf](Bytes& b) { put16(b, leaf, 55); }},
        {"offset table entry out of page", [leaf](Bytes& b) { put16(b, leaf + 2 + 2 * 3, 1020); }},
        {"offset table entry over the table", [leaf](Bytes& b) { put16(b, leaf + 2 + 2 * 3, 2); }},
        {"offset table entries equal",
         [leaf](Bytes& b) { put16(b, leaf + 2 + 2 * 3, u16(b, leaf + 2 + 2 * 4)); }},
        {"entries out of order", [leaf](Bytes& b) { b[itemAt(b, leaf, 2) + 8] = '9'; }},
        {"record number in right-most item",
         [mid](Bytes& b) { put32(b, itemAt(b, mid, u16(b, mid)) + 4, 77); }},
        {"page neither in tree nor free", [](Bytes& b) { b.resize(b.size() + kPage, 0); }},
        {"underfilled leaf", [leaf](Bytes& b) { put16(b, leaf, 3); }},
        // The last leaf is reached only after many pages were read, the way
        // a long walk or a busy session reaches pages.
        {"late leaf count above max", [lastLeaf](Bytes& b) { put16(b, lastLeaf, 55); }},
        {"late leaf slot out of page",
         [lastLeaf](Bytes& b) { put16(b, lastLeaf + 2 + 2 * 3, 1020); }},
        {"late leaf slots equal",
         [lastLeaf](Bytes& b) { put16(b, lastLeaf + 2, u16(b, lastLeaf + 4)); }},
        {"late leaf with a child pointer",
         [lastLeaf, mid](Bytes& b) { put32(b, itemAt(b, lastLeaf, 1), mid); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.ntx");
        Bytes bytes = base;
        c.damage(bytes);
        fixtures::saveSeed("index", std::string("damaged ") + c.name,
                           std::string(bytes.begin(), bytes.end()), updates);
        writeFile(path, bytes);
        expectTableError(
            [&] {
                auto ntx = Ntx::open(path);
                for (bool ok = ntx->first(); ok; ok = ntx->next()) {
                }
                for (bool ok = ntx->last(); ok; ok = ntx->prev()) {
                }
                ntx->seek("1002");
                ntx->verify();
            },
            ErrorCode::Corrupt, path);
        if (!c.walkRaises) continue;
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(forward ? "forward" : "backward");
            auto ntx = Ntx::open(path);
            size_t answered = 0;
            expectTableError(
                [&] {
                    for (bool ok = forward ? ntx->first() : ntx->last(); ok;
                         ok = forward ? ntx->next() : ntx->prev()) {
                        ++answered;
                    }
                },
                ErrorCode::Corrupt, path);
            EXPECT_LT(answered, keys.size());
            EXPECT_FALSE(ntx->valid());
        }
    }
}

// A damaged page met while updating stops the update with an error.
TEST(NtxFile, UpdateOnDamagedTreeRaises) {
    fixtures::TempDir dir;
    const std::string path = dir.file("bad.ntx");
    std::vector<std::string> keys;
    for (int i = 0; i < 5000; ++i) keys.push_back(std::to_string(1000000 + i));
    Ntx::build(path, "Name", 8, keyBuffer(keys, 8));
    Bytes b = readFile(path);
    const uint32_t root = u32(b, 4);
    const uint32_t mid = u32(b, itemAt(b, root, 0));
    for (size_t i = 0; i <= u16(b, mid); ++i) put32(b, itemAt(b, mid, i), root);
    writeFile(path, b);
    auto ntx = Ntx::open(path);
    expectTableError([&] { ntx->insert(padded("1000001", 8), 9999); }, ErrorCode::Corrupt, path);
    expectTableError([&] { ntx->remove(padded("1000001", 8), 2); }, ErrorCode::Corrupt, path);
    expectTableError([&] { ntx->seekExact(padded("1000001", 8), 2); }, ErrorCode::Corrupt, path);
    EXPECT_FALSE(ntx->valid());
}

// ---- crash safety ----

uint16_t typeWordOf(const std::string& path) { return u16(readFile(path), 0); }

// The file says it is being changed from before the first page is written
// until flush() has put every page on the disk. An index left so (its process
// killed in between) is stale: it still names its key, for a rebuild, but
// answers nothing.
TEST(NtxCrash, ChangingMarkLastsFromTheFirstChangeToFlush) {
    fixtures::TempDir dir;
    const std::string path = dir.file("mark.ntx");
    for (const uint16_t typeWord : {uint16_t{6}, uint16_t{3}}) {
        SCOPED_TRACE(typeWord);
        Ntx::build(path, "Name", 10, keyBuffer({"B", "A"}, 10));
        Bytes b = readFile(path);
        put16(b, 0, typeWord);
        writeFile(path, b);
        const uint16_t changing = typeWord | 0x8000;

        auto ntx = Ntx::open(path);
        EXPECT_FALSE(ntx->stale());
        EXPECT_TRUE(ntx->seek("A"));
        EXPECT_FALSE(ntx->remove(padded("X", 10), 9));  // changes nothing
        EXPECT_EQ(typeWordOf(path), typeWord);
        ntx->insert(padded("C", 10), 3);
        EXPECT_EQ(typeWordOf(path), changing);
        EXPECT_TRUE(ntx->remove(padded("A", 10), 2));
        EXPECT_EQ(typeWordOf(path), changing);
        ntx->flush();
        EXPECT_EQ(typeWordOf(path), typeWord);
        ntx->markChanging();  // for a change of the table the index follows
        EXPECT_EQ(typeWordOf(path), changing);
        ntx->flush();
        EXPECT_EQ(typeWordOf(path), typeWord);
        ntx->insert(padded("D", 10), 4);
        ntx.reset();  // closed without flush(), as a killed process leaves it
        EXPECT_EQ(typeWordOf(path), changing);

        auto stale = Ntx::open(path);
        EXPECT_TRUE(stale->stale());
        EXPECT_EQ(stale->keyExpression(), "Name");
        EXPECT_EQ(stale->keySize(), 10);
        const std::function<void()> refused[] = {
            [&] { stale->first(); },
            [&] { stale->last(); },
            [&] { stale->seek("B"); },
            [&] { stale->seekExact(padded("B", 10), 1); },
            [&] { stale->gotoPosition(0.5); },
            [&] { stale->insert(padded("E", 10), 5); },
            [&] { stale->remove(padded("B", 10), 1); },
            [&] { stale->markChanging(); },
            [&] { stale->verify(); },
            [&] { stale->countEntries(); },
        };
        for (const auto& action : refused) {
            try {
                action();
                ADD_FAILURE() << "a stale index answered";
            } catch (const TableError& e) {
                EXPECT_EQ(e.code(), ErrorCode::Corrupt);
                EXPECT_NE(e.message().find("stale"), std::string::npos) << e.message();
            }
        }
        EXPECT_FALSE(stale->valid());
        stale.reset();
        EXPECT_EQ(typeWordOf(path), changing);  // refusing wrote nothing
    }
}

// An update that fails half way (here: the disk full when a split needs a
// new page) may leave the tree broken: flush() keeps the mark.
TEST(NtxCrash, FailedUpdateKeepsTheMark) {
    fixtures::TempDir dir;
    const std::string path = dir.file("full.ntx");
    std::vector<std::string> names;
    for (int i = 0; i < 18; ++i) names.push_back("N" + std::to_string(100 + i));
    Ntx::build(path, "Name", 40, keyBuffer(names, 40));  // one exactly full page
    const size_t size = readFile(path).size();
    const int status = fixtures::exitStatusOfChild(
        [&] {
            auto ntx = Ntx::open(path);
            int result = 1;
            try {
                ntx->insert(padded("N999", 40), 19);
            } catch (const TableError& e) {
                if (e.code() == ErrorCode::Write) result = 0;
            }
            ntx->flush();
            return result;
        },
        size);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(Ntx::open(path)->stale());
    // A build makes it sound again.
    Ntx::build(path, "Name", 40, keyBuffer(names, 40));
    auto rebuilt = Ntx::open(path);
    EXPECT_FALSE(rebuilt->stale());
    rebuilt->verify();
}

}  // namespace
}  // namespace ntxtest
