#include "table/ntx.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "table/table_error.h"
#include "table/write_fault.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/fuzz_seeds.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::padded;

using table::ErrorCode;
using table::Ntx;
using table::TableError;

using Bytes = std::vector<unsigned char>;
using Entry = std::pair<std::string, uint32_t>;  // (key bytes, record number)
using Model = std::set<Entry>;                   // std::string compares bytes as unsigned

constexpr size_t kPage = 1024;

// ---- byte helpers, written from the file layout, apart from the code under test ----

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

uint16_t u16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

uint32_t u32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Byte offset (in the file) of logical item i of the page at `page`.
size_t itemAt(const Bytes& b, uint32_t page, size_t i) { return page + u16(b, page + 2 + 2 * i); }

std::vector<char> keyBuffer(const std::vector<std::string>& keys, size_t keySize) {
    std::vector<char> buffer;
    for (const std::string& k : keys) {
        const std::string key = padded(k, keySize);
        buffer.insert(buffer.end(), key.begin(), key.end());
    }
    return buffer;
}

Model modelOf(const std::vector<std::string>& keys, size_t keySize) {
    Model model;
    for (size_t i = 0; i < keys.size(); ++i) model.insert({padded(keys[i], keySize), i + 1});
    return model;
}

std::vector<Entry> walkForward(Ntx& ntx) {
    std::vector<Entry> out;
    for (bool ok = ntx.first(); ok; ok = ntx.next()) out.emplace_back(ntx.key(), ntx.recno());
    return out;
}

std::vector<Entry> walkBackward(Ntx& ntx) {
    std::vector<Entry> out;
    for (bool ok = ntx.last(); ok; ok = ntx.prev()) out.emplace_back(ntx.key(), ntx.recno());
    return out;
}

void expectMatchesModel(Ntx& ntx, const Model& model) {
    std::vector<Entry> expected(model.begin(), model.end());
    ASSERT_EQ(walkForward(ntx), expected);
    std::vector<Entry> backward = walkBackward(ntx);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, expected);
    EXPECT_EQ(ntx.countEntries(), model.size());
}

template <typename F>
void expectTableError(F&& action, ErrorCode code, const std::string& operand) {
    try {
        action();
        ADD_FAILURE() << "no TableError raised";
    } catch (const TableError& e) {
        EXPECT_EQ(e.code(), code) << e.message();
        EXPECT_EQ(e.subsystem(), "NTX");
        EXPECT_EQ(e.operand(), operand);
    }
}

// Keys that exercise byte order: duplicates, blanks, lower and upper case,
// multi-byte UTF-8 and bytes >= 0x80.
std::string randomKey(std::mt19937& rng, size_t keySize) {
    static const std::vector<std::string> pool = {
        "",     "Smith",    "Smithers", "smith",    "Zo\xC3\xAB",   "\xC3\x9cnal",
        "\xFF", "\x80\x81", "A",        "Smith Jr", "\xE6\x9D\xB1", "Andersson"};
    if (rng() % 3 == 0) return padded(pool[rng() % pool.size()], keySize);
    static const std::string alphabet = "ABCabc \xC3\xA9\xFFZz0";
    std::string k;
    size_t length = rng() % (keySize + 1);
    for (size_t i = 0; i < length; ++i) k += alphabet[rng() % alphabet.size()];
    return padded(k, keySize);
}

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
    std::vector<std::string> keys;
    for (int i = 0; i < 1500; ++i) keys.push_back(randomKey(rng, 100));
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
    std::vector<std::string> keys;
    for (size_t i = 0; i < c.buildCount; ++i) keys.push_back(randomKey(rng, c.keySize));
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
        std::vector<std::string> keys;
        for (size_t i = 0; i < c.buildCount; ++i) keys.push_back(randomKey(rng, c.keySize));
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
// temporary beside it; the step before the rename (the import's commit of
// its table) never runs.
TEST(NtxFile, ABuildOnAFullDiskLeavesTheOldIndex) {
    fixtures::TempDir dir;
    const std::string path = dir.file("customers.ntx");
    std::mt19937 rng(77);
    std::vector<std::string> keys;
    for (int i = 0; i < 2000; ++i) keys.push_back(randomKey(rng, 10));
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
            Ntx::build(path, "Name", 10, column, [&] { committed = true; });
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
