#include "app/transfer.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "app/card.h"
#include "app/server_mode.h"
#include "app/store.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "system/file_copy.h"
#include "system/os_error.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/table_error.h"
#include "table/text.h"

namespace app {

namespace {

// What a send copies: the card's service-site block. The e-mail and the
// mailing address stay with us.
constexpr std::span<const CardPair, kSiteBlock> kSent(kCard.data(), kSiteBlock);

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// The sent fields the open table lacks, or has as something other than text.
std::string missingSentFields() {
    const table::Area& wa = area();
    std::string missing;
    for (const CardPair& pair : kSent) {
        const bool text = wa.hasField(pair.field) &&
                          (wa.fieldType(pair.field) == table::FieldType::Character ||
                           wa.fieldType(pair.field) == table::FieldType::Memo);
        if (text) continue;
        if (!missing.empty()) missing += ", ";
        missing += pair.field;
    }
    return missing;
}

// Why the administrator's table cannot take a record now, or "" when it can;
// on "" it is the open table.
std::string openAdministratorTable(const std::string& path) {
    if (!sys::isOrdinaryFile(path)) {
        return "Nothing was sent: the service administrator's table " + path + " was not found.";
    }
    // Appending to our own table would bypass its name index.
    if (sameFile(path, sys::resolve(table::kCustomerTable))) {
        return "Nothing was sent: " + path + " is this program's own customer table.";
    }
    // Pending changes of the open table are written first, so a fault there
    // still goes to the error report and is not taken for this table's.
    area().flush();
    try {
        useTable(kAdministratorTable);
    } catch (const table::TableError& error) {
        if (heldByAnotherProgram(error)) {
            return "Nothing was sent: the service administrator's table " + path +
                   " is in use by another program.";
        }
        return "Nothing was sent: the service administrator's table could not be opened.;" +
               error.message();
    }
    const std::string missing = missingSentFields();
    if (!missing.empty()) {
        return "Nothing was sent: the service administrator's table " + path +
               " has no text field " + missing + ".";
    }
    return {};
}

bool isFolder(const std::string& path, int& osError) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        osError = errno;
        return false;
    }
    osError = S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    return osError == 0;
}

// Copies the customer table, with its memo file, into `folder`; returns the
// alert that tells how it went.
std::string copyCustomerTable(const std::string& folder) {
    const std::string prefix = "Customers not transferred: ";
    if (folder.empty()) {
        return prefix + "no transfer folder is set (Tools, \"Transfer folder...\").";
    }
    int osError = 0;
    if (!isFolder(folder, osError)) {
        if (osError == ENOTDIR) return prefix + folder + " is not a folder.";
        if (osError == ENOENT) return prefix + "the folder " + folder + " does not exist.";
        return prefix + "the folder " + folder + " cannot be reached (" +
               std::strerror(osError) + ").";
    }
    // On a server the customers are first written out as a table of their
    // own, which is then copied as the folder's table is.
    QTemporaryDir written;
    std::string table;
    if (sharedSource()) {
        if (!written.isValid()) {
            return prefix + "no folder for the copy (" + written.errorString().toStdString() + ").";
        }
        table = written.filePath(table::kCustomerTable).toStdString();
        writeServerCustomers(table);
    } else {
        table = sys::resolve(table::kCustomerTable);
    }
    std::vector<std::pair<std::string, std::string>> copies;
    const std::string memo = sys::matchCase(table::Dbf::memoPath(table));
    if (sys::isOrdinaryFile(memo)) {
        copies.emplace_back(
            memo, sys::joinFolder(folder, std::filesystem::path(memo).filename().string()));
    }
    // The table last: a reader that finds the new table finds its memos too.
    copies.emplace_back(table,
                        sys::joinFolder(folder, std::filesystem::path(table).filename().string()));

    sys::CopyFailure failure;
    if (sys::copyFilesReplacing(copies, failure)) return "customer transferred!!";
    const bool inFolder = failure.path != table && failure.path != memo;
    if (inFolder && (failure.osError == EACCES || failure.osError == EPERM ||
                     failure.osError == EROFS)) {
        return prefix + "no write access to the folder " + folder + ".";
    }
    const std::string words = sys::osErrorWords(failure.osError);
    return prefix + failure.path + ": " +
           (words.empty() ? std::string(std::strerror(failure.osError)) : words) + ".";
}

}  // namespace

std::string transferFolder(const std::string& text) {
    if (text.empty()) return {};
    const bool rooted = sys::hasDriveLetter(text) || text.front() == '/' || text.front() == '\\';
    return sys::hostPath(rooted ? text : "c:\\" + text);
}

void SENDKETRA2015() {
    gui::ProcedureScope scope("SENDKETRA2015");
    std::array<std::string, kSent.size()> texts;
    for (std::size_t i = 0; i < kSent.size(); ++i) texts[i] = cardText(kSent[i].box);

    const std::string path = sys::resolve(kAdministratorTable);
    const std::string before = area().path();
    const std::string refusal = openAdministratorTable(path);
    if (!refusal.empty()) {
        // The customer table comes back whenever the work area was given up.
        if (area().path() != before) openCustomerTable();
        gui::alert(refusal);
        return;
    }
    table::Area& wa = area();
    // The administrator's table may keep another code page than ours.
    std::vector<std::pair<std::string, std::string>> sent;
    for (std::size_t i = 0; i < kSent.size(); ++i) sent.emplace_back(kSent[i].field, texts[i]);
    if (!textsFit(sent)) {
        openCustomerTable();
        return;
    }
    wa.DBAPPEND();
    for (std::size_t i = 0; i < kSent.size(); ++i) wa.put(kSent[i].field, texts[i]);
    openCustomerTable();
    gui::alert("This Record Transferred!!   Name: " + table::text::trim(texts[0]));
}

void CUSTOMERTRANSFER() {
    gui::ProcedureScope scope("CUSTOMERTRANSFER");
    if (!useSettingsTable()) return;
    const std::string folder = transferFolder(table::text::trim(area().getText("CUSTPATH")));
    // The customer table has left the work area (it stays open and locked),
    // every change of it on disk.
    const std::string outcome = copyCustomerTable(folder);
    openCustomerTable();
    gui::alert(outcome);
}

void IMPORTCLIENT() {
    gui::ProcedureScope scope("IMPORTCLIENT");
    gui::alert("Important Client record");
    gui::bringToFront("Main");
}

}  // namespace app
