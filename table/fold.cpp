/*
 * Folds UTF-8 text so that case and accents no longer matter when it is compared. Runs of ASCII
 * are lowered eight bytes at a time; at the first byte of 0x80 or more, one character is decoded
 * and looked up, and the ASCII pass then resumes after it. Bytes that form no valid character are
 * copied through, so any input is accepted.
 */
#include "table/fold.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "table/fold_table.h"

namespace table::text {
namespace {

using detail::FoldEntry;
using detail::kFoldTable;
using detail::kFoldTableSize;

// Characters below U+0800 (two bytes in UTF-8, where nearly every letter of
// the tables' code pages lies) are looked up directly; nullptr: unchanged.
constexpr uint32_t kDirectEnd = 0x800;

struct Direct {
    std::array<const char*, kDirectEnd> folded{};
    Direct() {
        // The table ascends by code point, so the loop can stop at the first entry past the direct
        // range.
        for (std::size_t i = 0; i < kFoldTableSize && kFoldTable[i].codePoint < kDirectEnd; ++i) {
            folded[kFoldTable[i].codePoint] = kFoldTable[i].folded;
        }
    }
};

// Built on first use; C++ runs this initialization once even when several threads arrive together.
const Direct& direct() {
    static const Direct table;
    return table;
}

const char* lookUp(uint32_t codePoint) {
    if (codePoint < kDirectEnd) return direct().folded[codePoint];
    const FoldEntry* end = kFoldTable + kFoldTableSize;
    const FoldEntry* it = std::lower_bound(
        kFoldTable, end, codePoint,
        [](const FoldEntry& entry, uint32_t cp) { return entry.codePoint < cp; });
    return it != end && it->codePoint == codePoint ? it->folded : nullptr;
}

// The code point of the well-formed UTF-8 character at `s[at]` and its length;
// length 0 for a byte that starts none.
std::size_t decode(std::string_view s, std::size_t at, uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    // 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only begin an overlong form,
    // so none of them is a lead.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > s.size()) return 0;
    // Keeps the lead's payload bits. For C3 A9, 0xC3 & 0x1F is 3, and the loop makes (3 << 6) |
    // 0x29 = 0xE9, é.
    uint32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    codePoint = cp;
    return length;
}

constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr uint64_t kOnes = 0x0101010101010101ULL;

// Eight ASCII bytes in lower case at once: 0x20 added to each byte in A..Z.
uint64_t lowerAsciiWord(uint64_t word) {
    // With the high bits cleared, the sums below stay under 0x100 in each byte, so no carry
    // reaches a neighbour.
    const uint64_t low = word & ~kHighBits;
    const uint64_t aboveZ = low + kOnes * (0x7F - 'Z');
    const uint64_t fromA = low + kOnes * (0x80 - 'A');
    const uint64_t upper = fromA & ~aboveZ & ~word & kHighBits;
    // The marker 0x80 shifted by two is 0x20. For 'A', 0x41 + 0x3F sets the high bit and 0x41 +
    // 0x25 does not, giving 0x61.
    return word | (upper >> 2);
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::size_t appendLowerAscii(std::string_view text, std::string& out) {
    std::size_t run = 0;
    for (; run + 8 <= text.size(); run += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + run, 8);
        if ((word & kHighBits) != 0) break;
    }
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    const std::size_t at = out.size();
    out.append(text.data(), run);
    char* to = out.data() + at;
    std::size_t i = 0;
    for (; i + 8 <= run; i += 8) {
        uint64_t word;
        std::memcpy(&word, to + i, 8);
        word = lowerAsciiWord(word);
        std::memcpy(to + i, &word, 8);
    }
    for (; i < run; ++i) to[i] = lowerAscii(to[i]);
    return run;
}

void appendSearchFold(std::string_view utf8, std::string& out) {
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        // A run of ASCII, the common case, eight bytes at a time.
        i += appendLowerAscii(utf8.substr(i), out);
        if (i == n) break;
        uint32_t codePoint = 0;
        const std::size_t length = decode(utf8, i, codePoint);
        if (length == 0) {
            out.push_back(utf8[i++]);
            continue;
        }
        // An empty string is not null: a mark that folds away appends nothing, while null copies
        // the character unchanged.
        if (const char* folded = lookUp(codePoint)) {
            out.append(folded);
        } else {
            out.append(utf8.data() + i, length);
        }
        i += length;
    }
}

std::string searchFold(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    appendSearchFold(utf8, out);
    return out;
}

}  // namespace table::text
