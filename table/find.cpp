#include "table/find.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <future>
#include <thread>

#include "table/code_page.h"
#include "table/dbf.h"
#include "table/fold.h"
#include "table/text.h"

namespace table {
namespace {

constexpr const char* kTextFields[] = {"NAME",   "STREET",   "CITY",       "PROVINCE",
                                       "POSTALCODE", "PHONE1", "PHONE2",   "EMAIL",
                                       "M_NAME", "M_STREET", "M_CITY",     "M_PROVINCE",
                                       "M_POSTAL"};
constexpr const char* kPhoneFields[] = {"PHONE1", "PHONE2"};

// Records read at once: large enough that a read costs little per record,
// small enough to stay in the processor's cache while it is matched.
constexpr std::size_t kChunkBytes = 256 << 10;
// A long run is matched in parts side by side, at most this many, each of
// at least kRecordsPerThread records: a million customers take a fifth of
// the time they take on one thread.
constexpr uint32_t kMaxThreads = 4;
constexpr uint32_t kRecordsPerThread = 8192;
// How much of a name the sort keys of FindScan::Found hold.
constexpr uint32_t kNameInKey = 16;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isPhonePunctuation(char c) {
    return c == ' ' || c == '-' || c == '.' || c == '/' || c == '(' || c == ')';
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return !prefix.empty() && s.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view s, std::string_view part) {
    return !part.empty() && memmem(s.data(), s.size(), part.data(), part.size()) != nullptr;
}

// How long the country code at the start of `digits` is. Country calling
// codes are a prefix code (ITU-T E.164), told by their first two digits.
std::size_t countryCodeLength(std::string_view digits) {
    if (digits.empty() || digits[0] == '0') return 0;
    const char first = digits[0];
    if (first == '1' || first == '7') return 1;
    if (digits.size() < 2) return digits.size();
    const char second = digits[1];
    const auto among = [second](std::string_view set) {
        return set.find(second) != std::string_view::npos;
    };
    switch (first) {
        case '2': return among("07") ? 2 : 3;
        case '3': return among("0123469") ? 2 : 3;
        case '4': return among("2") ? 3 : 2;
        case '5': return among("09") ? 3 : 2;
        case '6': return among("0123456") ? 2 : 3;
        case '8': return among("1246") ? 2 : 3;
        case '9': return among("0123458") ? 2 : 3;
        default: return 0;
    }
}

}  // namespace

// A phone number's digits, and when it is written in the international form
// ("+CC ..." or "00CC ..."), the digits after the country code.
struct FindQuery::PhoneForm {
    std::string digits;
    bool international = false;
    std::string fromCountry;  // the digits from the country code on
    std::string country;      // the country code
    std::string national;     // the digits after the country code

    explicit PhoneForm(std::string_view text) {
        std::size_t start = 0;
        while (start < text.size() && (text[start] == ' ' || text[start] == '(')) ++start;
        const bool plus = start < text.size() && text[start] == '+';
        for (char c : text) {
            if (isDigit(c)) digits.push_back(c);
        }
        international = plus || (digits.size() > 2 && digits.compare(0, 2, "00") == 0);
        if (!international) return;
        fromCountry = plus ? digits : digits.substr(2);
        const std::size_t length = std::min(countryCodeLength(fromCountry), fromCountry.size());
        country = fromCountry.substr(0, length);
        national = fromCountry.substr(length);
    }
};

namespace {

using PhoneForm = FindQuery::PhoneForm;

// The rules of phoneMatches(), on both numbers taken apart.
bool phoneFormsMatch(const PhoneForm& typed, const PhoneForm& stored) {
    if (contains(stored.digits, typed.digits)) return true;
    // The national number ("06 12 ...") for the international form typed, or
    // the other way round; a leading 0 is the trunk prefix many countries
    // dial within the country instead of the country code.
    const auto withoutTrunk = [](std::string_view digits) {
        return !digits.empty() && digits[0] == '0' ? digits.substr(1) : std::string_view();
    };
    const auto nationalMatch = [&](std::string_view storedNational, std::string_view typedNational) {
        return startsWith(storedNational, typedNational) ||
               startsWith(withoutTrunk(storedNational), typedNational) ||
               startsWith(storedNational, withoutTrunk(typedNational));
    };
    if (typed.international && stored.international) {
        // "+33 (0)6 ...": the trunk prefix written in brackets after the code.
        return contains(stored.fromCountry, typed.fromCountry) ||
               (!typed.country.empty() && typed.country == stored.country &&
                nationalMatch(stored.national, typed.national));
    }
    if (typed.international) return nationalMatch(stored.digits, typed.national);
    if (stored.international) return nationalMatch(stored.national, typed.digits);
    return false;
}

}  // namespace

bool looksLikePhone(std::string_view text) {
    const std::string trimmed = text::trim(text);
    bool digit = false;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        if (isDigit(c)) {
            digit = true;
        } else if (!isPhonePunctuation(c) && !(c == '+' && i == 0)) {
            return false;
        }
    }
    return digit;
}

bool phoneMatches(std::string_view typed, std::string_view stored) {
    const std::string typedFolded = text::searchFold(typed);
    if (!looksLikePhone(typedFolded)) return false;
    return phoneFormsMatch(PhoneForm(typedFolded), PhoneForm(text::searchFold(stored)));
}

FindQuery::FindQuery(std::string_view typed) {
    const std::string folded = text::searchFold(typed);
    if (looksLikePhone(folded)) {
        // Whole: the blanks of a phone number or a postal code belong to it.
        m_phone = true;
        m_typedPhone = std::make_shared<const PhoneForm>(folded);
        m_words.push_back(text::trim(folded));
        return;
    }
    std::size_t at = 0;
    while (at < folded.size()) {
        const std::size_t end = std::min(folded.find_first_of(" \t", at), folded.size());
        if (end > at) m_words.push_back(folded.substr(at, end - at));
        at = end + 1;
    }
}

bool FindQuery::matches(std::string_view folded,
                        const std::vector<std::string_view>& phones) const {
    if (m_words.empty()) return false;
    bool all = true;
    for (const std::string& word : m_words) {
        if (!contains(folded, word)) {
            all = false;
            break;
        }
    }
    if (all) return true;
    if (!m_phone) return false;
    for (std::string_view phone : phones) {
        if (phoneFormsMatch(*m_typedPhone, PhoneForm(phone))) return true;
    }
    return false;
}

FieldFolder::FieldFolder(const CodePage& page) : m_singleByte(page.isSingleByte()) {
    if (!m_singleByte) return;
    for (int b = 0; b < 256; ++b) {
        // A blank or NUL at the end of a field is padding: each byte is read
        // with a letter after it, and the letter taken off again.
        std::string decoded = page.decodeField(std::string{static_cast<char>(b), 'x'});
        decoded.pop_back();
        std::string& folded = m_bytes[static_cast<std::size_t>(b)];
        folded = text::searchFold(decoded);
        const char ascii = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
        if (b < 0x80 && folded != std::string(1, ascii)) m_asciiBelow80 = false;
    }
}

std::string_view FieldFolder::body(std::string_view stored) {
    // The padding, eight blanks at a time: most of a customer's bytes.
    std::size_t end = stored.size();
    constexpr uint64_t kBlanks = 0x2020202020202020ULL;
    while (end >= 8) {
        uint64_t word;
        std::memcpy(&word, stored.data() + end - 8, 8);
        if (word != kBlanks) break;
        end -= 8;
    }
    while (end > 0 && (stored[end - 1] == ' ' || stored[end - 1] == '\0')) --end;
    return stored.substr(0, end);
}

std::size_t FieldFolder::foldAscii(std::string_view body, char* out) const {
    if (!m_asciiBelow80) return kNotAscii;
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    std::size_t i = 0;
    for (; i + 8 <= body.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, body.data() + i, 8);
        if ((word & kHighBits) != 0) return kNotAscii;
        // 0x20 added to each byte in A..Z.
        const uint64_t upper = (word + kOnes * (0x80 - 'A')) & ~(word + kOnes * (0x7F - 'Z'));
        word |= (upper & kHighBits) >> 2;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < body.size(); ++i) {
        const char c = body[i];
        if (static_cast<unsigned char>(c) >= 0x80) return kNotAscii;
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return body.size();
}

void FieldFolder::appendBody(std::string_view body, bool filled, std::string& out) const {
    if (m_singleByte) {
        for (char c : body) out.append(m_bytes[static_cast<unsigned char>(c)]);
        return;
    }
    // UTF-8, with the 1252 of a writer that left the mark at 0 read as the
    // table layer reads it.
    if (text::isUtf8(body, filled)) {
        text::appendSearchFold(filled ? text::withoutCutCharacter(body) : body, out);
        return;
    }
    const std::string decoded = text::rtrim(CodePage::forMark(0x03).decodeField(body));
    text::appendSearchFold(decoded, out);
}

void FieldFolder::append(std::string_view stored, std::string& out) const {
    const std::string_view text = body(stored);
    appendBody(text, text.size() == stored.size(), out);
}

FindScan::FindScan(const Dbf& table, std::string_view typed)
    : m_query(typed),
      m_folder(std::make_unique<FieldFolder>(table.codePage())),
      m_recordLength(table.recordLength()),
      m_total(table.recordCount()) {
    const auto characterField = [&table](const char* name) -> const Field* {
        const int index = table.fieldIndex(name);
        if (index < 0) return nullptr;
        const Field& field = table.fields()[static_cast<std::size_t>(index)];
        return field.type == FieldType::Character ? &field : nullptr;
    };
    for (const char* name : kTextFields) {
        if (const Field* field = characterField(name)) {
            m_textFields.emplace_back(field->offset, field->width);
        }
    }
    for (const char* name : kPhoneFields) {
        if (const Field* field = characterField(name)) {
            m_phoneFields.emplace_back(field->offset, field->width);
        }
    }
    if (const Field* name = characterField("NAME")) m_name = {name->offset, name->width};
    if (m_query.empty()) m_next = m_total + 1;  // nothing to look for
}

FindScan::~FindScan() = default;

struct FindScan::Part {
    std::vector<Found> found;
    std::string names;
    // Reused for every record.
    std::string chunk, folded, slow, phoneText;
    std::vector<std::string_view> phones;
};

bool FindScan::scan(const Dbf& table, uint32_t records) {
    if (done()) return false;
    const uint32_t run = std::min(std::max<uint32_t>(records, 1), m_total - m_next + 1);
    // Parts large enough that a thread's start costs nothing beside them.
    const uint32_t threads = std::clamp<uint32_t>(
        std::min<uint32_t>(std::thread::hardware_concurrency(), kMaxThreads), 1,
        std::max<uint32_t>(run / kRecordsPerThread, 1));
    while (m_parts.size() < threads) {
        m_parts.push_back(std::make_unique<Part>());
        m_parts.back()->folded.resize(m_recordLength + m_textFields.size() + 1);
    }
    const uint32_t each = run / threads;
    std::vector<std::future<void>> running;
    for (uint32_t k = 1; k < threads; ++k) {
        const uint32_t first = m_next + k * each;
        const uint32_t count = k + 1 == threads ? run - k * each : each;
        running.push_back(std::async(std::launch::async, [this, &table, first, count, k] {
            matchPart(table, first, count, *m_parts[k]);
        }));
    }
    std::exception_ptr failure;
    try {
        matchPart(table, m_next, threads == 1 ? run : each, *m_parts[0]);
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::future<void>& part : running) {
        try {
            part.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    // The parts' finds, in record order.
    for (uint32_t k = 0; k < threads; ++k) {
        Part& part = *m_parts[k];
        const auto base = static_cast<uint32_t>(m_names.size());
        for (Found found : part.found) {
            found.nameAt += base;
            m_found.push_back(found);
        }
        m_names += part.names;
        part.found.clear();
        part.names.clear();
    }
    m_next += run;
    return !done();
}

void FindScan::matchPart(const Dbf& table, uint32_t first, uint32_t count, Part& part) const {
    const uint32_t perRead = static_cast<uint32_t>(
        std::max<std::size_t>(1, kChunkBytes / std::max<std::size_t>(m_recordLength, 1)));
    while (count > 0) {
        const uint32_t n = std::min(count, perRead);
        table.readRecords(first, n, part.chunk);
        for (uint32_t i = 0; i < n; ++i) {
            match(part.chunk.data() + static_cast<std::size_t>(i) * m_recordLength, first + i,
                  part);
        }
        first += n;
        count -= n;
    }
}

void FindScan::match(const char* record, uint32_t recno, Part& part) const {
    if (record[0] == '*') return;  // marked deleted
    // Written in place, `folded` never shrinking: this runs for every record.
    std::string& folded = part.folded;
    std::size_t at = 0;
    for (const auto& [offset, width] : m_textFields) {
        const std::string_view stored(record + offset, width);
        const std::string_view text = FieldFolder::body(stored);
        std::size_t length = m_folder->foldAscii(text, folded.data() + at);
        if (length == FieldFolder::kNotAscii) {
            part.slow.clear();
            m_folder->appendBody(text, text.size() == stored.size(), part.slow);
            length = part.slow.size();
            // Room for this field and, at their widths, all the others.
            const std::size_t room = at + length + m_recordLength + m_textFields.size();
            if (folded.size() < room) folded.resize(room);
            std::memcpy(folded.data() + at, part.slow.data(), length);
        }
        at += length;
        folded[at++] = FindQuery::kFieldEnd;
    }
    part.phones.clear();
    if (m_query.isPhone()) {
        part.phoneText.clear();
        std::size_t ends[std::size(kPhoneFields)] = {};
        for (std::size_t i = 0; i < m_phoneFields.size(); ++i) {
            const auto& [offset, width] = m_phoneFields[i];
            m_folder->append(std::string_view(record + offset, width), part.phoneText);
            ends[i] = part.phoneText.size();
        }
        for (std::size_t i = 0, from = 0; i < m_phoneFields.size(); from = ends[i++]) {
            part.phones.push_back(std::string_view(part.phoneText).substr(from, ends[i] - from));
        }
    }
    if (!m_query.matches(std::string_view(folded.data(), at), part.phones)) return;
    std::string_view name(record + m_name.first, m_name.second);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    const auto bigEndian = [name](std::size_t from) {
        uint64_t value = 0;
        for (std::size_t i = from; i < from + 8; ++i) {
            value = (value << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0x20u);
        }
        return value;
    };
    part.found.push_back({bigEndian(0), bigEndian(8), recno,
                          static_cast<uint32_t>(part.names.size()),
                          static_cast<uint32_t>(name.size())});
    part.names.append(name);
}

// The name index's order: the NAME bytes as stored, blank-padded to the
// field's width (so a shorter name is compared as if blanks followed it),
// then the record number.
bool FindScan::before(const Found& a, const Found& b) const {
    if (a.nameHead != b.nameHead) return a.nameHead < b.nameHead;
    if (a.nameNext != b.nameNext) return a.nameNext < b.nameNext;
    if (a.nameLength <= kNameInKey && b.nameLength <= kNameInKey) return a.recno < b.recno;
    const char* x = m_names.data() + a.nameAt;
    const char* y = m_names.data() + b.nameAt;
    const std::size_t common = std::min(a.nameLength, b.nameLength);
    const int c = std::memcmp(x, y, common);
    if (c != 0) return c < 0;
    if (a.nameLength != b.nameLength) {
        // The rest of the longer name against the shorter one's padding: its
        // first byte that is no blank decides (there is one, since trailing
        // blanks were left out).
        const bool aLonger = a.nameLength > b.nameLength;
        const char* rest = aLonger ? x : y;
        std::size_t i = common;
        while (rest[i] == ' ') ++i;
        const bool restBelowBlank = static_cast<unsigned char>(rest[i]) < ' ';
        return aLonger ? restBelowBlank : !restBelowBlank;
    }
    return a.recno < b.recno;
}

const std::vector<uint32_t>& FindScan::inNameOrder() {
    if (m_sorted == m_found.size() && m_order.size() == m_found.size()) return m_order;
    const auto less = [this](const Found& a, const Found& b) { return before(a, b); };
    const auto middle = m_found.begin() + static_cast<std::ptrdiff_t>(m_sorted);
    std::sort(middle, m_found.end(), less);
    std::inplace_merge(m_found.begin(), middle, m_found.end(), less);
    m_sorted = m_found.size();
    m_order.resize(m_found.size());
    for (std::size_t i = 0; i < m_found.size(); ++i) m_order[i] = m_found[i].recno;
    return m_order;
}

std::vector<uint32_t> findAll(const Dbf& table, std::string_view typed) {
    FindScan scan(table, typed);
    while (scan.scan(table, 1u << 16)) {
    }
    return scan.inNameOrder();
}

}  // namespace table
