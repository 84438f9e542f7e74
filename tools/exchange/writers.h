#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/exchange/records.h"

// The exports' formats, each written from a RecordSource in pieces to a sink
// (a file, standard output). Each returns false when `progress` stopped it.
namespace exchange {

using Sink = std::function<void(std::string_view)>;

// RFC 4180 CSV with CR LF line ends: a header row of the field names after
// a first column named "*", then one row per record, its first cell "*" for
// a record marked deleted. What "orrindel-db dump --csv" prints.
bool writeCsv(RecordSource& records, const Sink& sink, const Progress& progress = {});
std::string csvQuote(std::string_view s);

// vCard 4.0 (RFC 6350), one card per customer: FN and N from NAME, the
// service site as ADR;TYPE=work, the mailing address as ADR;TYPE=home with
// M_NAME first in its LABEL, PHONE1 (preferred) and PHONE2 as TEL, EMAIL,
// MEMO as NOTE. Fields the table lacks, and empty ones, are left out. UTF-8
// (a byte that is not is written as U+FFFD), lines folded at 75 octets
// between characters and escape sequences, CR LF.
bool writeVcards(RecordSource& records, const Sink& sink, const Progress& progress = {});
std::string vcardOf(const std::vector<table::Field>& fields, const Record& record);

// iCalendar (RFC 5545) through libical: one VEVENT per appointment with a
// date. DTSTART is the date alone (an all-day event) or, when APTTIME parses
// as a time of day (parseTime()), the date with that time as floating local
// time; SUMMARY the first line of APTNOTE, led by APTTIME's text when that is
// not a time; DESCRIPTION the whole of APTNOTE. UID: see appointmentUid().
// DTSTAMP is `stamp` (UTC).
struct IcalReport {
    std::size_t events = 0;
    std::size_t undated = 0;  // appointments left out: no date to put them on
    bool cancelled = false;
};
IcalReport writeIcal(RecordSource& records, const Sink& sink, std::time_t stamp,
                     const Progress& progress = {});

// An appointment's UID, the same at every export while the appointment is
// unchanged: 16 hex digits of the FNV-1a hash of its date, time and note as
// shown, "-N" for the N-th of several alike (N from 2, in export order), and
// "@orrindel".
std::string appointmentUid(const std::string& date, const std::string& time,
                           const std::string& note, std::size_t occurrence);

}  // namespace exchange
