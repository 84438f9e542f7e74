#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace table {

class CodePage;
class Dbf;

// Find: the customers whose name, either address, a phone number or the
// e-mail address holds what the user typed.
//
// Text is compared folded (text::appendSearchFold(): no case, no accents), as
// the table's code page reads. The typed text is split at its blanks, and a
// customer is found when every word is part of one of its fields (any field
// each: "maria ottawa" finds María in Ottawa). Text that reads as a phone
// number (digits, with blanks, dashes, dots, slashes and brackets between,
// and a leading "+") is looked for whole instead of word by word, and also
// by its digits in the phone fields (phoneMatches()).
class FindQuery {
public:
    explicit FindQuery(std::string_view typed);

    // Nothing but blanks was typed: nothing is found.
    bool empty() const { return m_words.empty(); }
    // The folded words, each to be found in some field.
    const std::vector<std::string>& words() const { return m_words; }
    // The typed text reads as a phone number.
    bool isPhone() const { return m_phone; }

    // Whether a record whose searched fields fold to `folded` (each field's
    // text followed by kFieldEnd) and whose phone fields fold to `phones`
    // is found.
    bool matches(std::string_view folded, const std::vector<std::string_view>& phones) const;

    // Ends each field in the folded text a record is matched on, so no word
    // is found across two fields.
    static constexpr char kFieldEnd = '\x1F';

    struct PhoneForm;

private:
    std::vector<std::string> m_words;
    bool m_phone = false;
    std::shared_ptr<const PhoneForm> m_typedPhone;
};

// Whether the phone number `typed` is the stored number `stored`, or part of
// it, with the formatting ignored: blanks, dashes, dots, slashes and
// brackets do not count, and a country prefix ("+33 6 12 34 56 78",
// "0033 6...") finds the number stored without it ("06 12 34 56 78"), and
// the other way round. Both are UTF-8.
bool phoneMatches(std::string_view typed, std::string_view stored);
// Whether `text` reads as a phone number (see FindQuery).
bool looksLikePhone(std::string_view text);

// How the character fields of a table of this code page read for Find: the
// stored bytes, decoded as CodePage::decodeField() decodes them, then folded,
// with the padding (trailing blanks and NULs) left out.
class FieldFolder {
public:
    explicit FieldFolder(const CodePage& page);
    void append(std::string_view stored, std::string& out) const;

    // The field's bytes without its padding.
    static std::string_view body(std::string_view stored);
    // The quick way for a field of ASCII only, the common case: its folded
    // form written to `out` (room for body.size() bytes) and its length;
    // kNotAscii, with `out` left undefined, for any other field.
    std::size_t foldAscii(std::string_view body, char* out) const;
    static constexpr std::size_t kNotAscii = static_cast<std::size_t>(-1);
    // Any field, appended to `out`; `filled`: the field has no padding.
    void appendBody(std::string_view body, bool filled, std::string& out) const;

private:
    bool m_singleByte;
    // Bytes below 0x80 read as ASCII, so the quick way applies.
    bool m_asciiBelow80 = true;
    // Single-byte code pages, and the 1252 a UTF-8 table's non-UTF-8 field
    // reads as: each byte's folded text.
    std::array<std::string, 256> m_bytes;
};

// One pass of a Find over a table, a run of records at a time, so that a
// window can show what was found so far and a newer search can take its
// place at any moment. It keeps no reference to the table: the caller hands
// the same table, unchanged (Dbf::changeStamp()), to every scan(). Records
// marked deleted are passed over. Text fields are NAME, STREET, CITY,
// PROVINCE, POSTALCODE, PHONE1, PHONE2, EMAIL and the mailing fields M_NAME,
// M_STREET, M_CITY, M_PROVINCE, M_POSTAL; the phone fields are PHONE1 and
// PHONE2. A field the table lacks, or holds as another type than C, is not
// searched.
class FindScan {
public:
    FindScan(const Dbf& table, std::string_view typed);
    ~FindScan();
    // A run a window can scan between two looks at its input: about ten
    // milliseconds over a million customers.
    static constexpr uint32_t kRunBetweenInputs = 1u << 16;
    FindScan(const FindScan&) = delete;
    FindScan& operator=(const FindScan&) = delete;

    // Reads the next `records` records (at least one) and matches them, a
    // large run in parts on a few threads side by side, which only read the
    // table and are done when this returns. False once every record was read.
    bool scan(const Dbf& table, uint32_t records);
    bool done() const { return m_next > m_total; }
    uint32_t scanned() const { return m_next - 1; }
    uint32_t total() const { return m_total; }
    std::size_t foundCount() const { return m_found.size(); }

    // The record numbers found so far in name order: by the NAME field's
    // stored bytes, then by record number, as the name index orders them
    // (record order for a table without NAME).
    const std::vector<uint32_t>& inNameOrder();

private:
    struct Found {
        // The first sixteen bytes of NAME, blank-padded, as two big-endian
        // numbers: most names are told apart by them, and a name no longer
        // is all there.
        uint64_t nameHead;
        uint64_t nameNext;
        uint32_t recno;
        uint32_t nameAt;  // in m_names
        uint32_t nameLength;
    };
    // What one thread finds in its part of a run, and the buffers it reuses.
    struct Part;
    bool before(const Found& a, const Found& b) const;
    // Matches records first .. first + count - 1 into `part`; reads only
    // `table` and this scan's settings, so parts can run side by side.
    void matchPart(const Dbf& table, uint32_t first, uint32_t count, Part& part) const;
    void match(const char* record, uint32_t recno, Part& part) const;

    FindQuery m_query;
    std::unique_ptr<FieldFolder> m_folder;
    std::vector<std::pair<std::size_t, std::size_t>> m_textFields;   // offset, width
    std::vector<std::pair<std::size_t, std::size_t>> m_phoneFields;  // offset, width
    std::pair<std::size_t, std::size_t> m_name{0, 0};
    std::size_t m_recordLength;
    uint32_t m_total;
    uint32_t m_next = 1;

    std::vector<std::unique_ptr<Part>> m_parts;
    std::vector<Found> m_found;
    std::string m_names;  // NAME of each found record, trailing blanks left out
    std::size_t m_sorted = 0;
    std::vector<uint32_t> m_order;
};

// A whole Find over `table`: the record numbers in name order.
std::vector<uint32_t> findAll(const Dbf& table, std::string_view typed);

}  // namespace table
