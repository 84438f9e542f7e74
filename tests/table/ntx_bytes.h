#pragma once

// What the NTX tests share: the file's bytes read and built apart from the
// code under test, key buffers and models of an index, walks and checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "table/ntx.h"
#include "table/table_error.h"
#include "tests/fixtures/dbf_builder.h"

namespace ntxtest {

using fixtures::padded;
using table::ErrorCode;
using table::Ntx;
using table::TableError;

using Bytes = std::vector<unsigned char>;
using Entry = std::pair<std::string, uint32_t>;  // (key bytes, record number)
using Model = std::set<Entry>;                   // std::string compares bytes as unsigned

inline constexpr size_t kPage = 1024;

// ---- byte helpers, written from the file layout, apart from the code under test ----

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline uint16_t u16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline uint32_t u32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Byte offset (in the file) of logical item i of the page at `page`.
inline size_t itemAt(const Bytes& b, uint32_t page, size_t i) {
    return page + u16(b, page + 2 + 2 * i);
}

inline std::vector<char> keyBuffer(const std::vector<std::string>& keys, size_t keySize) {
    std::vector<char> buffer;
    for (const std::string& k : keys) {
        const std::string key = padded(k, keySize);
        buffer.insert(buffer.end(), key.begin(), key.end());
    }
    return buffer;
}

inline Model modelOf(const std::vector<std::string>& keys, size_t keySize) {
    Model model;
    for (size_t i = 0; i < keys.size(); ++i) model.insert({padded(keys[i], keySize), i + 1});
    return model;
}

inline std::vector<Entry> walkForward(Ntx& ntx) {
    std::vector<Entry> out;
    for (bool ok = ntx.first(); ok; ok = ntx.next()) out.emplace_back(ntx.key(), ntx.recno());
    return out;
}

inline std::vector<Entry> walkBackward(Ntx& ntx) {
    std::vector<Entry> out;
    for (bool ok = ntx.last(); ok; ok = ntx.prev()) out.emplace_back(ntx.key(), ntx.recno());
    return out;
}

inline void expectMatchesModel(Ntx& ntx, const Model& model) {
    std::vector<Entry> expected(model.begin(), model.end());
    ASSERT_EQ(walkForward(ntx), expected);
    std::vector<Entry> backward = walkBackward(ntx);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, expected);
    EXPECT_EQ(ntx.countEntries(), model.size());
}

template <typename F>
inline void expectTableError(F&& action, ErrorCode code, const std::string& operand) {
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
inline std::string randomKey(std::mt19937& rng, size_t keySize) {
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

// `count` keys from randomKey(), of `keySize` bytes each.
inline std::vector<std::string> randomKeys(std::mt19937& rng, size_t count, size_t keySize) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) keys.push_back(randomKey(rng, keySize));
    return keys;
}

}  // namespace ntxtest
