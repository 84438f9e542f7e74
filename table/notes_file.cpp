#include "table/notes_file.h"

#include "table/text.h"

namespace table {

namespace {

constexpr std::size_t kNamePartBytes = 4;

// Leading spaces, tabs, CR and LF go; at the end only spaces do.
std::string_view trimmed(std::string_view s) {
    const std::size_t begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    s.remove_prefix(begin);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// A slash would point into another folder; the others cannot be stored on
// every file system a data folder may live on.
bool unfitForFileName(unsigned char c) {
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?':
        case '"': case '<': case '>': case '|':
            return true;
        default:
            return c < 0x20 || c == 0x7F;
    }
}

// Length in bytes (of the UTF-8 text) of the name's first four bytes as the
// table stores them.
std::size_t namePartLength(std::string_view name, const CodePage& codePage) {
    if (!codePage.isSingleByte()) return text::cutLength(name, kNamePartBytes);
    std::size_t length = 0;
    for (std::size_t chars = 0; chars < kNamePartBytes && length < name.size(); ++chars) {
        length += text::charLength(name, length);
    }
    return length;
}

}  // namespace

std::string notesFileName(std::string_view name, std::string_view phone,
                          const CodePage& codePage) {
    const std::string_view cut = name.substr(0, namePartLength(name, codePage));
    std::string result(trimmed(cut));
    result += trimmed(phone);
    for (char& c : result) {
        if (unfitForFileName(static_cast<unsigned char>(c))) c = '_';
    }
    return result + "_notes.dbf";
}

}  // namespace table
