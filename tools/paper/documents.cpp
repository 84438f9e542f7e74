/*
 * Turns records, notes and appointments into Entry lists or label lines, and saves painted pages
 * as a PDF. The content functions are plain builders: they read fields, leave out what is blank
 * and return paragraphs without touching a device. For a PDF, savePdf joins an exchange::OutFile,
 * the OutDevice adapter and a QPdfWriter, hands the writer to a paint callback, and commits the
 * file after painting has succeeded. saveAddressListPdf connects both halves by feeding
 * addressEntry's results to paintFlow one record at a time, so the customers are never held in
 * memory together.
 */
#include "tools/paper/documents.h"

#include <QDate>
#include <QIODevice>
#include <QLocale>
#include <QPageSize>
#include <QPdfWriter>

#include <algorithm>
#include <exception>

#include "tools/exchange/out_file.h"

namespace paper {

namespace {

using F = exchange::CustomerFields;

// Empty parts are skipped together with their separator, so none is left leading, trailing or
// doubled: {"", "ON"} with ", " gives "ON". The result owns its text, so the views need to last
// only until the call returns.
std::string joined(std::initializer_list<std::string_view> parts, std::string_view between) {
    std::string out;
    for (std::string_view p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += between;
        out += p;
    }
    return out;
}

Paragraph text(Style style, std::string s, double indent = 0) { return {style, std::move(s), indent}; }

// The mailing name does not count here. A card with a mailing name but no mailing street, city,
// province or postal code still gets the service site on its label.
bool hasMailing(const F& f, const exchange::Record& r) {
    return !f.get(r, F::kMailStreet).empty() || !f.get(r, F::kMailCity).empty() ||
           !f.get(r, F::kMailProvince).empty() || !f.get(r, F::kMailPostal).empty();
}

// Writes what QPdfWriter makes into an export's file.
class OutDevice : public QIODevice {
public:
    // Opened at once because QIODevice refuses writes while closed. The file is held by reference
    // and must outlive this device.
    explicit OutDevice(exchange::OutFile& file) : m_file(file) { open(QIODevice::WriteOnly); }
    // Sequential means no seeking: the PDF's bytes go to the file strictly in the order they
    // arrive.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // No exception may cross Qt's PDF engine: a failed write is kept, the
    // engine told, and the fault raised once it has let go.
    qint64 writeData(const char* data, qint64 size) override {
        // After the first failure nothing more reaches the file, and the first exception stays the
        // one reported.
        if (m_failed) return -1;
        try {
            m_file.write(std::string_view(data, static_cast<std::size_t>(size)));
        } catch (const std::exception&) {
            m_failed = std::current_exception();
            return -1;
        }
        return size;
    }

public:
    // Call this from ordinary code once painting has returned. It rethrows the kept exception with
    // its original type, and does nothing when the writes succeeded.
    void raiseFailure() const {
        if (m_failed) std::rethrow_exception(m_failed);
    }

private:
    exchange::OutFile& m_file;
    std::exception_ptr m_failed;
};

}  // namespace

std::string longDate(const std::string& isoDate) {
    const QDate date = QDate::fromString(QString::fromStdString(isoDate), Qt::ISODate);
    // Text that is no real date, such as "2025-02-30", comes back unchanged instead of vanishing
    // from the page; "" takes this way too.
    if (!date.isValid()) return isoDate;
    // The locale is fixed to English so that day and month names don't follow the computer's
    // language.
    return QLocale(QLocale::English).toString(date, QStringLiteral("dddd, d MMMM yyyy")).toStdString();
}

Entry addressEntry(const F& f, const exchange::Record& r) {
    Entry entry;
    const std::string name(f.get(r, F::kName));
    entry.paragraphs.push_back(text(Style::Strong, name.empty() ? "(no name)" : name));
    const std::string street(f.get(r, F::kStreet));
    const std::string town = joined({f.get(r, F::kCity), f.get(r, F::kProvince)}, ", ");
    // Two joins, because the separators differ: "Guelph", "ON" and "N1G" give "Guelph, ON  N1G".
    // With city and province blank, the postal code stands alone without a stray comma.
    const std::string place = joined({town, f.get(r, F::kPostal)}, "  ");
    if (!street.empty() || !place.empty()) {
        entry.paragraphs.push_back(text(Style::Body, joined({street, place}, "\n")));
    }
    // A mailing name alone is enough for the "Mail to:" line, unlike in labelLines, where
    // hasMailing decides by itself.
    if (hasMailing(f, r) || !f.get(r, F::kMailName).empty()) {
        const std::string mailTown =
            joined({f.get(r, F::kMailCity), f.get(r, F::kMailProvince)}, ", ");
        entry.paragraphs.push_back(text(
            Style::Small, "Mail to: " + joined({f.get(r, F::kMailName), f.get(r, F::kMailStreet),
                                                joined({mailTown, f.get(r, F::kMailPostal)}, "  ")},
                                               ", ")));
    }
    const std::string phone1(f.get(r, F::kPhone1)), phone2(f.get(r, F::kPhone2));
    const std::string email(f.get(r, F::kEmail));
    // Each labelled part is a temporary string that lives until this statement ends, so the views
    // joined() reads stay valid. A missing number drops its caption as well.
    const std::string reach = joined({phone1.empty() ? "" : "Phone 1: " + phone1,
                                      phone2.empty() ? "" : "Phone 2: " + phone2,
                                      email.empty() ? "" : "Email: " + email},
                                     "    ");
    if (!reach.empty()) entry.paragraphs.push_back(text(Style::Body, reach));
    return entry;
}

// Blank lines are dropped so the rest move up on the label. A card with nothing to show gives an
// empty vector.
std::vector<std::string> labelLines(const F& f, const exchange::Record& r) {
    std::vector<std::string> lines;
    auto add = [&lines](const std::string& line) {
        if (!line.empty()) lines.push_back(line);
    };
    // The choice is made for the whole address, never field by field: with just a mailing city,
    // the label has a name and that city, and the site's street is not mixed in. The name is the
    // exception and falls back to the customer's own.
    if (hasMailing(f, r)) {
        const std::string mailName(f.get(r, F::kMailName));
        add(mailName.empty() ? std::string(f.get(r, F::kName)) : mailName);
        add(std::string(f.get(r, F::kMailStreet)));
        add(joined({joined({f.get(r, F::kMailCity), f.get(r, F::kMailProvince)}, ", "),
                    f.get(r, F::kMailPostal)},
                   "  "));
    } else {
        add(std::string(f.get(r, F::kName)));
        add(std::string(f.get(r, F::kStreet)));
        add(joined({joined({f.get(r, F::kCity), f.get(r, F::kProvince)}, ", "),
                    f.get(r, F::kPostal)},
                   "  "));
    }
    return lines;
}

std::vector<Note> newestFirst(std::vector<Note> storedOrder) {
    std::vector<Note> notes;
    // The vector is this function's own copy, so kept notes can be moved out of it.
    for (Note& n : storedOrder) {
        if (!n.date.empty() || !n.text.empty()) notes.push_back(std::move(n));
    }
    // Reversed first, so that a stable sort keeps the one added last first
    // among notes of one date.
    std::reverse(notes.begin(), notes.end());
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
        // Dated notes go before undated ones; two undated notes compare equal and keep their
        // reversed order. Stored as A 2025-03-01, B 2025-03-14, C 2025-03-01, D undated, they are
        // reversed to D, C, B, A and sorted to B, C, A, D.
        if (a.date.empty() != b.date.empty()) return b.date.empty();
        return a.date > b.date;  // ISO dates compare as text
    });
    return notes;
}

std::vector<Entry> cardEntries(const F& f, const exchange::Record& r,
                               const std::vector<Note>& notes) {
    std::vector<Entry> entries;
    const std::string name(f.get(r, F::kName));
    entries.push_back({{text(Style::Title, name.empty() ? "(no name)" : name)}, 2});

    // Builds one captioned section and appends it to `entries`. Its rows form a single entry, so
    // the section moves to the next page whole if it fits on one.
    auto block = [&](const char* heading,
                     std::initializer_list<std::pair<const char*, F::Which>> rows) {
        Entry entry;
        entry.paragraphs.push_back(text(Style::Heading, heading));
        for (const auto& [caption, which] : rows) {
            // A field with a negative position gets no row, while one that is there but blank
            // still prints its caption.
            if (f.at[which] < 0) continue;
            entry.paragraphs.push_back(
                text(Style::Body, std::string(caption) + " " + std::string(f.get(r, which)), 0));
        }
        entry.spaceAfterMm = 4;
        entries.push_back(std::move(entry));
    };
    block("Service Site", {{"Name:", F::kName}, {"Street:", F::kStreet}, {"City:", F::kCity},
                           {"Province:", F::kProvince}, {"Postal Code:", F::kPostal},
                           {"Phone 1:", F::kPhone1}, {"Phone 2:", F::kPhone2},
                           {"Email:", F::kEmail}});
    block("Mailing address", {{"Name:", F::kMailName}, {"Street:", F::kMailStreet},
                              {"City:", F::kMailCity}, {"Province:", F::kMailProvince},
                              {"Postal Code:", F::kMailPostal}});
    if (!f.get(r, F::kMemo).empty()) {
        entries.push_back({{text(Style::Heading, "Memo"),
                            text(Style::Body, std::string(f.get(r, F::kMemo)))},
                           4});
    }
    // The wording promises the newest first, yet nothing here sorts: pass the notes through
    // newestFirst before calling.
    const std::string count = notes.empty()       ? "No service notes."
                              : notes.size() == 1 ? "1 note."
                                                  : std::to_string(notes.size()) +
                                                        " notes, the newest first.";
    entries.push_back({{text(Style::Heading, "Service history"), text(Style::Small, count)}, 2});
    for (const Note& note : notes) {
        // Date and text share one entry, so a page break doesn't part them unless the note is
        // longer than a page.
        Entry entry{{text(Style::Strong, note.date.empty() ? "(no date)" : longDate(note.date))}};
        if (!note.text.empty()) entry.paragraphs.push_back(text(Style::Body, note.text, 6));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<Entry> appointmentEntries(const std::string& first, const std::string& last,
                                      const std::vector<Appointment>& inOrder) {
    std::vector<Entry> entries;
    // For a single day the title already names the date, so the day headings are left out.
    const bool oneDay = first == last;
    entries.push_back(
        {{text(Style::Title, oneDay ? "Appointments of " + longDate(first)
                                    : "Appointments from " + longDate(first) + " to " +
                                          longDate(last))},
         3});
    const QDate from = QDate::fromString(QString::fromStdString(first), Qt::ISODate);
    const QDate to = QDate::fromString(QString::fromStdString(last), Qt::ISODate);
    // Both ends are included: 2025-03-10 to 2025-03-16 gives seven days. If `first` can't be read
    // or lies after `last`, the loop doesn't run and the title stands alone.
    for (QDate day = from; day.isValid() && day <= to; day = day.addDays(1)) {
        const std::string iso = day.toString(Qt::ISODate).toStdString();
        Entry heading;
        if (!oneDay) heading.paragraphs.push_back(text(Style::Heading, longDate(iso)));
        bool any = false;
        for (const Appointment& a : inOrder) {
            // Dates are matched as text against the YYYY-MM-DD form, so "2025-3-4" would match no
            // day. The whole list is scanned for each day, which keeps the given order within it.
            if (a.date != iso) continue;
            Entry entry{{text(Style::Strong, a.time.empty() ? "No time given" : a.time)}};
            if (!a.note.empty()) entry.paragraphs.push_back(text(Style::Body, a.note, 6));
            // A day's heading stays with its first appointment.
            if (!any && !heading.paragraphs.empty()) {
                entry.paragraphs.insert(entry.paragraphs.begin(), heading.paragraphs.begin(),
                                        heading.paragraphs.end());
            }
            entries.push_back(std::move(entry));
            any = true;
        }
        // No appointment took the heading along, so it becomes an entry of its own; for a single
        // day that entry holds just the "No appointments." line.
        if (!any) {
            heading.paragraphs.push_back(text(Style::Small, "No appointments."));
            entries.push_back(std::move(heading));
        }
    }
    return entries;
}

bool savePdf(const std::string& path, const std::string& title, bool letter,
             const std::function<bool(QPagedPaintDevice&)>& paint) {
    // Declared outside the block so that it outlives the device and writer that refer to it.
    exchange::OutFile file(path);
    {
        // The order of declaration matters: the writer is destroyed first, while the device it
        // writes to still exists.
        OutDevice device(file);
        QPdfWriter pdf(&device);
        pdf.setTitle(QString::fromStdString(title));
        pdf.setCreator(QStringLiteral("Orrindel"));
        pdf.setPageSize(QPageSize(letter ? QPageSize::Letter : QPageSize::A4));
        // Set before `paint` runs, because the painting code turns millimetres into dots by the
        // device's resolution: 300 dpi is about 11.8 dots per mm.
        pdf.setResolution(300);
        const bool done = paint(pdf);
        // Checked before `done`, so a failed write is thrown even if the painting was also
        // stopped. Either way out skips the commit.
        device.raiseFailure();
        if (!done) return false;
    }  // the writer ends the file as it goes
    // Reached only after the writer and device are gone and painting has finished without a
    // failure.
    file.commit();
    return true;
}

bool saveAddressListPdf(exchange::RecordSource& customers, const std::string& path,
                        const std::string& title, bool letter, const Progress& progress) {
    const F fields(customers.fields());
    return savePdf(path, title, letter, [&](QPagedPaintDevice& device) {
        exchange::Record record;
        // Read once, so the count under the title and the total given to `progress` agree.
        const std::size_t total = customers.size();
        bool titled = false;
        return paintFlow(
            device, title,
            [&](Entry& entry) {
                // The first call hands out the title entry without reading a record, so an empty
                // source still gives a page saying "0 customers".
                if (!titled) {
                    titled = true;
                    entry = {{text(Style::Title, title),
                              text(Style::Small, std::to_string(total) +
                                                     (total == 1 ? " customer" : " customers"))},
                             4};
                    return true;
                }
                // The end of the records ends the flow. One Record is reused throughout, which
                // works because addressEntry copies the text it needs.
                if (!customers.next(record)) return false;
                entry = addressEntry(fields, record);
                return true;
            },
            total, progress);
    });
}

}  // namespace paper
