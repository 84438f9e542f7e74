/*
 * Implements the table commands of the tool: setting up data folders, describing and dumping
 * tables, building indexes, answering from them and checking them. Each command opens what it
 * needs, writes its answer to the given stream and throws ToolError for what it refuses itself.
 * Tables and indexes are opened read-only except where runIndex() works. The commands that answer
 * from an index pass it through requireSoundIndex() before the first lookup.
 */
#include "tools/commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "demo/demo_data.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbt.h"
#include "table/ntx.h"
#include "table/table_check.h"
#include "table/table_error.h"
#include "table/text.h"
#include "tools/exchange/records.h"
#include "tools/exchange/writers.h"

namespace tools {
namespace {

// Plain dump keeps one record per line, and what a damaged or hostile table
// holds reaches the terminal as text, never as a control sequence: control
// characters (C0, DEL, and C1 as UTF-8 writes them) and bytes that are not
// UTF-8 are shown as \xNN.
std::string escapePlain(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    auto hex = [&](unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto byte = static_cast<unsigned char>(s[i]);
        switch (byte) {
            // The backslash is doubled so that an escape made here can be told from the same
            // characters stored in the table.
            case '\\': out += "\\\\"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            hex(byte);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            out += s[i++];
            continue;
        }
        const std::size_t length = table::text::charLength(s, i);
        const std::string_view character = s.substr(i, length);
        // U+0080 to U+009F are written in UTF-8 as C2 80 to C2 9F, so a second byte below A0 after
        // C2 marks a C1 control. C2 A0, the no-break space, passes as text.
        const bool c1 = byte == 0xC2 && length == 2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (length < 2 || !table::text::isUtf8(character) || c1) {
            // Only this one byte is escaped and skipped. The next byte is judged afresh, so valid
            // text right after a broken sequence still comes out readable.
            hex(byte);
            ++i;
            continue;
        }
        out += character;
        i += length;
    }
    return out;
}

// Record numbers start at 1, so 0 is as wrong as a number past the end. The index must already
// stand on an entry when this is called.
void checkEntryInRange(const table::Ntx& ntx, const table::Dbf& dbf) {
    if (ntx.recno() == 0 || ntx.recno() > dbf.recordCount()) {
        throw ToolError(ntx.path() + ": entry for record " + std::to_string(ntx.recno()) +
                        " but the table has " + std::to_string(dbf.recordCount()) + " records");
    }
}

// The whole index against its table: a sound tree holding exactly one entry
// per record, with that record's key. Commands that answer from an index run
// this first, since a wrong answer from an unsound one looks like any other.
void requireSoundIndex(const table::Dbf& dbf, const table::Ntx& ntx) {
    // Asked first because a stale index has a known remedy, which the message spells out;
    // checkIndex() would only report some mismatch.
    if (ntx.stale()) {
        throw ToolError(ntx.path() + ": the index is stale (a change to it was cut short) and may " +
                        "not match " + dbf.path() + "; rebuild it with \"orrindel-db index " +
                        dbf.path() + " " + ntx.keyExpression() + " " + ntx.path() +
                        "\" (Orrindel rebuilds customers.ntx when it starts)");
    }
    if (std::string fault = table::checkIndex(dbf, ntx); !fault.empty()) throw ToolError(fault);
}

bool hasNtxExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    return table::text::equalsIgnoreCase(extension, ".ntx");
}

// Compares the files themselves and not the spelling of the paths, so links and relative names are
// seen through. An error counts as "not the same", which is the ordinary case of an index that
// does not exist yet.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

void printReport(const demo::InitReport& report, std::ostream& out) {
    for (const std::string& name : report.created) out << "created " << name << '\n';
    for (const std::string& note : report.skipped) out << "note: " << note << '\n';
}

}  // namespace

void runInit(const std::string& dir, std::optional<uint32_t> demoCount, std::ostream& out) {
    demo::InitReport report;
    try {
        // Only file system errors are reworded here; other exceptions pass through to the caller
        // unchanged.
        report = demo::initDataFolder(dir, demoCount);
    } catch (const std::filesystem::filesystem_error& error) {
        throw ToolError(dir + ": " + error.code().message());
    }
    printReport(report, out);
}

void runDemoDrive(const std::string& drive, uint32_t demoCount, std::ostream& out) {
    demo::InitReport report;
    try {
        report = demo::initDemoDrive(drive, demoCount);
    } catch (const std::filesystem::filesystem_error& error) {
        // Names the path the error itself carries, since a demo drive has several folders and the
        // drive alone would not tell which one failed.
        throw ToolError(error.path1().string() + ": " + error.code().message());
    }
    printReport(report, out);
}

void runInfo(const std::string& dbfPath, std::ostream& out) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    char version[8];
    std::snprintf(version, sizeof version, "0x%02X", dbf->version());
    const table::Dbt* memo = dbf->memoFile();
    std::string dialect = " (dBase III)";
    // The memo file decides between dBase III and IV. Where there is no memo object, a table that
    // has memo fields is shown as dBase III with memo.
    if (memo != nullptr && memo->format().dBase4) {
        dialect = " (dBase IV with memo, " + std::to_string(memo->format().blockSize) +
                  "-byte memo blocks)";
    } else if (dbf->hasMemo()) {
        dialect = " (dBase III with memo)";
    }
    std::string records = std::to_string(dbf->recordCount());
    // The count the header claims is shown only when it differs from the one the table layer works
    // with, so a sound table gets the plain number.
    if (dbf->claimedRecordCount() != dbf->recordCount()) {
        records += " (the header counts " + std::to_string(dbf->claimedRecordCount()) + ")";
    }
    out << "file: " << dbf->path() << '\n'
        << "version: " << version << dialect << '\n'
        << "records: " << records << '\n'
        << "header length: " << dbf->headerLength() << '\n'
        << "record length: " << dbf->recordLength() << '\n'
        << "last update: " << exchange::isoDate(dbf->lastUpdate()) << '\n'
        << "fields: " << dbf->fields().size() << '\n';
    char line[96];
    // The widths here must match those of the row format below, or the columns no longer line up.
    std::snprintf(line, sizeof line, "  %-10s %-4s %5s %3s\n", "FIELD", "TYPE", "WIDTH", "DEC");
    out << line;
    for (const table::Field& field : dbf->fields()) {
        // A damaged descriptor's name may hold any byte.
        const std::string name = table::escapeControlBytes(field.name);
        std::snprintf(line, sizeof line, "  %-10s %-4c %5u %3u\n", name.c_str(),
                      static_cast<char>(field.type), static_cast<unsigned>(field.width),
                      static_cast<unsigned>(field.decimals));
        out << line;
    }
}

void runDump(const std::string& dbfPath, bool csv, std::ostream& out) {
    // Stored order keeps the lines in the sequence the records have in the file.
    exchange::DbfRecords records(dbfPath, exchange::DbfRecords::Order::Stored);
    const exchange::Sink sink = [&out](std::string_view bytes) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    if (csv) {
        // CSV has its own writer and does not go through escapePlain(), so the two forms differ in
        // more than their separators.
        exchange::writeCsv(records, sink);
        return;
    }
    std::string lines;
    exchange::Record record;
    while (records.next(record)) {
        // Deleted records are listed too, marked by the star; both prefixes are two characters
        // wide so that the values stay aligned.
        lines += record.deleted ? "* " : "  ";
        for (std::size_t i = 0; i < record.values.size(); ++i) {
            if (i > 0) lines += " | ";
            lines += escapePlain(record.values[i]);
        }
        lines += '\n';
        // Hands the text on once it passes 64 KiB (1 << 16 = 65536 bytes), so memory use does not
        // grow with the table. The call after the loop writes the remainder.
        if (lines.size() > (1u << 16)) {
            sink(lines);
            lines.clear();
        }
    }
    sink(lines);
}

void runIndex(const std::string& dbfPath, const std::string& field, const std::string& ntxPath) {
    // An index is written over whatever file is named; a slip in the argument
    // order must not cost a table.
    if (!hasNtxExtension(ntxPath)) {
        throw ToolError(ntxPath + ": an index file name must end in .ntx");
    }
    auto dbf = table::Dbf::open(dbfPath);
    // The extension test alone does not rule this out: a link ending in .ntx may lead to the
    // table.
    if (sameFile(ntxPath, dbfPath)) throw ToolError(ntxPath + ": is the table itself");
    // fieldIndex() gives a negative number for an unknown name, so the test must come before the
    // cast to an unsigned index.
    int index = dbf->fieldIndex(field);
    if (index < 0) throw ToolError(dbfPath + ": no field " + field);
    const table::Field& keyField = dbf->fields()[static_cast<std::size_t>(index)];
    if (keyField.type != table::FieldType::Character) {
        throw ToolError(dbfPath + ": field " + keyField.name + " is not a character field");
    }
    // Key length is the field's full width, and the keys are the whole column read in one go.
    table::Ntx::build(ntxPath, field, keyField.width,
                      dbf->readColumn(static_cast<std::size_t>(index)));
}

bool runSeek(const std::string& dbfPath, const std::string& ntxPath, const std::string& text,
             std::ostream& out) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    auto ntx = table::Ntx::open(ntxPath, table::Access::ReadOnly);
    requireSoundIndex(*dbf, *ntx);
    // No match is an answer and not a fault, so it is returned as false with nothing printed.
    if (!ntx->seek(text)) return false;
    checkEntryInRange(*ntx, *dbf);
    out << ntx->recno() << '\n';
    return true;
}

void runOrder(const std::string& dbfPath, const std::string& ntxPath, std::ostream& out) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    auto ntx = table::Ntx::open(ntxPath, table::Access::ReadOnly);
    requireSoundIndex(*dbf, *ntx);
    std::string lines;
    // first() returns false for an index without entries, and the command then prints nothing.
    for (bool more = ntx->first(); more; more = ntx->next()) {
        checkEntryInRange(*ntx, *dbf);
        lines += std::to_string(ntx->recno());
        lines += '\n';
        if (lines.size() > (1u << 16)) {
            out << lines;
            lines.clear();
        }
    }
    out << lines;
}

std::vector<std::string> runCheck(const std::string& dbfPath,
                                  const std::optional<std::string>& ntxPath) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    // The records are checked before the index, so damage in the table is reported as such and not
    // as an index that disagrees with it.
    if (std::string fault = table::checkRecords(*dbf); !fault.empty()) throw ToolError(fault);
    // The index object is a temporary that lives until the end of this statement, long enough for
    // the check.
    if (ntxPath) requireSoundIndex(*dbf, *table::Ntx::open(*ntxPath, table::Access::ReadOnly));
    // Reached only when nothing threw, so the notes come from a table that passed.
    return table::toleratedNotes(*dbf);
}

}  // namespace tools
