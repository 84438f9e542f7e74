// orrindel-db: a command-line tool over the table layer, for making demo data
// folders and looking into tables and their name index.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/table_error.h"
#include "tools/backup_commands.h"
#include "tools/commands.h"
#include "tools/server_commands.h"

namespace {

// Turns a command line into one call of a tools function, and its outcome into an exit status.
// main() hands the arguments to run(), which matches the first against the command names, checks
// how many others there are before it uses them, and gives std::cout to the commands that print.
// Faults travel as exceptions: usageError() and demoCount() throw ToolError, and main() turns what
// arrives into a message on stderr and status 1. Output is part of success, so main() flushes
// std::cout last and tests it.
constexpr const char* kUsage =
    R"(usage: orrindel-db COMMAND ARGUMENTS

  init DIR [--demo N]       create the default tables missing from DIR (customers.dbf,
                            company.dbf, appt.dbf, note_struc.dbf; DIR is made when
                            absent; existing tables are left alone). With --demo N,
                            fill the tables made by this call with N sample customers,
                            a few appointments and notes files for some customers.
  demo-drive DIR [--demo N]
                            lay DIR out as the demo's drive c: the data folder
                            DIR/orrindel_app made as init --demo N does (default 200),
                            the service administrator's table hmg/customers.dbf, the
                            transfer folder transfer/, stand-in companion programs in
                            companions/, and a settings record that points at them.
                            Run the program in DIR/orrindel_app with
                            ORRINDEL_DRIVE_C=DIR. Existing files are left alone.
  info FILE.dbf             header: version, record count, header and record length,
                            last update date, and the fields.
  dump FILE.dbf [--csv]     every record in record order, memos resolved, trailing
                            blanks removed, dates as YYYY-MM-DD.
                            Plain form: one line per record, fields separated by
                            " | "; the line starts with "* " for a deleted record and
                            with two blanks otherwise; backslash, CR, LF and TAB in a
                            value are shown as \\, \r, \n and \t, other control
                            characters and bytes that are not UTF-8 as \xNN.
                            --csv: RFC 4180 CSV with CR LF line ends; a header row of
                            field names after a first column named "*", which holds
                            "*" for a deleted record and is empty otherwise.
  index FILE.dbf FIELD OUT.ntx
                            build an NTX index over the character field FIELD (the key
                            expression is FIELD as given); OUT must end in .ntx.
  seek FILE.dbf FILE.ntx TEXT
                            print the record number of the first key that starts with
                            TEXT (exactly as given, blanks included, cut to the key
                            size); "not found" on stderr and exit 1 when none does.
  order FILE.dbf FILE.ntx   the record numbers in index order, one a line.
                            seek and order first check the index as check does and
                            print nothing from one that fails it.
  find FILE.dbf TEXT        the record numbers of the customers the program's Find
                            returns for TEXT, in name order, one a line: TEXT split
                            at its blanks, each word part of the name, either
                            address, a phone number or the e-mail, without regard
                            to case or accents; a phone number also by its digits,
                            whatever its blanks, dashes, dots and brackets and with
                            or without a country prefix (+33, 0033). Records marked
                            deleted are left out. Nothing found prints nothing.
  import FILE.dbf FILE.csv [--cut]
                            append the records of a CSV file (RFC 4180 in UTF-8, its
                            fields separated by commas, semicolons or tabs, whichever
                            the header row holds most of) and rebuild the name index
                            beside the table. The header row names the fields, without
                            regard to case, blanks or punctuation ("Phone 1", "e-mail");
                            a customer table's fields also go by the usual names
                            ("Mailing street", "Zip", "Notes"); a "*" column as dump
                            --csv writes marks deleted records. All or nothing: a header
                            naming no field (the table's fields are listed), rows that
                            cannot be stored (a row with too many cells, text that is
                            not UTF-8, a text longer than its field, told in characters
                            and bytes; --cut cuts such texts instead), or a failure to
                            write (a full disk) leave the table as it was and exit 1.
                            Refused rows are named as a spreadsheet numbers them (the
                            header is row 1), up to 20 of them at once. Should the new
                            index fail to take its name after the records are in, a note
                            on stderr says so and the exit status is 0: the program
                            rebuilds the index at its start.
  export FILE.dbf (--csv | --vcard | --ical | --pdf) OUT
                            write the table as another program's file, as Orrindel's
                            File menu does: --csv the CSV dump --csv prints; --vcard
                            the customers as vCard 4.0 cards in name order; --ical
                            the appointments (appt.dbf) as an iCalendar file in date
                            order, those without a date left out; --pdf the customers
                            as an address list in name order. OUT is written beside
                            itself and renamed when whole; a name ending in .dbf, .dbt
                            or .ntx is refused. Records marked deleted are left out,
                            except by --csv, which marks them as dump --csv does.
  check FILE.dbf [FILE.ntx]
                            read the header, every record and every memo, and with an
                            index verify its pages and that it holds one entry per
                            record with that record's key; print "ok", then one line
                            "note: ..." for each oddity read past (padded records,
                            bytes after the last record, ...); or the first fault
                            (exit 1). An index whose last change was cut short is
                            reported as stale, with the command that rebuilds it.
  backup DIR [OUT.zip]      write a backup of the data folder DIR: its tables, memo files,
                            index, notes files and removal archive in one zip with a
                            manifest (SHA256SUMS), read back and checked file by file
                            before it counts. Without OUT, into DIR/backups as
                            orrindel-YYYY-MM-DD.zip, keeping the 7 newest daily backups
                            and 4 weekly ones (the newest of each of the 4 newest ISO
                            weeks not among those 7 already). A folder that
                            Orrindel works on is refused (its tables are in use).
  restore BACKUP.zip DIR [--replace]
                            put a backup's tables into DIR (made when missing). The
                            whole zip is checked first (every SHA-256, names that stay
                            inside DIR, no links): a damaged one writes nothing. A DIR
                            that holds tables is refused unless --replace: then they are
                            first kept in DIR/backups/replaced-DATE-TIME.zip, and tables
                            the backup does not hold are removed.
  server-init CONNINFO [--grant ROLE]
                            make the schema orrindel and its tables in a PostgreSQL
                            database, or bring them up to date (nothing to do when they
                            are). Grants nothing, unless with --grant ROLE: then that
                            role may work as a desk (use the schema, read and change the
                            rows) and nothing more.
  push DIR CONNINFO         copy the folder's customers, settings record, appointments
                            and notes files into a database that holds none, in one
                            transaction: all or nothing. Records another program marked
                            deleted are left out (a note says how many).
  pull CONNINFO DIR         write the database's tables into DIR (made when missing) as
                            DBF tables with their memo files and customers.ntx; DIR must
                            not hold any of them yet.
  --help                    this text.
  --version                 the version, the same as orrindel --version shows.

CONNINFO is a libpq connection string ("host=/run/postgresql dbname=shop") or a
postgresql:// URI. Passwords come from libpq's own places (~/.pgpass, PGPASSWORD, a
service file); the tool never prints one, and names a server by its database, host
and port only.

Exit status: 0 on success, 1 with a one-line message on stderr otherwise (bytes
below 0x20 and 0x7F in it, from a damaged file or a name, shown as \xNN).
)";

// Throws rather than prints, so the message leaves through main()'s handler, with the tool's name
// before it and status 1. It shows the expected form and nothing of what was typed. run() relies
// on control not coming back: after the loop in export, going on would fall through to the
// commands below.
[[noreturn]] void usageError(const std::string& form) {
    throw tools::ToolError("usage: orrindel-db " + form);
}

// Takes digits alone: a sign, a blank, a point or an empty text gives nullopt. Leading zeros are
// allowed but count towards the length, so "007" gives 7.
std::optional<uint32_t> parseCount(const std::string& text) {
    // Ten digits reach at most 9,999,999,999, which 64 bits hold easily, so the loop cannot
    // overflow and the range test after it sees the true value.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // "250" builds up as 2, 25, 250.
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // The record count of a table is 32-bit; stay well inside it.
    if (value > 1'000'000'000) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Turns parseCount()'s nullopt into a fault that quotes what was typed. 0 is a valid count and
// passes.
uint32_t demoCount(const std::string& text) {
    std::optional<uint32_t> count = parseCount(text);
    if (!count) {
        throw tools::ToolError("--demo wants a whole number from 0 to 1000000000, not \"" + text +
                               "\"");
    }
    return *count;
}

// Returns the exit status where the outcome is no fault; faults are thrown. Each command's block
// ends in a return or a throw, so the order of the blocks does not matter, and a new block must
// end the same way.
int run(const std::vector<std::string>& args) {
    // A bare call gets the help and status 0, and whatever follows a help word is ignored. The
    // empty test has to come first, as there is no args[0] then.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (args[0] == "--version") {
        if (args.size() != 1) usageError("--version");
        std::cout << "orrindel-db " << ORRINDEL_VERSION << '\n';
        return 0;
    }
    const std::string& command = args[0];
    // The number of arguments after the command, so args[1] to args[n] exist. Indexing a vector is
    // unchecked: a branch must settle n before it reads any of them.
    const std::size_t n = args.size() - 1;

    if (command == "init") {
        const char* form = "init DIR [--demo N]";
        if (n == 1) {
            // A missing option goes on as nullopt, which stays distinct from "--demo 0", a count
            // of zero.
            tools::runInit(args[1], std::nullopt, std::cout);
        } else if (n == 3 && args[2] == "--demo") {
            // demoCount() is evaluated before runInit() is entered, so a bad number stops the
            // command before it has made anything.
            tools::runInit(args[1], demoCount(args[3]), std::cout);
        } else {
            usageError(form);
        }
        return 0;
    }
    if (command == "demo-drive") {
        // Stands when --demo is not given: a single argument passes both tests below and leaves it
        // at 200.
        uint32_t count = 200;
        if (n == 3 && args[2] == "--demo") {
            count = demoCount(args[3]);
        } else if (n != 1) {
            usageError("demo-drive DIR [--demo N]");
        }
        tools::runDemoDrive(args[1], count, std::cout);
        return 0;
    }
    if (command == "info") {
        if (n != 1) usageError("info FILE.dbf");
        tools::runInfo(args[1], std::cout);
        return 0;
    }
    if (command == "dump") {
        // "--csv" by itself is an option without a table, and must not be opened as a file name.
        if (n == 1 && args[1] != "--csv") {
            tools::runDump(args[1], false, std::cout);
        } else if (n == 2 && (args[1] == "--csv") != (args[2] == "--csv")) {
            // Exactly one of the two is --csv here, so the other is the table: "a.dbf --csv" and
            // "--csv a.dbf" do the same. Two file names, or --csv twice, make the two comparisons
            // equal and end in the usage fault.
            tools::runDump(args[1] == "--csv" ? args[2] : args[1], true, std::cout);
        } else {
            usageError("dump FILE.dbf [--csv]");
        }
        return 0;
    }
    if (command == "index") {
        if (n != 3) usageError("index FILE.dbf FIELD OUT.ntx");
        tools::runIndex(args[1], args[2], args[3]);
        return 0;
    }
    if (command == "seek") {
        if (n != 3) usageError("seek FILE.dbf FILE.ntx TEXT");
        // A key that is not there is an answer, not a fault: runSeek() returns false, and the
        // message goes out without the tool's name that main() puts before faults. The status is 1
        // in both cases.
        if (!tools::runSeek(args[1], args[2], args[3], std::cout)) {
            // std::cout buffers and std::cerr does not; flushing first keeps the two in order
            // where both go to one place.
            std::cout.flush();
            std::cerr << "not found\n";
            return 1;
        }
        return 0;
    }
    if (command == "order") {
        if (n != 2) usageError("order FILE.dbf FILE.ntx");
        tools::runOrder(args[1], args[2], std::cout);
        return 0;
    }
    if (command == "find") {
        if (n != 2) usageError("find FILE.dbf TEXT");
        tools::runFind(args[1], args[2], std::cout);
        return 0;
    }
    if (command == "import") {
        const char* form = "import FILE.dbf FILE.csv [--cut]";
        bool cut = false;
        std::vector<std::string> files;
        // Sorts the option from the file names, so --cut may stand anywhere; of the names left,
        // the first is the table and the second the CSV file. Anything else counts as a name:
        // "--cutt" beside two files makes three and fails the count below. A file really called
        // --cut has to be given as ./--cut.
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--cut") {
                cut = true;
            } else {
                files.push_back(args[i]);
            }
        }
        if (files.size() != 2) usageError(form);
        const tools::ImportReport report = tools::runImport(files[0], files[1], cut);
        std::cout << "imported " << report.added << (report.added == 1 ? " record" : " records")
                  << '\n';
        // The note leaves the status at 0 because the records are in; 1 would read as an import
        // that left the table as it was.
        if (!report.indexNote.empty()) {
            std::cout.flush();
            std::cerr << "orrindel-db: note: " << table::escapeControlBytes(report.indexNote)
                      << '\n';
        }
        return 0;
    }
    if (command == "export") {
        const char* form = "export FILE.dbf (--csv | --vcard | --ical | --pdf) OUT";
        if (n != 3) usageError(form);
        // A new format needs an entry here, a case in runExport() and a place in the form above
        // and in kUsage.
        const std::pair<const char*, tools::ExportFormat> formats[] = {
            {"--csv", tools::ExportFormat::Csv},
            {"--vcard", tools::ExportFormat::Vcard},
            {"--ical", tools::ExportFormat::Ical},
            {"--pdf", tools::ExportFormat::Pdf},
        };
        for (const auto& [option, format] : formats) {
            // args[2] is a std::string, so this compares characters, not pointers. The option must
            // stand between the two files: "a.dbf out.csv --csv" compares out.csv with each entry
            // and ends in the usage fault.
            if (args[2] == option) {
                tools::runExport(args[1], format, args[3], std::cout);
                return 0;
            }
        }
        usageError(form);
    }
    if (command == "check") {
        if (n != 1 && n != 2) usageError("check FILE.dbf [FILE.ntx]");
        std::vector<std::string> notes =
            tools::runCheck(args[1], n == 2 ? std::optional<std::string>(args[2]) : std::nullopt);
        // Reached only when runCheck() has returned: a fault it throws goes to main(), with no
        // "ok" before it. Notes do not change the status.
        std::cout << "ok\n";
        for (const std::string& note : notes) std::cout << "note: " << note << '\n';
        return 0;
    }
    if (command == "backup") {
        if (n != 1 && n != 2) usageError("backup DIR [OUT.zip]");
        tools::runBackup(args[1], n == 2 ? std::optional<std::string>(args[2]) : std::nullopt,
                         std::cout);
        return 0;
    }
    if (command == "restore") {
        const char* form = "restore BACKUP.zip DIR [--replace]";
        std::vector<std::string> paths;
        bool replace = false;
        // Like --cut in import, --replace may stand anywhere. The paths left keep their order, the
        // backup first and the folder second.
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--replace") {
                replace = true;
            } else {
                paths.push_back(args[i]);
            }
        }
        if (paths.size() != 2) usageError(form);
        tools::runRestore(paths[0], paths[1], replace, std::cout);
        return 0;
    }
    if (command == "server-init") {
        if (n == 1) {
            tools::runServerInit(args[1], std::nullopt, std::cout);
        } else if (n == 3 && args[2] == "--grant") {
            tools::runServerInit(args[1], args[3], std::cout);
        } else {
            usageError("server-init CONNINFO [--grant ROLE]");
        }
        return 0;
    }
    if (command == "push") {
        if (n != 2) usageError("push DIR CONNINFO");
        // The source comes first and the destination second, so pull below takes its folder and
        // connection string the other way round.
        tools::runPush(args[1], args[2], std::cout);
        return 0;
    }
    if (command == "pull") {
        if (n != 2) usageError("pull CONNINFO DIR");
        tools::runPull(args[1], args[2], std::cout);
        return 0;
    }
    // Names are compared exactly, so "Dump" ends here too.
    throw tools::ToolError("unknown command \"" + command + "\" (try orrindel-db --help)");
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before any output. It lets std::cout buffer apart from C stdio, so a command
    // that mixed printf with the stream could see its lines change order.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    // Stays 1 when run() throws, as the assignment below is then never made.
    int status = 1;
    try {
        status = run(args);
    } catch (const std::exception& error) {
        // TableError's message is escaped already; a ToolError may quote a key. A
        // message of several lines (the rows an import refused) keeps its breaks.
        std::cout.flush();
        std::string_view text = error.what();
        std::cerr << "orrindel-db: ";
        // Escaping the whole text would turn its line breaks into visible escapes, so it is cut at
        // them and escaped piece by piece. For "a\nb" end is 1: "a" goes out, two characters are
        // removed, and the "b" left is written after the loop. A message without a break skips the
        // loop.
        for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
            std::cerr << table::escapeControlBytes(text.substr(0, end)) << '\n';
            text.remove_prefix(end + 1);
        }
        std::cerr << table::escapeControlBytes(text) << '\n';
    }
    std::cout.flush();
    // A full disk may show only once the buffer is written, so the test comes after the flush and
    // gives 1 even where run() returned 0. A stream's error state sticks, so a write that failed
    // earlier is caught here too.
    if (!std::cout) {
        std::cerr << "orrindel-db: cannot write the output\n";
        return 1;
    }
    return status;
}
