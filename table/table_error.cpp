/*
 * Builds the text of a table error once, when the error is made, and keeps its parts beside it.
 * The constructor adds the system's words to the description, format() lays out the line, and
 * escapeControlBytes() cleans description and operand on the way in. The stored description and
 * operand stay unescaped; only the finished line is escaped.
 */
#include "table/table_error.h"

#include "system/os_error.h"

namespace table {

namespace {

// "Write error" with ENOSPC becomes "Write error (the disk is full)": the
// number stays where the layout puts it, and the words say what it means.
std::string withOsWords(std::string description, int osError) {
    const std::string words = sys::osErrorWords(osError);
    if (words.empty() || description.find(words) != std::string::npos) return description;
    return description + " (" + words + ")";
}

}  // namespace

// The base class is initialised first, so format() reads all arguments before the members move
// from them. m_message copies what() last.
TableError::TableError(std::string subsystem, ErrorCode code, std::string description,
                       std::string operand, int osError)
    : std::runtime_error(
          format(subsystem, code, withOsWords(description, osError), operand, osError)),
      m_subsystem(std::move(subsystem)),
      m_code(code),
      m_description(withOsWords(std::move(description), osError)),
      m_operand(std::move(operand)),
      m_osError(osError),
      m_message(what()) {}

std::string TableError::format(const std::string& subsystem, ErrorCode code,
                               const std::string& description, const std::string& operand,
                               int osError) {
    std::string text = "Error " + subsystem + "/" + std::to_string(static_cast<int>(code)) +
                       "  " + escapeControlBytes(description) + ": " + escapeControlBytes(operand);
    if (osError != 0) text += " (DOS Error " + std::to_string(osError) + ")";
    return text;
}

std::string escapeControlBytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, because a UTF-8 byte in a signed char would be negative and pass for a control
        // byte. Byte 0x1B gives the digits 1 and B.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace table
