// The File menu's prints: the card with its service history, the
// appointments of a day and a week, the customer list and address labels.
// Each reads what it prints first, then shows it in the print preview, which
// paints the same pages for the screen, the printer and a PDF file.

#include <QDate>
#include <QLocale>
#include <QPagedPaintDevice>

#include "app/card.h"
#include "app/notes.h"
#include "app/output.h"
#include "app/output_records.h"
#include "app/store.h"
#include "gui/gui.h"
#include "gui/output.h"
#include "table/default_tables.h"
#include "tools/exchange/tool_error.h"
#include "tools/paper/documents.h"

namespace app {

namespace {

using exchange::CustomerFields;

// A PDF of `paint`'s pages, said in an alert either way.
void savePdfSaying(const std::string& path, const std::string& title, bool letter,
                   const gui::PaintPages& paint, gui::Progress* progress = nullptr) {
    // The three outcomes of savePdf, a true, a false and a thrown ToolError, meet in this one
    // text, so the user gets exactly one alert. Any other exception passes through to the caller.
    std::string said;
    try {
        said = paper::savePdf(path, title, letter, paint)
                   ? "Saved " + path + "."
                   : std::string("Nothing was saved: the PDF was cancelled.");
    } catch (const tools::ToolError& error) {
        said = error.what();
    }
    // Finished before the alert comes up, after a failure too, since the ToolError has been caught
    // by then.
    if (progress != nullptr) progress->finish();
    gui::alert(said);
}

// The preview of pages laid out from `entries`, read before it opens.
void previewFlow(const std::string& title, std::vector<paper::Entry> entries) {
    // The title and entries are copied into the closure and the position starts at 0 on each call,
    // so the same pages can be painted again for the preview, the printer and a PDF without
    // touching the tables.
    const gui::PaintPages paint = [title, entries](QPagedPaintDevice& device) {
        std::size_t next = 0;
        return paper::paintFlow(device, title, [&](paper::Entry& entry) {
            if (next >= entries.size()) return false;
            entry = entries[next++];
            return true;
        });
    };
    // Title and paint are held by reference here: this callback may run only while previewFlow has
    // not returned.
    gui::printPreview(title, paint, [&](const std::string& path, bool letter) {
        savePdfSaying(path, title, letter, paint);
    });
}

// The date the main window's date picker shows.
QDate chosenDate() {
    const QDate date = gui::dateValue("Main", "apptdate");
    return date.isValid() ? date : QDate::currentDate();
}

// 5 March 2024 becomes "2024-03-05"; an invalid date becomes an empty string.
std::string iso(const QDate& date) { return date.toString(Qt::ISODate).toStdString(); }

// The appointments from `first` to `last`, in date order.
std::vector<paper::Appointment> appointmentsBetween(const QDate& first, const QDate& last) {
    // Declared before the table is switched, so that its destructor puts the work area back once
    // the appointments are read.
    AreaPlace place;
    useTable(table::kAppointmentTable);
    table::Area& wa = area();
    const bool timed = wa.hasField("APTTIME");
    std::vector<paper::Appointment> appointments;
    // Both end days count, and appointments without a valid date are left out.
    for (uint32_t r : appointmentsInOrder([&](const QDate& day) {
             return day.isValid() && day >= first && day <= last;
         })) {
        // Finding and sorting the appointments has moved the record pointer, so each one is gone
        // to again before its fields are read.
        wa.DBGOTO(r);
        appointments.push_back({iso(dateField("APTDATE")),
                                timed ? shownText("APTTIME") : std::string(),
                                wa.hasField("APTNOTE") ? shownText("APTNOTE") : std::string()});
    }
    return appointments;
}

void previewAppointments(const QDate& first, const QDate& last) {
    // The work area is back in its place when this returns, before the preview opens.
    const std::vector<paper::Appointment> appointments = appointmentsBetween(first, last);
    const std::string title = first == last ? "Appointments " + iso(first)
                                            : "Appointments " + iso(first) + " to " + iso(last);
    previewFlow(title, paper::appointmentEntries(iso(first), iso(last), appointments));
}

// The customers to list, read whole (at most kPreviewLimit of them) or, for
// more, written straight to a PDF file as they are read.
void printCustomers(const std::vector<uint32_t>* given, bool labels) {
    // Must come before customerOrder(), which may open the customer table and walk it to its end.
    AreaPlace place;
    const std::vector<uint32_t> order = customerOrder(given);
    const std::string title = labels ? "Address labels" : "Customers";
    // 2000 customers still get a preview, 2001 do not.
    if (order.size() > kPreviewLimit) {
        // An estimate from 24 labels or 11 list entries to a page, plus one for the remainder:
        // 2001 customers give 83 + 1 = 84 label pages or 181 + 1 = 182 list pages.
        const std::size_t pages = labels ? order.size() / 24 + 1 : order.size() / 11 + 1;
        if (!gui::ask(std::to_string(order.size()) + " customers make about " +
                      std::to_string(pages) + " pages, too many to look at in a preview.;" +
                      "Save them as a PDF file instead?")) {
            return;
        }
        const std::optional<std::string> path =
            gui::chooseFile(true, "Save as PDF", title + ".pdf", "PDF files (*.pdf)");
        if (!path) return;
        // With a given list customerOrder() opened no table, and AreaRecords takes its fields and
        // records from whatever the work area holds.
        needCustomerTable();
        AreaRecords records(order);
        const CustomerFields fields(records.fields());
        gui::Progress progress("Writing " + *path + "...", order.size(),
                               gui::Progress::Cancel::Allowed);
        // The total is ignored because the progress was given order.size() already; its answer
        // goes back to the painting.
        const paper::Progress step = [&](std::size_t done, std::size_t) {
            return progress.step(done);
        };
        exchange::Record record;
        // There is no preview here to choose the paper, so the locale does: letter for the US
        // imperial system only.
        savePdfSaying(*path, title, QLocale().measurementSystem() == QLocale::ImperialUSSystem,
                      [&](QPagedPaintDevice& device) {
                          // Unlike the preview's closures, this one can paint only once: the
                          // records are read as the pages are written, and AreaRecords only moves
                          // forward.
                          if (labels) {
                              return paper::paintLabels(
                                  device, paper::labelSheetFor(device),
                                  [&](std::vector<std::string>& lines) {
                                      if (!records.next(record)) return false;
                                      lines = paper::labelLines(fields, record);
                                      return true;
                                  },
                                  order.size(), step);
                          }
                          return paper::paintFlow(
                              device, title,
                              [&](paper::Entry& entry) {
                                  if (!records.next(record)) return false;
                                  entry = paper::addressEntry(fields, record);
                                  return true;
                              },
                              order.size(), step);
                      },
                      &progress);
        return;
    }
    needCustomerTable();
    AreaRecords records(order);
    const CustomerFields fields(records.fields());
    exchange::Record record;
    if (!labels) {
        std::vector<paper::Entry> entries{{{{paper::Style::Title, title, 0}}, 4}};
        while (records.next(record)) entries.push_back(paper::addressEntry(fields, record));
        previewFlow(title, std::move(entries));
        return;
    }
    // The label lines are all read before the preview opens, so painting needs no table.
    std::vector<std::vector<std::string>> sheet;
    while (records.next(record)) sheet.push_back(paper::labelLines(fields, record));
    // The sheet layout is asked for at each call, because the preview, printer and PDF devices may
    // differ.
    const gui::PaintPages paint = [sheet](QPagedPaintDevice& device) {
        std::size_t next = 0;
        return paper::paintLabels(device, paper::labelSheetFor(device),
                                  [&](std::vector<std::string>& lines) {
                                      if (next >= sheet.size()) return false;
                                      lines = sheet[next++];
                                      return true;
                                  });
    };
    gui::printPreview(title, paint, [&](const std::string& path, bool letter) {
        savePdfSaying(path, title, letter, paint);
    });
}

}  // namespace

void printCard() {
    gui::ProcedureScope scope("PRINTCARD");
    const uint32_t customer = cardCustomer();
    if (customer == 0) {
        gui::alert(kNoCustomerOnCard);
        return;
    }
    std::vector<paper::Entry> entries;
    std::string title;
    {
        // The inner block ends this before the preview opens; entries and title stand outside it
        // to outlive it.
        AreaPlace place;
        needCustomerTable();
        AreaRecords records(std::vector<uint32_t>{customer});
        exchange::Record record;
        // With one record number the first call returns true even if the customer is gone. It
        // leaves the work area on that record, which the check below relies on.
        records.next(record);
        if (area().eof() || area().deleted()) {
            gui::alert(kCardCustomerRemoved);
            return;
        }
        const CustomerFields fields(records.fields());
        title = "Card " + std::string(fields.get(record, CustomerFields::kName));
        // The notes file the stored name and phone lead to, as the notes
        // window finds it; read, never made.
        const std::string notesFile = notesFileName(shownText("NAME"), shownText("PHONE1"));
        std::vector<paper::Note> notes;
        if (notesFileExists(notesFile)) {
            // The work area leaves the customer table here; the customer's values are already
            // copied into the record.
            useTable(notesFile);
            table::Area& wa = area();
            for (const uint32_t r : storedRecords()) {
                wa.DBGOTO(r);
                // In a folder storedRecords() includes the records marked deleted.
                if (wa.deleted()) continue;
                const QDate date = wa.hasField("VDATE") ? dateField("VDATE") : QDate();
                notes.push_back({date.isValid() ? iso(date) : std::string(),
                                 wa.hasField("VNOTE") ? shownText("VNOTE") : std::string()});
            }
        }
        entries = paper::cardEntries(fields, record, paper::newestFirst(std::move(notes)));
    }
    previewFlow(title, std::move(entries));
}

void printDay() {
    gui::ProcedureScope scope("PRINTDAY");
    const QDate day = chosenDate();
    previewAppointments(day, day);
}

void printWeek() {
    gui::ProcedureScope scope("PRINTWEEK");
    const QDate day = chosenDate();
    // The week as the desktop's locale begins it (Monday, or Sunday).
    const int first = static_cast<int>(QLocale().firstDayOfWeek());
    // Qt counts Monday as 1 and Sunday as 7. For a Wednesday (3), a week from Sunday gives (3 - 7
    // + 7) % 7 = 3 days back, one from Monday (3 - 1 + 7) % 7 = 2. The + 7 keeps the remainder
    // from going negative.
    const QDate start = day.addDays(-((day.dayOfWeek() - first + 7) % 7));
    // Six days on, not seven, as the last day is included.
    previewAppointments(start, start.addDays(6));
}

// A null pointer means every customer, but an empty list means none: the preview then holds the
// title alone.
void printCustomerList(const std::vector<uint32_t>* customers) {
    gui::ProcedureScope scope("PRINTLIST");
    printCustomers(customers, false);
}

void printAddressLabels(const std::vector<uint32_t>* customers) {
    gui::ProcedureScope scope("PRINTLABELS");
    printCustomers(customers, true);
}

}  // namespace app
