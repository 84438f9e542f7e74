// iCalendar through libical: the library composes, escapes and folds every
// line, so what is written is what its own parser (and any other) reads back.

#include <libical/ical.h>

#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "table/text.h"
#include "tools/exchange/tool_error.h"
#include "tools/exchange/writers.h"

namespace exchange {

namespace {

// Freeing the calendar frees the events and properties attached to it too, on early returns and
// exceptions as well.
struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// Line breaks as the rich edit box stores them (CR) or another program did
// (CR LF) become the LF that libical writes as "\n".
std::string plainLines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += '\n';
        } else if (static_cast<unsigned char>(s[i]) < 0x20 && s[i] != '\n' && s[i] != '\t') {
            continue;  // no place for other control characters in a text value
        } else {
            out += s[i];
        }
    }
    // Bytes that are not UTF-8 (a damaged field) as U+FFFD, since the file is UTF-8.
    std::string checked;
    checked.reserve(out.size());
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t length = table::text::charLength(out, i);
        const std::string_view c = std::string_view(out).substr(i, length);
        // A bad byte is replaced alone and the reading resumes at the very next one, so 0xE9
        // followed by "te" becomes U+FFFD, "t", "e" and no good text after it is lost.
        if (static_cast<unsigned char>(out[i]) >= 0x80 && (length < 2 || !table::text::isUtf8(c))) {
            checked += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        checked += c;
        i += length;
    }
    return checked;
}

// Looks for LF alone, so the text must have been through plainLines(). Blank lines are passed
// over: "\n\nDentist\nbring card" gives "Dentist", and a text of blank lines gives "".
std::string firstLine(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = table::text::trim(std::string_view(text).substr(start, end - start));
        if (!line.empty()) return line;
        start = end + 1;
    }
    return {};
}

// Takes the hash so far, so several parts can be chained into one. The cast keeps bytes from 0x80
// up from being sign-extended where char is signed, which would change the result between
// platforms; the product wraps modulo 2^64.
uint64_t fnv1a(std::string_view s, uint64_t hash) {
    for (char c : s) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace

// The UID comes from the appointment's content alone, so writing the same table again gives the
// same UIDs and a calendar can recognise the events it already holds. An edited date, time or note
// gives another UID. Occurrence counts from 1; the second of two equal appointments ends in
// "-2@orrindel".
std::string appointmentUid(const std::string& date, const std::string& time,
                           const std::string& note, std::size_t occurrence) {
    // The FNV-1a starting value. Another start, or another order of the parts below, would change
    // the UID of every appointment already exported.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const std::string* part : {&date, &time, &note}) {
        hash = fnv1a(*part, hash);
        hash = fnv1a(std::string_view("\x1F", 1), hash);  // so "ab"+"c" and "a"+"bc" differ
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    std::string uid = text;
    if (occurrence > 1) uid += "-" + std::to_string(occurrence);
    return uid + "@orrindel";
}

// Composes the whole calendar in memory and calls the sink once, at the end, so a cancelled run or
// a missing date field hands it nothing. Without a time or note field those values read as empty.
IcalReport writeIcal(RecordSource& records, const Sink& sink, std::time_t stamp,
                     const Progress& progress) {
    const auto& fields = records.fields();
    const int dateAt = fieldIndex(fields, "APTDATE");
    const int timeAt = fieldIndex(fields, "APTTIME");
    const int noteAt = fieldIndex(fields, "APTNOTE");
    if (dateAt < 0) throw tools::ToolError("no field APTDATE, so no appointments to write");
    auto value = [](const Record& r, int at) -> std::string {
        return at < 0 ? std::string() : r.values[static_cast<std::size_t>(at)];
    };

    Component calendar(icalcomponent_new_vcalendar());
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(),
                               icalproperty_new_prodid("-//Orrindel//Appointments//EN"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_calscale("GREGORIAN"));
    const icaltimetype dtstamp =
        icaltime_from_timet_with_zone(stamp, 0, icaltimezone_get_utc_timezone());

    IcalReport report;
    std::map<std::string, std::size_t> seen;  // UIDs given, for appointments alike
    Record record;
    const std::size_t total = records.size();
    for (std::size_t done = 0; records.next(record);) {
        ++done;
        // Asked at every 512th record. On a stop the report keeps the counts reached so far.
        if (progress && done % 512 == 0 && !progress(done, total)) {
            report.cancelled = true;
            return report;
        }
        const std::string date = value(record, dateAt);
        if (date.size() != 10) {
            ++report.undated;
            continue;
        }
        const std::string time = table::text::trim(value(record, timeAt));
        const std::string note = plainLines(value(record, noteAt));

        icalcomponent* event = icalcomponent_new_vevent();
        icalcomponent_add_component(calendar.get(), event);  // owned by the calendar from here
        const std::string base = appointmentUid(date, time, note, 1);
        // The UID for occurrence 1 serves as the key, and its count numbers equal appointments in
        // record order: the first gets 1 and keeps the bare UID, the next gets 2.
        const std::size_t occurrence = ++seen[base];
        icalcomponent_add_property(
            event, icalproperty_new_uid(appointmentUid(date, time, note, occurrence).c_str()));
        icalcomponent_add_property(event, icalproperty_new_dtstamp(dtstamp));

        icaltimetype start = icaltime_null_time();
        // The offsets step over the separators: "2024-03-05" gives 2024, 3 and 5.
        start.year = std::stoi(date.substr(0, 4));
        start.month = std::stoi(date.substr(5, 2));
        start.day = std::stoi(date.substr(8, 2));
        const std::optional<TimeOfDay> clock = parseTime(time);
        if (clock) {
            start.hour = clock->hour;
            start.minute = clock->minute;
        } else {
            // With no readable time the start is a date without a clock time, rather than an event
            // at midnight.
            start.is_date = 1;
        }
        // Floating time: the wall-clock time the appointment was typed in,
        // wherever the calendar is read.
        icalcomponent_add_property(event, icalproperty_new_dtstart(start));

        std::string summary = firstLine(note);
        // A time text that parseTime() cannot read still reaches the reader through the title:
        // "after lunch" with the note "Dentist" becomes "after lunch - Dentist".
        if (!clock && !time.empty()) summary = summary.empty() ? time : time + " - " + summary;
        if (summary.empty()) summary = "Appointment";
        icalcomponent_add_property(event, icalproperty_new_summary(summary.c_str()));
        if (!note.empty()) {
            icalcomponent_add_property(event, icalproperty_new_description(note.c_str()));
        }
        ++report.events;
    }
    // The _r form returns a buffer that belongs to the caller, so it is freed here once the sink
    // has had the text.
    char* text = icalcomponent_as_ical_string_r(calendar.get());
    if (text == nullptr) throw tools::ToolError("the calendar could not be composed");
    sink(text);
    icalmemory_free_buffer(text);
    return report;
}

}  // namespace exchange
