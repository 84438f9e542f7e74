/*
 * Prepares data folders for tests and compares them afterwards, partly by running the command-line
 * tool and partly by writing table files directly. Tool runs go through toolOutput, which records
 * a failure but still returns the output, so a comparison carries on and shows more. A folder is
 * made first, then changed by replacing a table or appending a record, and later compared table by
 * table using the sorted names. No state is kept between calls.
 */
#include "tests/server/folders.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "table/dbf.h"
#include "table/text.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/tools/run_process.h"

namespace servertest {

namespace fs = std::filesystem;

std::string toolOutput(const std::vector<std::string>& args) {
    tooltest::ProcessResult result = tooltest::runTool(args);
    // EXPECT because a fatal assertion cannot be used in a function that returns a value. The
    // message reads args[0], so args must not be empty.
    EXPECT_EQ(result.exitCode, 0) << args[0] << ": " << result.err;
    return result.out;
}

void initFolder(const std::string& dir, uint32_t demo) {
    if (demo == 0) {
        toolOutput({"init", dir});
    } else {
        toolOutput({"init", dir, "--demo", std::to_string(demo)});
    }
}

void replaceTable(const std::string& dir, const std::string& name, const std::string& bytes,
                  const std::string& memo) {
    const std::string path = (fs::path(dir) / name).string();
    // The old memo goes first, so a table replaced without one is not left beside its
    // predecessor's. Removing a file that does not exist is no error.
    fs::remove(table::Dbf::memoPath(path));
    fixtures::writeFile(path, bytes);
    if (!memo.empty()) fixtures::writeFile(table::Dbf::memoPath(path), memo);
}

void appendRecord(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& values) {
    auto dbf = table::Dbf::open(path);
    std::string record = dbf->blankRecord();
    for (const auto& [field, text] : values) {
        const int index = dbf->fieldIndex(field);
        // An unknown field returns from here before the append, so the table is left unchanged.
        ASSERT_GE(index, 0) << field;
        const auto at = static_cast<std::size_t>(index);
        if (dbf->fields()[at].type == table::FieldType::Date) {
            // Dates are set as a Date, so the text must be a valid one, such as "20240305".
            dbf->setFieldValue(record, at, *table::Date::fromDbf(text));
        } else {
            dbf->setFieldValue(record, at, text);
        }
    }
    dbf->append(record);
}

std::vector<std::string> tableNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The size test keeps the subtraction from wrapping and leaves out a file named just
        // ".dbf".
        if (name.size() > 4 &&
            table::text::equalsIgnoreCase(name.substr(name.size() - 4), ".dbf")) {
            names.push_back(name);
        }
    }
    // Directory iteration has no fixed order, so lists from two folders compare equal only once
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
}

void expectSameRecords(const std::string& original, const std::string& pulled) {
    const std::vector<std::string> names = tableNames(original);
    EXPECT_EQ(tableNames(pulled), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Dumps are compared rather than file bytes, so the files may differ where the dump does
        // not show it.
        EXPECT_EQ(toolOutput({"dump", (fs::path(pulled) / name).string(), "--csv"}),
                  toolOutput({"dump", (fs::path(original) / name).string(), "--csv"}));
        EXPECT_EQ(toolOutput({"check", (fs::path(pulled) / name).string()}), "ok\n");
    }
    EXPECT_EQ(toolOutput({"check", (fs::path(pulled) / "customers.dbf").string(),
                          (fs::path(pulled) / "customers.ntx").string()}),
              "ok\n");
}

std::string databaseContents(server::Connection& connection) {
    // Scalar subqueries give one row even when the tables are empty. More than one settings row
    // would make the statement fail.
    server::Result row = connection.exec(
        "SELECT (SELECT count(*) FROM orrindel.customers),"
        " (SELECT count(*) FROM orrindel.appointments),"
        " (SELECT count(*) FROM orrindel.notes_files),"
        " (SELECT count(*) FROM orrindel.notes),"
        " (SELECT custpath || '|' || workhours || '|' || coincount || '|' || cashregist"
        "    || '|' || version FROM orrindel.settings)");
    return "customers " + std::string(row.text(0, 0)) + ", appointments " +
           std::string(row.text(0, 1)) + ", notes files " + std::string(row.text(0, 2)) +
           ", notes " + std::string(row.text(0, 3)) + ", settings " + std::string(row.text(0, 4));
}

}  // namespace servertest
