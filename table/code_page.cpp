#include "table/code_page.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <mutex>

#include "table/dbf_format.h"
#include "table/text.h"

namespace table {

namespace {

constexpr uint8_t kMarkUtf8 = 0x00;
constexpr uint8_t kMarkUtf8Python = 0xF0;  // python3-dbf's mark for UTF-8
constexpr uint8_t kMarkCp1252 = 0x03;

struct KnownMark {
    uint8_t mark;
    const char* iconvName;
    const char* number;
};

// The published marks of single-byte DOS and Windows code pages (the list
// python3-dbf and the xBase programs share) whose converter the C library
// has. FORMATS.md 1.7 lists them.
constexpr KnownMark kKnownMarks[] = {
    {0x01, "CP437", "437"},   {0x02, "CP850", "850"},   {0x03, "CP1252", "1252"},
    {0x08, "CP865", "865"},   {0x09, "CP437", "437"},   {0x0A, "CP850", "850"},
    {0x0B, "CP437", "437"},   {0x0D, "CP437", "437"},   {0x0E, "CP850", "850"},
    {0x0F, "CP437", "437"},   {0x10, "CP850", "850"},   {0x11, "CP437", "437"},
    {0x12, "CP850", "850"},   {0x14, "CP850", "850"},   {0x15, "CP437", "437"},
    {0x16, "CP850", "850"},   {0x17, "CP865", "865"},   {0x18, "CP437", "437"},
    {0x19, "CP437", "437"},   {0x1A, "CP850", "850"},   {0x1B, "CP437", "437"},
    {0x1C, "CP863", "863"},   {0x1D, "CP850", "850"},   {0x1F, "CP852", "852"},
    {0x22, "CP852", "852"},   {0x23, "CP852", "852"},   {0x24, "CP860", "860"},
    {0x25, "CP850", "850"},   {0x26, "CP866", "866"},   {0x37, "CP850", "850"},
    {0x40, "CP852", "852"},   {0x50, "CP874", "874"},   {0x57, "CP1252", "1252"},
    {0x58, "CP1252", "1252"}, {0x59, "CP1252", "1252"}, {0x64, "CP852", "852"},
    {0x65, "CP866", "866"},   {0x66, "CP865", "865"},   {0x67, "CP861", "861"},
    {0x6A, "CP737", "737"},   {0x6B, "CP857", "857"},   {0x7C, "CP874", "874"},
    {0x7D, "CP1255", "1255"}, {0x7E, "CP1256", "1256"}, {0xC8, "CP1250", "1250"},
    {0xC9, "CP1251", "1251"}, {0xCA, "CP1254", "1254"}, {0xCB, "CP1253", "1253"},
};

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// The byte that opens a soft line break.
constexpr auto kSoftBreakLead = static_cast<unsigned char>(format::kSoftLineBreak[0]);

// The DOS code pages (437, 850 ... 874); their memo editors wrote soft line
// breaks whatever 0x8D is in them.
bool isDosCodePage(const char* iconvName) {
    return std::strtol(iconvName + 2, nullptr, 10) < 1000;
}

// `stored` without its soft line breaks.
std::string withoutSoftBreaks(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored.substr(i, format::kSoftLineBreak.size()) == format::kSoftLineBreak) {
            ++i;
            continue;
        }
        out.push_back(stored[i]);
    }
    return out;
}

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The text of a character field without its padding (trailing blanks and
// NULs), and how many bytes of padding followed it.
std::string_view withoutPadding(std::string_view stored, std::size_t* padding) {
    std::size_t end = stored.size();
    while (end > 0 && (stored[end - 1] == ' ' || stored[end - 1] == '\0')) --end;
    if (padding) *padding = stored.size() - end;
    return stored.substr(0, end);
}

// What a field not yet padded to its width reads as: a field that holds no
// padding was filled to the width, so a cut character may end it.
bool fieldIsUtf8(std::string_view stored) {
    std::size_t padding = 0;
    std::string_view body = withoutPadding(stored, &padding);
    return text::isUtf8(body, padding == 0);
}

const CodePage& cp1252() {
    static const CodePage& page = CodePage::forMark(kMarkCp1252);
    return page;
}

}  // namespace

// The conversions of one single-byte code page. Reading goes through a table
// of what iconv gives for each of the 256 bytes, made once, because a walk
// through a million customers reads every field; writing asks iconv itself.
struct CodePage::Converter {
    struct Char {
        char bytes[3];  // every single-byte code page maps into the BMP
        uint8_t length;
    };
    std::array<Char, 256> toUtf8{};
    std::mutex encodeMutex;
    iconv_t fromUtf8 = kNoConverter;
    bool ok = false;  // the C library knows the code page
    bool softBreaks = false;

    explicit Converter(const char* name) {
        iconv_t decoder = iconv_open("UTF-8", name);
        fromUtf8 = iconv_open(name, "UTF-8");
        ok = decoder != kNoConverter && fromUtf8 != kNoConverter;
        for (int b = 0; b < 256; ++b) {
            Char& out = toUtf8[static_cast<std::size_t>(b)];
            char in = static_cast<char>(b);
            char buffer[8];
            char* inPtr = &in;
            char* outPtr = buffer;
            std::size_t inLeft = 1, outLeft = sizeof buffer;
            bool decoded = decoder != kNoConverter &&
                           iconv(decoder, &inPtr, &inLeft, &outPtr, &outLeft) !=
                               static_cast<std::size_t>(-1) &&
                           inLeft == 0 && sizeof buffer - outLeft <= sizeof out.bytes;
            if (decoder != kNoConverter) iconv(decoder, nullptr, nullptr, nullptr, nullptr);
            std::string_view utf8 = decoded
                                        ? std::string_view(buffer, sizeof buffer - outLeft)
                                        : kReplacement;  // a byte the code page leaves undefined
            out.length = static_cast<uint8_t>(utf8.size());
            for (std::size_t i = 0; i < utf8.size(); ++i) out.bytes[i] = utf8[i];
        }
        if (decoder != kNoConverter) iconv_close(decoder);
        const Char& lead = toUtf8[kSoftBreakLead];
        softBreaks = isDosCodePage(name) ||
                     std::string_view(lead.bytes, lead.length) == kReplacement;
    }
    ~Converter() {
        if (fromUtf8 != kNoConverter) iconv_close(fromUtf8);
    }

    std::string decode(std::string_view stored) const {
        std::string out;
        out.reserve(stored.size() + stored.size() / 2);
        for (char c : stored) {
            const Char& ch = toUtf8[static_cast<unsigned char>(c)];
            out.append(ch.bytes, ch.length);
        }
        return out;
    }

    // `text` in the code page; on a character it cannot hold, that character
    // in `unfit` (the output is then incomplete).
    std::string encode(std::string_view text, std::string& unfit) {
        std::lock_guard lock(encodeMutex);
        std::string out(text.size(), '\0');  // never more bytes than the UTF-8 form
        iconv(fromUtf8, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text.data());
        char* outPtr = out.data();
        std::size_t inLeft = text.size(), outLeft = out.size();
        if (iconv(fromUtf8, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            const std::size_t at = text.size() - inLeft;
            unfit = std::string(text.substr(at, text::charLength(text, at)));
        }
        out.resize(out.size() - outLeft);
        return out;
    }
};

struct CodePage::Converted {
    std::string bytes;
    std::string unfit;
    bool utf8 = true;  // the form of `bytes`: UTF-8, or one byte per character
};

CodePage::CodePage(uint8_t mark, Kind kind, const char* iconvName, std::string description,
                   bool writesCp1252)
    : m_mark(mark), m_kind(kind), m_description(std::move(description)),
      m_writesCp1252(writesCp1252) {
    if (iconvName == nullptr) return;
    m_converter = std::make_unique<Converter>(iconvName);
    if (!m_converter->ok) {
        // A C library built without this code page: read and write as for a
        // mark this program does not know.
        m_converter.reset();
        m_kind = Kind::Unknown;
    }
}

CodePage::~CodePage() = default;

const CodePage& CodePage::forMark(uint8_t mark) {
    static std::mutex mutex;
    static std::array<std::unique_ptr<CodePage>, 256> pages;
    std::lock_guard lock(mutex);
    std::unique_ptr<CodePage>& page = pages[mark];
    if (page) return *page;
    if (mark == kMarkUtf8 || mark == kMarkUtf8Python) {
        page.reset(new CodePage(mark, Kind::Utf8, nullptr, "UTF-8"));
        return *page;
    }
    for (const KnownMark& known : kKnownMarks) {
        if (known.mark == mark) {
            page.reset(new CodePage(mark, Kind::SingleByte, known.iconvName,
                                    std::string("code page ") + known.number));
            return *page;
        }
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", mark);
    page.reset(new CodePage(mark, Kind::Unknown, nullptr,
                            std::string("an unknown code page (mark ") + hex + ")"));
    return *page;
}

const CodePage& CodePage::writtenAs1252(uint8_t mark) {
    const CodePage& page = forMark(mark);
    if (page.isKnown()) return page;
    static std::mutex mutex;
    static std::array<std::unique_ptr<CodePage>, 256> pages;
    std::lock_guard lock(mutex);
    std::unique_ptr<CodePage>& agreed = pages[mark];
    if (!agreed) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", mark);
        agreed.reset(new CodePage(mark, Kind::Unknown, nullptr,
                                  std::string("code page 1252 (for mark ") + hex + ")", true));
    }
    return *agreed;
}

std::string CodePage::decode(std::string_view stored, bool filled) const {
    if (m_converter) return m_converter->decode(stored);
    if (text::isUtf8(stored, filled)) {
        return std::string(filled ? text::withoutCutCharacter(stored) : stored);
    }
    return cp1252().decode(stored, filled);
}

std::string CodePage::decodeField(std::string_view stored) const {
    std::size_t padding = 0;
    std::string_view body = withoutPadding(stored, &padding);
    std::string out = decode(body, padding == 0);
    out.append(padding, ' ');
    return out;
}

std::string CodePage::decodeFieldPrefix(std::string_view stored, std::size_t maxBytes) const {
    if (m_converter) return decodeField(stored.substr(0, maxBytes));
    // UTF-8 or 1252 is told from the whole field, as decodeField() tells it.
    if (fieldIsUtf8(stored)) {
        return decodeField(stored.substr(0, text::cutLength(stored, maxBytes)));
    }
    return cp1252().decodeField(stored.substr(0, maxBytes));
}

std::string CodePage::decodeText(std::string_view stored) const {
    if (m_converter) {
        return m_converter->softBreaks ? m_converter->decode(withoutSoftBreaks(stored))
                                       : m_converter->decode(stored);
    }
    if (text::isUtf8(stored)) return std::string(stored);
    return cp1252().decodeText(stored);
}

bool CodePage::storesOneBytePerCharacter(std::string_view text, std::string_view current) const {
    return !convert(text, fieldIsUtf8(current)).utf8;
}

CodePage::Converted CodePage::convert(std::string_view text, bool currentIsUtf8) const {
    Converted out;
    switch (m_kind) {
        case Kind::SingleByte:
            out.bytes = m_converter->encode(text, out.unfit);
            out.utf8 = false;
            return out;
        case Kind::Utf8:
            if (!currentIsUtf8 && !isAscii(text)) {
                // Written back the way it was read, unless 1252 lacks a
                // character: then UTF-8, which this table's mark stands for.
                Converted asCp1252 = cp1252().convert(text, true);
                if (asCp1252.unfit.empty()) return asCp1252;
            }
            out.bytes = std::string(text);
            return out;
        case Kind::Unknown:
            if (m_writesCp1252) return cp1252().convert(text, true);
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (static_cast<unsigned char>(text[i]) >= 0x80) {
                    out.unfit = std::string(text.substr(i, text::charLength(text, i)));
                    return out;
                }
            }
            out.bytes = std::string(text);
            return out;
    }
    return out;
}

CodePage::Encoded CodePage::encodeField(std::string_view text, std::string_view current,
                                        std::size_t width) const {
    Converted converted = convert(text, fieldIsUtf8(current));
    if (!converted.unfit.empty()) return {{}, std::move(converted.unfit)};
    if (converted.utf8) return {text::fitToWidth(converted.bytes, width), {}};
    converted.bytes.resize(width, ' ');
    return {std::move(converted.bytes), {}};
}

CodePage::Encoded CodePage::encodeText(std::string_view text, std::string_view current) const {
    Converted converted = convert(text, text::isUtf8(current));
    return {std::move(converted.bytes), std::move(converted.unfit)};
}

std::vector<std::string> CodePage::keyForms(std::string_view text) const {
    if (m_kind == Kind::SingleByte) {
        Converted converted = convert(text, true);
        if (!converted.unfit.empty()) return {};
        return {std::move(converted.bytes)};
    }
    std::vector<std::string> forms{std::string(text)};
    if (!isAscii(text)) {
        Converted asCp1252 = cp1252().convert(text, true);
        if (asCp1252.unfit.empty()) forms.push_back(std::move(asCp1252.bytes));
    }
    return forms;
}

}  // namespace table
