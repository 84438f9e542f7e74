#include "table/text.h"

#include <algorithm>

namespace table::text {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

unsigned char upperAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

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
