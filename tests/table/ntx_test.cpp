// The NTX B-tree: its pages byte by byte, seeks and walks in key order, and
// inserts and removes against a model.

#include "table/ntx.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/fixtures/fuzz_seeds.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/table/ntx_bytes.h"

namespace ntxtest {
namespace {

// ---- file layout ----

TEST(NtxLayout, WorkedExampleByteForByte) {
    fixtures::TempDir dir;
    const std::string path = dir.file("customers.ntx");
    Ntx::build(path, "NAME", 40, keyBuffer({"SMITH", "SMITH", ""}, 40));

    Bytes expected(2 * kPage, 0);
    const unsigned char head[] = {0x06, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x30, 0x00, 0x28, 0x00, 0x00, 0x00,
                                  0x12, 0x00, 0x09, 0x00, 'N',  'A',  'M',  'E'};
    std::copy(std::begin(head), std::end(head), expected.begin());
    put16(expected, 0x400, 3);
    for (size_t j = 0; j < 19; ++j)
        put16(expected, 0x402 + 2 * j, static_cast<uint16_t>(0x28 + 0x30 * j));
    const std::pair<uint32_t, std::string> items[] = {{3, ""}, {1, "SMITH"}, {2, "SMITH"}};
    for (size_t j = 0; j < 3; ++j) {
        size_t at = 0x428 + 0x30 * j;
        put32(expected, at + 4, items[j].first);
        std::string key = padded(items[j].second, 40);
        std::copy(key.begin(), key.end(), expected.begin() + static_cast<std::ptrdiff_t>(at) + 8);
    }
    EXPECT_EQ(readFile(path), expected);
}

TEST(NtxLayout, HeaderFieldsForEachKeySize) {
    const struct {
        uint16_t keySize;
        uint16_t maxItems;
        uint16_t half;
    } cases[] = {{8, 54, 27}, {10, 50, 25}, {20, 32, 16}, {40, 18, 9},
                 {60, 12, 6}, {100, 8, 4},  {250, 2, 1},  {254, 2, 1}, {1, 90, 45}};
    fixtures::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keySize);
        const std::string path = dir.file("h.ntx");
        Ntx::build(path, "Name", c.keySize, keyBuffer({"B", "A"}, c.keySize));
        Bytes b = readFile(path);
        ASSERT_EQ(b.size(), 2 * kPage);
        EXPECT_EQ(u16(b, 0), 6);
        EXPECT_EQ(u16(b, 2), 1);
        EXPECT_EQ(u32(b, 4), kPage);
        EXPECT_EQ(u32(b, 8), 0u);
        EXPECT_EQ(u16(b, 12), c.keySize + 8);
        EXPECT_EQ(u16(b, 14), c.keySize);
        EXPECT_EQ(u16(b, 16), 0);
        EXPECT_EQ(u16(b, 18), c.maxItems);
        EXPECT_EQ(u16(b, 20), c.half);
        EXPECT_EQ(std::string(b.begin() + 22, b.begin() + 26),
                  "Name");  // as given, not upper-cased
        EXPECT_TRUE(
            std::all_of(b.begin() + 26, b.begin() + kPage, [](unsigned char x) { return x == 0; }));
        // Offset table fully filled with the slots in order.
        for (size_t j = 0; j <= c.maxItems; ++j) {
            EXPECT_EQ(u16(b, kPage + 2 + 2 * j), 2 + 2 * (c.maxItems + 1) + j * (c.keySize + 8));
        }
        auto ntx = Ntx::open(path);
        EXPECT_EQ(ntx->keyExpression(), "Name");
        EXPECT_EQ(ntx->keySize(), c.keySize);
        ntx->verify();
    }
}

TEST(NtxLayout, EmptyIndexHasOneRootPage) {
    fixtures::TempDir dir;
    const std::string path = dir.file("empty.ntx");
    Ntx::build(path, "Name", 40, {});
    Bytes b = readFile(path);
    ASSERT_EQ(b.size(), 2 * kPage);
    EXPECT_EQ(u32(b, 4), kPage);
    EXPECT_EQ(u16(b, kPage), 0);
    EXPECT_EQ(u16(b, kPage + 2), 40);
    EXPECT_EQ(u16(b, kPage + 2 + 2 * 18), 40 + 18 * 48);

    auto ntx = Ntx::open(path);
    ntx->verify();
    EXPECT_FALSE(ntx->first());
    EXPECT_FALSE(ntx->last());
    EXPECT_FALSE(ntx->seek(""));
    EXPECT_FALSE(ntx->valid());
    EXPECT_EQ(ntx->recno(), 0u);
    EXPECT_TRUE(ntx->key().empty());
    EXPECT_FALSE(ntx->gotoPosition(0.5));
    EXPECT_EQ(ntx->countEntries(), 0u);
    EXPECT_FALSE(ntx->remove(padded("X", 40), 1));
}

TEST(NtxLayout, ExactlyFullPageThenFirstSplit) {
    fixtures::TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 19; ++i) names.push_back(std::string("N").append(std::to_string(100 + i)));

    const std::string full = dir.file("full.ntx");
    Ntx::build(full, "Name", 40, keyBuffer({names.begin(), names.begin() + 18}, 40));
    Bytes b = readFile(full);
    ASSERT_EQ(b.size(), 2 * kPage);
    EXPECT_EQ(u16(b, kPage), 18);

    const std::string split = dir.file("split.ntx");
    Ntx::build(split, "Name", 40, keyBuffer(names, 40));
    b = readFile(split);
    fixtures::saveSeed("index", "two leaves", std::string(b.begin(), b.end()),
                       std::string("\x00\x14\x04" "N105\x01\x06\x04" "N105\x03\x0F\x00", 17));
    ASSERT_EQ(b.size(), 4 * kPage);  // two leaves, then the root
    const uint32_t root = u32(b, 4);
    EXPECT_EQ(root, 3 * kPage);
    EXPECT_EQ(u16(b, root), 1);
    EXPECT_EQ(u32(b, itemAt(b, root, 0)), kPage);      // left child
    EXPECT_EQ(u32(b, itemAt(b, root, 0) + 4), 10u);    // middle entry goes up
    EXPECT_EQ(u32(b, itemAt(b, root, 1)), 2 * kPage);  // right-most child
    EXPECT_EQ(u32(b, itemAt(b, root, 1) + 4), 0u);     // with record number 0
    EXPECT_EQ(u16(b, kPage), 9);
    EXPECT_EQ(u16(b, 2 * kPage), 9);

    // The same split reached by inserting the 19th entry.
    auto ntx = Ntx::open(full);
    ntx->insert(padded(names[18], 40), 19);
    ntx->verify();
    EXPECT_EQ(ntx->countEntries(), 19u);
    ntx.reset();
    b = readFile(full);
    EXPECT_EQ(b.size(), 4 * kPage);
    EXPECT_EQ(u16(b, u32(b, 4)), 1);
    EXPECT_EQ(u16(b, 2), 2);  // update counter
}

// ---- order and seek ----

TEST(NtxSeek, PrefixTable) {
    fixtures::TempDir dir;
    const std::string path = dir.file("customers.ntx");
    // Records:        1         2           3        4              5      6
    Ntx::build(path, "Name", 10,
               keyBuffer({"Smithers", "smith", "Smith", "Zo\xC3\xAB", "", "Smith"}, 10));
    auto ntx = Ntx::open(path);
    const struct {
        const char* prefix;
        bool found;
        uint32_t recno;  // 0: past the end
    } cases[] = {
        {"Smi", true, 3},     // Smith sorts before Smithers: blanks before letters
        {"Smith", true, 3},   // lowest record number among equal names
        {"Smith ", true, 3},  // trailing blank matches the fill, never Smithers
        {"Smithe", true, 1},
        {"Smithers  ", true, 1},
        {"Smithersxyz", false, 4},  // cut to the key size, then the next larger key
        {"smi", true, 2},
        {"", true, 5},  // empty text: the first entry
        {" ", true, 5},
        {"S", true, 3},
        {"Sn", false, 4},     // not found: left on the next larger entry
        {"Zo\xC3", true, 4},  // half a UTF-8 character still compares as bytes
        {"a", false, 2},
        {"zz", false, 0},
        {"\xFF", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(ntx->seek(c.prefix), c.found);
        EXPECT_EQ(ntx->valid(), c.recno != 0);
        EXPECT_EQ(ntx->recno(), c.recno);
    }
    EXPECT_TRUE(ntx->seekExact(padded("Smith", 10), 6));
    EXPECT_EQ(ntx->recno(), 6u);
    EXPECT_FALSE(ntx->seekExact(padded("Smith", 10), 2));
    EXPECT_FALSE(ntx->valid());
}

// Equal keys that fill several pages: a seek must still land on the lowest
// record number, wherever the first of them sits in the tree.
TEST(NtxSeek, DuplicatesAcrossPages) {
    fixtures::TempDir dir;
    const std::string path = dir.file("dups.ntx");
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i)
        names.push_back(i % 3 == 0 ? "Jones" : (i % 3 == 1 ? "Smith" : "Brown"));
    Ntx::build(path, "Name", 8, keyBuffer(names, 8));
    auto ntx = Ntx::open(path);
    for (const auto& [name, firstRecno] :
         {std::pair<std::string, uint32_t>{"Brown", 3}, {"Jones", 1}, {"Smith", 2}}) {
        EXPECT_TRUE(ntx->seek(name));
        EXPECT_EQ(ntx->recno(), firstRecno);
        EXPECT_TRUE(ntx->prev() == (name != "Brown"));
    }
    // Remove every Jones below record 200: the next seek finds the first one left.
    for (uint32_t r = 1; r < 200; r += 3) ASSERT_TRUE(ntx->remove(padded("Jones", 8), r));
    ntx->verify();
    EXPECT_TRUE(ntx->seek("Jones"));
    EXPECT_EQ(ntx->recno(), 202u);
}

// next() and prev() from every entry, interior ones included, against the
// neighbours in a model, in a tree of several levels.
TEST(NtxCursor, NeighboursOfEveryEntry) {
    fixtures::TempDir dir;
    const std::string path = dir.file("walk.ntx");
    std::mt19937 rng(7);
    const std::vector<std::string> keys = randomKeys(rng, 1500, 100);
    Ntx::build(path, "Name", 100, keyBuffer(keys, 100));
    auto ntx = Ntx::open(path);
    const Model model = modelOf(keys, 100);
    std::vector<Entry> all(model.begin(), model.end());
    expectMatchesModel(*ntx, model);
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_TRUE(ntx->seekExact(all[i].first, all[i].second));
        if (i + 1 < all.size()) {
            ASSERT_TRUE(ntx->next());
            ASSERT_EQ(Entry(ntx->key(), ntx->recno()), all[i + 1]);
            ASSERT_TRUE(ntx->prev());
            ASSERT_EQ(Entry(ntx->key(), ntx->recno()), all[i]);
        } else {
            EXPECT_FALSE(ntx->next());
            EXPECT_FALSE(ntx->valid());
            EXPECT_FALSE(ntx->next());
        }
    }
    ASSERT_TRUE(ntx->first());
    EXPECT_FALSE(ntx->prev());
    EXPECT_FALSE(ntx->valid());
}

TEST(NtxCursor, PositionFollowsTheOrder) {
    fixtures::TempDir dir;
    const std::string path = dir.file("pos.ntx");
    std::vector<std::string> keys;
    for (int i = 0; i < 5000; ++i) keys.push_back(std::to_string(100000 + i));
    Ntx::build(path, "Name", 8, keyBuffer(keys, 8));
    auto ntx = Ntx::open(path);
    ASSERT_TRUE(ntx->first());
    EXPECT_DOUBLE_EQ(ntx->position(), 0.0);
    ASSERT_TRUE(ntx->last());
    EXPECT_DOUBLE_EQ(ntx->position(), 1.0);
    double previous = -1.0;
    size_t rank = 0;
    for (bool ok = ntx->first(); ok; ok = ntx->next(), ++rank) {
        double p = ntx->position();
        ASSERT_GE(p, previous - 1e-9) << rank;  // ties differ only by rounding
        EXPECT_NEAR(p, static_cast<double>(rank) / 4999.0, 0.05);
        previous = p;
    }
    for (double f : {0.0, 0.1, 0.25, 0.5, 0.9, 1.0}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(ntx->gotoPosition(f));
        // Keys are in record order here, so the record number is the rank.
        EXPECT_NEAR((ntx->recno() - 1) / 4999.0, f, 0.05);
        EXPECT_NEAR(ntx->position(), f, 0.05);
    }
}

// ---- maintenance against a model ----

struct ModelCase {
    uint16_t keySize;
    size_t buildCount;
    int batches;
    int opsPerBatch;
    uint32_t seed;
};

class NtxModel : public testing::TestWithParam<ModelCase> {};

TEST_P(NtxModel, RandomInsertsAndRemovesMatchModel) {
    const ModelCase c = GetParam();
    fixtures::TempDir dir;
    const std::string path = dir.file("model.ntx");
    std::mt19937 rng(c.seed);
    std::vector<std::string> keys = randomKeys(rng, c.buildCount, c.keySize);
    Ntx::build(path, "Name", c.keySize, keyBuffer(keys, c.keySize));
    Model model = modelOf(keys, c.keySize);
    std::vector<Entry> present(model.begin(), model.end());
    uint32_t nextRecno = static_cast<uint32_t>(c.buildCount) + 1;

    auto ntx = Ntx::open(path);
    ntx->verify();
    expectMatchesModel(*ntx, model);

    for (int batch = 0; batch < c.batches; ++batch) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        // Later batches shrink the index, down to empty in the last one.
        const bool draining = batch >= c.batches - 2;
        for (int op = 0; op < c.opsPerBatch || (batch == c.batches - 1 && !present.empty()); ++op) {
            if (!draining && (present.empty() || rng() % 100 < 55)) {
                Entry e{randomKey(rng, c.keySize), nextRecno++};
                ntx->insert(e.first, e.second);
                model.insert(e);
                present.push_back(e);
            } else if (!present.empty()) {
                size_t at = rng() % present.size();
                Entry e = present[at];
                present[at] = present.back();
                present.pop_back();
                ASSERT_TRUE(ntx->remove(e.first, e.second));
                model.erase(e);
                EXPECT_FALSE(ntx->remove(e.first, e.second));
            }
        }
        ntx->verify();
        expectMatchesModel(*ntx, model);
        for (int s = 0; s < 30; ++s) {
            std::string prefix = randomKey(rng, c.keySize).substr(0, rng() % (c.keySize + 1));
            auto it = model.lower_bound({prefix, 0});
            bool expectFound =
                it != model.end() && it->first.compare(0, prefix.size(), prefix) == 0;
            ASSERT_EQ(ntx->seek(prefix), expectFound);
            ASSERT_EQ(ntx->recno(), it == model.end() ? 0u : it->second);
        }
    }
    EXPECT_EQ(ntx->countEntries(), 0u);
    EXPECT_FALSE(ntx->first());

    // Pages freed on the way down are reused on the way up.
    const size_t sizeWhenEmpty = readFile(path).size();
    for (uint32_t r = 1; r <= 200; ++r) {
        Entry e{randomKey(rng, c.keySize), r};
        ntx->insert(e.first, e.second);
        model.insert(e);
    }
    ntx->flush();
    ntx->verify();
    ntx.reset();
    EXPECT_EQ(readFile(path).size(), sizeWhenEmpty);
    auto reopened = Ntx::open(path);
    reopened->verify();
    expectMatchesModel(*reopened, model);
}

INSTANTIATE_TEST_SUITE_P(KeySizes, NtxModel,
                         testing::Values(ModelCase{8, 3000, 6, 800, 1},    // fan-out 54
                                         ModelCase{40, 2000, 6, 600, 2},   // fan-out 18
                                         ModelCase{100, 1500, 6, 500, 3},  // fan-out 8
                                         ModelCase{254, 300, 8, 150, 4}),  // widest field, fan-out 2: deep
                         [](const testing::TestParamInfo<ModelCase>& param) {
                             return "Key" + std::to_string(param.param.keySize);
                         });

TEST(NtxUpdate, UpdateCounterAndInsertedDuplicatePair) {
    fixtures::TempDir dir;
    const std::string path = dir.file("count.ntx");
    Ntx::build(path, "Name", 10, keyBuffer({"B", "A"}, 10));
    {
        auto ntx = Ntx::open(path);
        ntx->insert(padded("C", 10), 3);
        ntx->insert(padded("C", 10), 3);  // already there: nothing changes
        EXPECT_TRUE(ntx->remove(padded("A", 10), 2));
        EXPECT_FALSE(ntx->remove(padded("A", 10), 2));
        EXPECT_EQ(ntx->countEntries(), 2u);
        ntx->flush();
    }
    Bytes b = readFile(path);
    EXPECT_EQ(u16(b, 2), 3);  // 1 at build, one per change
    auto ntx = Ntx::open(path);
    EXPECT_EQ(walkForward(*ntx), (std::vector<Entry>{{padded("B", 10), 1}, {padded("C", 10), 3}}));
}

TEST(NtxUpdate, ShortKeysAreBlankPadded) {
    fixtures::TempDir dir;
    const std::string path = dir.file("pad.ntx");
    Ntx::build(path, "Name", 10, {});
    auto ntx = Ntx::open(path);
    ntx->insert("Smith", 1);
    EXPECT_TRUE(ntx->seekExact(padded("Smith", 10), 1));
    EXPECT_EQ(ntx->key(), padded("Smith", 10));
    EXPECT_TRUE(ntx->remove("Smith", 1));
}

// Each insert is read back at once: the pages it rewrote must not come from
// anything read before the write. The small case stays within the first
// pages an open reads one by one; the deep one grows the file from 2 KiB to
// over 1 MiB, well past the room the map was made with, so reads continue
// across several remaps.
TEST(NtxUpdate, WritesAreSeenByTheNextRead) {
    const struct {
        const char* name;
        uint16_t keySize;
        size_t buildCount;
        uint32_t inserts;
        uint32_t walkEvery;
        size_t minFileSize;
    } cases[] = {{"few pages", 8, 100, 12, 1, 0},
                 {"growing file", 250, 1, 1500, 100, size_t{1} << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const std::string path = dir.file("grow.ntx");
        std::mt19937 rng(c.keySize);
        std::vector<std::string> keys = randomKeys(rng, c.buildCount, c.keySize);
        Ntx::build(path, "Name", c.keySize, keyBuffer(keys, c.keySize));
        Model model = modelOf(keys, c.keySize);
        auto ntx = Ntx::open(path);
        for (uint32_t i = 1; i <= c.inserts; ++i) {
            Entry e{randomKey(rng, c.keySize), static_cast<uint32_t>(c.buildCount) + i};
            ntx->insert(e.first, e.second);
            model.insert(e);
            ASSERT_TRUE(ntx->seekExact(e.first, e.second)) << i;
            std::string prefix = randomKey(rng, c.keySize).substr(0, rng() % 4);
            auto it = model.lower_bound({prefix, 0});
            ASSERT_EQ(ntx->seek(prefix),
                      it != model.end() && it->first.compare(0, prefix.size(), prefix) == 0);
            ASSERT_EQ(ntx->recno(), it == model.end() ? 0u : it->second);
            if (i % c.walkEvery == 0) {
                ASSERT_EQ(walkForward(*ntx), std::vector<Entry>(model.begin(), model.end())) << i;
            }
        }
        ntx->verify();
        expectMatchesModel(*ntx, model);
        ntx->flush();
        ntx.reset();
        EXPECT_GE(readFile(path).size(), c.minFileSize);
        auto reopened = Ntx::open(path);
        expectMatchesModel(*reopened, model);
        reopened->verify();
    }
}

}  // namespace
}  // namespace ntxtest
