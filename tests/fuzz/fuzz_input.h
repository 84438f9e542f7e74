#pragma once

// How one fuzz input carries two files (a table and its memo file, an index
// and the updates to make in it): the length of the first as u32le, the first,
// then the rest. An input too short for the length is all first file; a length
// past the end is cut to what is there, so every input means something.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace fuzzinput {

inline std::string join(std::string_view first, std::string_view rest) {
    std::string out(4, '\0');
    const auto length = static_cast<uint32_t>(first.size());
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    out.append(first);
    out.append(rest);
    return out;
}

inline std::pair<std::string_view, std::string_view> split(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    if (size < 4) return {all, {}};
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(data[i]) << (8 * i);
    const std::string_view body = all.substr(4);
    const size_t first = std::min<size_t>(length, body.size());
    return {body.substr(0, first), body.substr(first)};
}

}  // namespace fuzzinput
