#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace table {

// How a table stores its text, chosen by header byte 29 (FORMATS.md 1.7).
// The program works in UTF-8; this converts at the table's edge.
//
//   - A mark of a DOS or Windows single-byte code page: text in that code
//     page, converted by the C library's iconv.
//   - 0 (what this program writes) and 0xF0 (python3-dbf's UTF-8 mark):
//     UTF-8. A field that is not UTF-8 was written by a program that left
//     the mark at 0 while storing code page 1252, so it reads as 1252 and a
//     changed value is written back in 1252 when every character fits.
//   - Any other mark: read like 0, but only ASCII is written, since the
//     table's own code page is not known here; unless the user agreed to have
//     text of that mark stored as 1252 (writtenAs1252()).
//
// Memo text read one byte a character loses the soft line breaks (0x8D 0x0A)
// that DOS memo editors put where they wrapped a line: in a DOS code page, and
// wherever 0x8D is no character (1252 among them).
class CodePage {
public:
    static const CodePage& forMark(uint8_t mark);
    // A mark this program does not know, read as forMark() reads it, with
    // text written in code page 1252. Any other mark: forMark(mark).
    static const CodePage& writtenAs1252(uint8_t mark);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    uint8_t mark() const { return m_mark; }
    // For messages: "code page 1252", "UTF-8", "an unknown code page (mark 0x4D)".
    const std::string& description() const { return m_description; }
    bool isUtf8() const { return m_kind == Kind::Utf8; }
    // Every character takes one byte (so a byte count is a character count).
    bool isSingleByte() const { return m_kind == Kind::SingleByte; }
    // A mark this program knows the code page of.
    bool isKnown() const { return m_kind != Kind::Unknown; }
    // Text beyond ASCII is refused: the mark is unknown and not written as 1252.
    bool writesOnlyAscii() const { return m_kind == Kind::Unknown && !m_writesCp1252; }
    // Whether `text`, written into a character field now storing `current`,
    // is stored one byte a character (not as UTF-8).
    bool storesOneBytePerCharacter(std::string_view text, std::string_view current) const;

    // A character field's stored bytes as UTF-8 text, followed by as many
    // blanks as the field had padding: trailing blanks and trailing NULs
    // (some writers pad with 0x00) both come back as blanks. An incomplete
    // UTF-8 character ending a field filled to its width (left by a writer
    // that cut bytes) is dropped.
    std::string decodeField(std::string_view stored) const;
    // The first `maxBytes` bytes of a character field's stored bytes (whole
    // characters only), read as decodeField() reads the whole field.
    std::string decodeFieldPrefix(std::string_view stored, std::size_t maxBytes) const;
    // Memo text as UTF-8, without soft line breaks where they can be.
    std::string decodeText(std::string_view stored) const;

    struct Encoded {
        std::string bytes;
        // The first character (UTF-8) the code page cannot hold; empty when
        // every character fits, and only then are `bytes` meaningful.
        std::string unfit;
    };
    // `text` as a character field of `width` bytes stores it: converted, cut
    // at a character boundary and blank-padded. `current` is what the field
    // stores now (in a UTF-8 table a field read as 1252 is written in 1252).
    Encoded encodeField(std::string_view text, std::string_view current, std::size_t width) const;
    // `text` as memo text; `current` as above, the memo's stored text.
    Encoded encodeText(std::string_view text, std::string_view current) const;

    // The byte forms a key beginning with `text` may take in this table, the
    // likeliest first; empty when no stored key can begin with it.
    std::vector<std::string> keyForms(std::string_view text) const;

private:
    enum class Kind { Utf8, SingleByte, Unknown };
    struct Converter;
    struct Converted;
    CodePage(uint8_t mark, Kind kind, const char* iconvName, std::string description,
             bool writesCp1252 = false);

    std::string decode(std::string_view stored, bool filled) const;
    Converted convert(std::string_view text, bool currentIsUtf8) const;

    uint8_t m_mark;
    Kind m_kind;
    std::string m_description;
    std::unique_ptr<Converter> m_converter;  // single-byte code pages only
    bool m_writesCp1252 = false;             // an unknown mark the user let be 1252
};

}  // namespace table
