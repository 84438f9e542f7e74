#include "table/notes_file.h"

#include <utility>

#include "table/text.h"

namespace table {

namespace {

constexpr std::size_t kNamePartBytes = 4;
constexpr std::string_view kSuffix = "_notes.dbf";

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

// The name's first four bytes as the table stores (or would store) it, in
// UTF-8.
std::string namePart(std::string_view name, const CodePage& codePage,
                     std::string_view storedName) {
    if (!storedName.empty() && text::rtrim(codePage.decodeField(storedName)) == text::rtrim(name)) {
        return codePage.decodeFieldPrefix(storedName, kNamePartBytes);
    }
    if (!codePage.storesOneBytePerCharacter(name, storedName)) {
        return std::string(name.substr(0, text::cutLength(name, kNamePartBytes)));
    }
    std::size_t length = 0;
    for (std::size_t chars = 0; chars < kNamePartBytes && length < name.size(); ++chars) {
        length += text::charLength(name, length);
    }
    return std::string(name.substr(0, length));
}

}  // namespace

std::string notesFileName(std::string_view name, std::string_view phone,
                          const CodePage& codePage, std::string_view storedName) {
    std::string result(trimmed(namePart(name, codePage, storedName)));
    result += trimmed(phone);
    for (char& c : result) {
        if (unfitForFileName(static_cast<unsigned char>(c))) c = '_';
    }
    return result + std::string(kSuffix);
}

NotesFileMatcher::NotesFileMatcher(std::string notesFile, const CodePage& codePage)
    : m_notesFile(std::move(notesFile)), m_codePage(codePage) {}

namespace {

bool printableAscii(std::string_view bytes) {
    for (char c : bytes) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Whether `part` becomes `named` in a file name.
bool namesAs(std::string_view part, std::string_view named) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        if ((unfitForFileName(c) ? '_' : part[i]) != named[i]) return false;
    }
    return true;
}

}  // namespace

bool NotesFileMatcher::matches(std::string_view storedName, std::string_view storedPhone) const {
    // Printable ASCII is its own text in every code page, one byte a character.
    const std::string_view wanted = m_notesFile;
    const std::string_view namePart = storedName.substr(0, kNamePartBytes);
    if (printableAscii(storedPhone)) {
        // The phone ends the name: a customer whose phone does not end the
        // wanted name is no match, whatever its name.
        const std::string_view phone = trimmed(storedPhone);
        if (wanted.size() < phone.size() + kSuffix.size() || !wanted.ends_with(kSuffix)) {
            return false;
        }
        const std::size_t nameSize = wanted.size() - phone.size() - kSuffix.size();
        if (!namesAs(phone, wanted.substr(nameSize, phone.size()))) return false;
        if (printableAscii(namePart)) {
            const std::string_view name = trimmed(namePart);
            return name.size() == nameSize && namesAs(name, wanted.substr(0, nameSize));
        }
    }
    const std::string name = m_codePage.decodeField(storedName);
    const std::string phone = m_codePage.decodeField(storedPhone);
    return notesFileName(name, phone, m_codePage, storedName) == m_notesFile ||
           notesFileName(name, phone, m_codePage) == m_notesFile;
}

}  // namespace table
