// The File menu's exports (vCard, CSV, iCalendar) and the CSV import. The
// exports read through the work area with the writers orrindel-db export
// uses, so the program and the tool write the same files.

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/output.h"
#include "app/output_records.h"
#include "app/store.h"
#include "gui/gui.h"
#include "gui/output.h"
#include "system/data_dir.h"
#include "table/default_tables.h"
#include "table/table_error.h"
#include "tools/exchange/import.h"
#include "tools/exchange/out_file.h"
#include "tools/exchange/tool_error.h"
#include "tools/exchange/writers.h"

namespace app {

namespace {

// A private folder that goes with its contents when the object goes.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orrindel-import-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw table::TableError("DBF", table::ErrorCode::Create, "Create error",
                                    pattern, errno);
        }
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

constexpr const char* kImportNeedsFolder =
    "Import customers from CSV works on a data folder, not on a database server.;Nothing was "
    "imported. Import into a data folder with orrindel-db import, or add the customers here.";

constexpr const char* kCancelled = "Nothing was exported: the export was cancelled.";

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Asks for the file, writes it with `write` (false: cancelled) and says how
// it went. The file takes its name only when whole.
void exportTo(const std::string& caption, const std::string& suggested, const std::string& filter,
              const std::function<std::string(const exchange::Sink&)>& write) {
    const std::optional<std::string> path = gui::chooseFile(true, caption, suggested, filter);
    if (!path) return;
    // Said once the file is settled: a cancelled one is gone before the
    // alert, not while it waits for its OK.
    std::string said;
    try {
        exchange::OutFile file(*path);
        const std::string wrote = write([&file](std::string_view bytes) { file.write(bytes); });
        if (wrote.empty()) {
            said = kCancelled;
        } else {
            file.commit();
            said = "Wrote " + wrote + " to " + *path + ".";
        }
    } catch (const tools::ToolError& error) {
        said = error.what();
    }
    gui::alert(said);
}

}  // namespace

void exportVcards(const std::vector<uint32_t>* customers) {
    gui::ProcedureScope scope("EXPORTVCARD");
    exportTo("Export customers as vCard", "customers.vcf", "vCard files (*.vcf)",
             [customers](const exchange::Sink& sink) {
                 AreaPlace place;
                 AreaRecords records(customerOrder(customers));
                 gui::Progress steps("Writing the cards...", records.size(),
                                     gui::Progress::Cancel::Allowed);
                 if (!exchange::writeVcards(records, sink, [&](std::size_t done, std::size_t) {
                         return steps.step(done);
                     })) {
                     return std::string();
                 }
                 return counted(records.size(), "card", "cards");
             });
}

void exportCustomersCsv() {
    gui::ProcedureScope scope("EXPORTCSV");
    exportTo("Export customers as CSV", "customers.csv", "CSV files (*.csv)",
             [](const exchange::Sink& sink) {
                 AreaPlace place;
                 needCustomerTable();
                 AreaRecords records;
                 gui::Progress steps("Writing the customers...", records.size(),
                                     gui::Progress::Cancel::Allowed);
                 if (!exchange::writeCsv(records, sink, [&](std::size_t done, std::size_t) {
                         return steps.step(done);
                     })) {
                     return std::string();
                 }
                 return counted(records.size(), "record", "records");
             });
}

void exportAppointments() {
    gui::ProcedureScope scope("EXPORTICAL");
    exportTo("Export appointments as iCalendar", "appointments.ics", "iCalendar files (*.ics)",
             [](const exchange::Sink& sink) {
                 AreaPlace place;
                 useTable(table::kAppointmentTable);
                 // Undated ones too: the writer counts them as left out.
                 AreaRecords records(appointmentsInOrder([](const QDate&) { return true; }));
                 gui::Progress steps("Writing the appointments...", records.size(),
                                     gui::Progress::Cancel::Allowed);
                 const exchange::IcalReport report = exchange::writeIcal(
                     records, sink, std::time(nullptr),
                     [&](std::size_t done, std::size_t) { return steps.step(done); });
                 if (report.cancelled) return std::string();
                 std::string wrote = counted(report.events, "appointment", "appointments");
                 if (report.undated > 0) {
                     wrote += " (" + counted(report.undated, "appointment", "appointments") +
                              " without a date left out)";
                 }
                 return wrote;
             });
}

namespace {

// What the look before an import says, and the buttons it offers.
struct ImportLook {
    std::string message;
    std::vector<std::string> buttons;
};

ImportLook importLook(const tools::ImportPreview& preview, const std::string& csvName,
                      bool cut) {
    ImportLook look;
    if (!preview.refusal.empty()) {
        std::string refusal = preview.refusal;
        // The tool's option has a button here.
        const std::string hint = " (--cut cuts such texts)";
        const bool tooLong = refusal.find(hint) != std::string::npos;
        if (tooLong) refusal.erase(refusal.find(hint), hint.size());
        look.message = "Nothing can be imported from " + csvName + ":;" + refusal;
        if (tooLong && !cut) {
            look.message += ";Texts longer than their field can be cut to fit instead.";
            look.buttons = {"Cut long texts", "Cancel"};
        } else {
            look.buttons = {"Close"};
        }
        return look;
    }
    look.message = counted(preview.records, "customer", "customers") + " from " + csvName +
                   " will be added to " + table::kCustomerTable +
                   (cut ? ", texts longer than their field cut to fit" : "") + ".";
    if (preview.marked > 0) {
        look.message += ";" + counted(preview.marked, "of them is", "of them are") +
                        " marked deleted: kept in the table, shown nowhere.";
    }
    look.message += ";The first rows of the file are shown below. Nothing is written until you "
                    "click Import.";
    look.buttons = {"Import", "Cancel"};
    return look;
}

}  // namespace

void importCustomersCsv() {
    gui::ProcedureScope scope("IMPORTCSV");
    if (sharedSource()) {
        // The import replaces the customer table's file, which a database
        // has none of; asked before a file is chosen, so nothing is read.
        gui::alert(kImportNeedsFolder);
        return;
    }
    const std::optional<std::string> csvPath =
        gui::chooseFile(false, "Import customers from CSV", "", "CSV files (*.csv);;All files (*)");
    if (!csvPath) return;
    const std::string csvName = csvPath->substr(csvPath->find_last_of('/') + 1);
    needCustomerTable();
    // The look checks the rows against an empty table of the customer
    // table's fields and code page, made aside: the customer table itself
    // stays locked by this program.
    const ScratchFolder scratch;
    const std::string structure = scratch.path() + "/" + table::kCustomerTable;
    area().DBCOPYSTRUCT(structure);
    bool cut = false;
    while (true) {
        const tools::ImportPreview preview =
            tools::previewImport(structure, table::kCustomerTable, *csvPath, cut, 10);
        const ImportLook look = importLook(preview, csvName, cut);
        const int chosen = gui::showRows("Import customers", look.message, preview.header,
                                         preview.rows, look.buttons);
        if (chosen < 0 || look.buttons[static_cast<std::size_t>(chosen)] == "Cancel" ||
            look.buttons[static_cast<std::size_t>(chosen)] == "Close") {
            return;
        }
        if (look.buttons[static_cast<std::size_t>(chosen)] == "Cut long texts") {
            cut = true;
            continue;
        }
        break;
    }
    // The import replaces the table file by a copy holding the new records
    // (all or nothing, the name index built anew), as orrindel-db import
    // does; the program lets the table go for it and takes it back after.
    const std::string table = sys::dataPath(table::kCustomerTable);
    area().DBCLOSEAREA();
    std::string said;
    // All or nothing: a cancel before the copy replaces the table loses nothing.
    gui::Progress progress("Importing customers from " + csvName + "...", 0,
                           gui::Progress::Cancel::Allowed);
    try {
        const tools::ImportReport report =
            tools::runImport(table, *csvPath, cut, [&](std::size_t done, std::size_t total) {
                progress.setTotal(total);
                return progress.step(done);
            });
        said = "Imported " + counted(report.added, "customer", "customers") + " from " + csvName +
               ".";
        if (!report.indexNote.empty()) said += ";" + report.indexNote;
    } catch (const tools::ToolError& error) {
        said = progress.cancelled() ? std::string("Nothing was imported: the import was cancelled.")
                                    : std::string(error.what());
    } catch (const table::TableError& error) {
        said = "Nothing was imported: " + error.message();
    }
    progress.finish();
    needCustomerTable();
    gui::DOMETHOD("Main", "clients", "refresh");
    gui::alert(said);
}

void addFileMenu() {
    const std::pair<const char*, const char*> items[] = {
        {"&Print card...", "PRINTCARD"},
        {"Print appointments of the &day...", "PRINTDAY"},
        {"Print appointments of the &week...", "PRINTWEEK"},
        {"Print customer &list...", "PRINTLIST"},
        {"Print address la&bels...", "PRINTLABELS"},
        {"Export customers as &vCard...", "EXPORTVCARD"},
        {"Export customers as &CSV...", "EXPORTCSV"},
        {"Export appointments as &iCalendar...", "EXPORTICAL"},
        {"I&mport customers from CSV...", "IMPORTCSV"},
    };
    for (const auto& [item, procedure] : items) gui::addMenuItem("Main", "File", item, procedure);
}

}  // namespace app
