// CSV and vCard: small enough to write by hand, and what each byte means is
// fixed by its RFC (4180, 6350 with 6868 for parameter values).

#include <array>
#include <optional>

#include "table/text.h"
#include "tools/exchange/writers.h"

namespace exchange {

namespace {

constexpr std::size_t kBatch = 512;      // records between progress calls
constexpr std::size_t kFlush = 1 << 16;  // bytes kept before the sink gets them

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool reportProgress(const Progress& progress, std::size_t done, std::size_t total) {
    return !progress || done % kBatch != 0 || progress(done, total);
}

// A content line under construction, folded as it grows: a unit (one
// character, or one escape sequence) never straddles a fold, so a reader
// that unfolds before it unescapes or decodes UTF-8 finds every one whole.
class Line {
public:
    explicit Line(std::string& out) : m_out(out) {}
    void unit(std::string_view u) {
        if (m_length + u.size() > 75) {
            m_out += "\r\n ";
            m_length = 1;
        }
        m_out += u;
        m_length += u.size();
    }
    void ascii(std::string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i) unit(s.substr(i, 1));
    }
    // A text value (RFC 6350 3.4): backslash, comma, semicolon and line
    // breaks escaped; other control characters dropped (the format has no
    // place for them); a byte that is not UTF-8 written as U+FFFD.
    void text(std::string_view s) {
        eachCharacter(s, [this](std::string_view c) {
            if (c == "\\") return unit("\\\\");
            if (c == ",") return unit("\\,");
            if (c == ";") return unit("\\;");
            if (c == "\n") return unit("\\n");
            unit(c);
        });
    }
    // A quoted parameter value (RFC 6868): ^ as ^^, " as ^', line breaks as ^n.
    void parameter(std::string_view s) {
        unit("\"");
        eachCharacter(s, [this](std::string_view c) {
            if (c == "^") return unit("^^");
            if (c == "\"") return unit("^'");
            if (c == "\n") return unit("^n");
            unit(c);
        });
        unit("\"");
    }
    void end() {
        m_out += "\r\n";
        m_length = 0;
    }

private:
    template <typename Each>
    static void eachCharacter(std::string_view s, Each each) {
        for (std::size_t i = 0; i < s.size();) {
            const auto byte = static_cast<unsigned char>(s[i]);
            if (byte == '\r' || byte == '\n') {
                // CR LF, a lone CR (as the rich edit box stores a line break)
                // and a lone LF are each one line break.
                i += (byte == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
                each("\n");
                continue;
            }
            if (byte < 0x80) {
                if (byte >= 0x20 && byte != 0x7F) each(s.substr(i, 1));
                if (byte == '\t') each("\t");
                ++i;
                continue;
            }
            const std::size_t length = table::text::charLength(s, i);
            const std::string_view c = s.substr(i, length);
            if (length < 2 || !table::text::isUtf8(c)) {
                each(kReplacement);
                ++i;
                continue;
            }
            each(c);
            i += length;
        }
    }

    std::string& m_out;
    std::size_t m_length = 0;
};

void appendCard(std::string& out, const CustomerFields& f, const Record& r) {
    using F = CustomerFields;
    Line line(out);
    auto property = [&](std::string_view name, std::string_view value) {
        if (value.empty()) return;
        line.ascii(name);
        line.unit(":");
        line.text(value);
        line.end();
    };
    auto address = [&](std::string_view head, std::string_view label,
                       std::array<std::string_view, 4> parts) {
        bool any = !label.empty();
        for (std::string_view p : parts) any = any || !p.empty();
        if (!any) return;
        line.ascii(head);
        if (!label.empty()) {
            line.ascii(";LABEL=");
            line.parameter(label);
        }
        // Post office box and extended address stay empty (RFC 6350 6.3.1);
        // no country is kept.
        line.ascii(":;;");
        for (std::string_view p : parts) {
            line.text(p);
            line.unit(";");
        }
        line.end();
    };

    line.ascii("BEGIN:VCARD");
    line.end();
    line.ascii("VERSION:4.0");
    line.end();
    // FN is the one property a card must have: a customer without a name is
    // still somebody's card, named by what it has.
    std::string_view shownName = f.get(r, F::kName);
    for (F::Which other : {F::kMailName, F::kEmail, F::kPhone1, F::kPhone2}) {
        if (shownName.empty()) shownName = f.get(r, other);
    }
    line.ascii("FN:");
    line.text(shownName.empty() ? std::string_view("(no name)") : shownName);
    line.end();
    // The card file keeps one name, a person's or a firm's; it stands whole
    // as the family name, so address books sort by it.
    if (!f.get(r, F::kName).empty()) {
        line.ascii("N:");
        line.text(f.get(r, F::kName));
        line.ascii(";;;;");
        line.end();
    }
    address("ADR;TYPE=work", {},
            {f.get(r, F::kStreet), f.get(r, F::kCity), f.get(r, F::kProvince),
             f.get(r, F::kPostal)});
    std::string label;
    const std::string_view mailName = f.get(r, F::kMailName);
    const bool mail = !f.get(r, F::kMailStreet).empty() || !f.get(r, F::kMailCity).empty() ||
                      !f.get(r, F::kMailProvince).empty() || !f.get(r, F::kMailPostal).empty();
    if (!mailName.empty() || mail) {
        std::string town(f.get(r, F::kMailCity));
        for (F::Which part : {F::kMailProvince, F::kMailPostal}) {
            if (f.get(r, part).empty()) continue;
            town += (town.empty() ? "" : " ") + std::string(f.get(r, part));
        }
        for (std::string_view l : {mailName, f.get(r, F::kMailStreet), std::string_view(town)}) {
            if (l.empty()) continue;
            label += (label.empty() ? "" : "\n") + std::string(l);
        }
    }
    address("ADR;TYPE=home", label,
            {f.get(r, F::kMailStreet), f.get(r, F::kMailCity), f.get(r, F::kMailProvince),
             f.get(r, F::kMailPostal)});
    property("TEL;TYPE=voice;PREF=1", f.get(r, F::kPhone1));
    property("TEL;TYPE=voice", f.get(r, F::kPhone2));
    property("EMAIL", f.get(r, F::kEmail));
    property("NOTE", f.get(r, F::kMemo));
    line.ascii("END:VCARD");
    line.end();
}

// Each record as `append` writes it, after `out`'s opening text, handed to
// the sink in large pieces; false when the progress asked to stop.
template <typename Append>
bool writeEach(RecordSource& records, const Sink& sink, const Progress& progress, std::string out,
               const Append& append) {
    Record record;
    const std::size_t total = records.size();
    for (std::size_t done = 0; records.next(record);) {
        append(out, record);
        if (out.size() > kFlush) {
            sink(out);
            out.clear();
        }
        if (!reportProgress(progress, ++done, total)) return false;
    }
    sink(out);
    return true;
}

}  // namespace

std::string csvQuote(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

bool writeCsv(RecordSource& records, const Sink& sink, const Progress& progress) {
    std::string header = "*";
    for (const table::Field& field : records.fields()) header += "," + csvQuote(field.name);
    header += "\r\n";
    return writeEach(records, sink, progress, std::move(header),
                     [](std::string& out, const Record& record) {
                         out += record.deleted ? "*" : "";
                         for (const std::string& value : record.values) {
                             out += ',';
                             out += csvQuote(value);
                         }
                         out += "\r\n";
                     });
}

std::string vcardOf(const std::vector<table::Field>& fields, const Record& record) {
    std::string out;
    appendCard(out, CustomerFields(fields), record);
    return out;
}

bool writeVcards(RecordSource& records, const Sink& sink, const Progress& progress) {
    const CustomerFields fields(records.fields());
    return writeEach(records, sink, progress, std::string(),
                     [&fields](std::string& out, const Record& record) {
                         appendCard(out, fields, record);
                     });
}

}  // namespace exchange
