#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/exchange/records.h"
#include "tools/paper/paper.h"

class QPagedPaintDevice;

// The printed documents' contents, made from records as the exports read
// them, the same for the program and the tool.
namespace paper {

// "Friday, 14 March 2025" for "2025-03-14"; "" for "".
std::string longDate(const std::string& isoDate);

// The address list: one entry per customer (name, site address, mailing
// address when there is one, phones and e-mail).
Entry addressEntry(const exchange::CustomerFields& fields, const exchange::Record& customer);
// A label's lines: the mailing address when the card has one, else the
// service site's.
std::vector<std::string> labelLines(const exchange::CustomerFields& fields,
                                    const exchange::Record& customer);

// A service note as the notes file holds it.
struct Note {
    std::string date;  // YYYY-MM-DD or ""
    std::string text;
};
// Newest first: by date, the latest first; notes of one date, the one added
// last first; notes without a date last. Notes with neither date nor text
// (added but never saved) are left out.
std::vector<Note> newestFirst(std::vector<Note> storedOrder);
// The card with its service history: `notes` newest first, `notesFile`
// named when there is none.
std::vector<Entry> cardEntries(const exchange::CustomerFields& fields,
                               const exchange::Record& customer, const std::vector<Note>& notes);

struct Appointment {
    std::string date;  // YYYY-MM-DD
    std::string time;  // as typed
    std::string note;
};
// The appointments from `first` to `last` (YYYY-MM-DD, one day or a week),
// given in their order: a heading for each day of a longer span, each day
// with its appointments or "No appointments."
std::vector<Entry> appointmentEntries(const std::string& first, const std::string& last,
                                      const std::vector<Appointment>& inOrder);

// A PDF file of the device's pages as `paint` paints them: written beside
// `path` and renamed when whole (exchange::OutFile), A4 unless `letter`.
// False, with nothing under `path`, when `paint` gave up (a cancel);
// ToolError when the file cannot be written.
bool savePdf(const std::string& path, const std::string& title, bool letter,
             const std::function<bool(QPagedPaintDevice&)>& paint);

// The tool's and the program's address list of `customers` as a PDF file.
bool saveAddressListPdf(exchange::RecordSource& customers, const std::string& path,
                        const std::string& title, bool letter, const Progress& progress = {});

}  // namespace paper
