#include "table/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace table::text {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

unsigned char upperAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Bytes in the UTF-8 character a lead byte starts; 0 for a byte no character
// starts with (a continuation byte, or one never used in UTF-8).
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether the continuation byte right after `lead` is allowed: the ranges
// that would make an overlong form, a surrogate or a code point past
// U+10FFFF are not.
bool secondByteFits(unsigned char lead, unsigned char second) {
    if (!isContinuation(second)) return false;
    switch (lead) {
        case 0xE0: return second >= 0xA0;
        case 0xED: return second <= 0x9F;
        case 0xF0: return second >= 0x90;
        case 0xF4: return second <= 0x8F;
        default: return true;
    }
}

}  // namespace

bool isUtf8(std::string_view s, bool cutAtEnd) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t size = s.size();
    std::size_t i = 0;
    while (i < size) {
        // Runs of ASCII, the common case, eight bytes at a time.
        while (i + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= size) break;
        const unsigned char lead = bytes[i];
        const std::size_t length = sequenceLength(lead);
        if (length == 0) return false;
        if (length == 1) {
            ++i;
            continue;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= size) return cutAtEnd;
            const bool fits =
                k == 1 ? secondByteFits(lead, bytes[i + k]) : isContinuation(bytes[i + k]);
            if (!fits) return false;
        }
        i += length;
    }
    return true;
}

std::size_t charLength(std::string_view s, std::size_t at) {
    const std::size_t length = sequenceLength(static_cast<unsigned char>(s[at]));
    if (length <= 1) return 1;
    return std::min(length, s.size() - at);
}

std::string_view withoutCutCharacter(std::string_view s) {
    if (s.empty()) return s;
    // Back over up to three continuation bytes to the last character's first byte.
    std::size_t start = s.size();
    for (int steps = 0; steps < 4 && start > 0; ++steps) {
        --start;
        if (!isContinuation(static_cast<unsigned char>(s[start]))) break;
    }
    const std::size_t length = sequenceLength(static_cast<unsigned char>(s[start]));
    if (start < s.size() && length > 1 && length > s.size() - start) return s.substr(0, start);
    return s;
}

std::size_t cutLength(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s.size();
    // The byte after the cut starts a character unless it is a continuation
    // byte; then back up to that character's lead byte (at most 3 steps, so
    // broken text is still cut somewhere near the width).
    std::size_t cut = maxBytes;
    for (int steps = 0; steps < 3 && cut > 0 && isContinuation(static_cast<unsigned char>(s[cut]));
         ++steps) {
        --cut;
    }
    if (isContinuation(static_cast<unsigned char>(s[cut])) && cut != maxBytes) return maxBytes;
    return cut;
}

std::string fitToWidth(std::string_view s, std::size_t width) {
    std::string out(s.substr(0, cutLength(s, width)));
    out.resize(width, ' ');
    return out;
}

std::string rtrim(std::string_view s) {
    std::size_t end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

std::string trim(std::string_view s) {
    const std::size_t begin = s.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    return std::string(s.substr(begin, s.find_last_not_of(' ') - begin + 1));
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(upperAscii(static_cast<unsigned char>(c)));
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return upperAscii(static_cast<unsigned char>(x)) ==
                      upperAscii(static_cast<unsigned char>(y));
           });
}

}  // namespace table::text
