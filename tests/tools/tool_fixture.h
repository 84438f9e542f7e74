/*
 * Builds small tables with known contents in a temporary folder, damages them at known offsets and
 * checks how the tool's output looks. ToolTest's tables go through makeTable() with kMixedFields,
 * which is why the offset constants fit them and can be handed to patchFile(). A change to the
 * field list therefore means a change to the constants.
 */
#pragma once

// The tool's tests share these: tables of every field type made through the
// table layer, byte patches, and the one-line failure every command gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/value.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/run_process.h"

namespace tooltest {

using fixtures::readFile;
using table::Date;
using table::FieldSpec;
using table::FieldType;
using table::Value;

using Row = std::vector<std::optional<Value>>;

// NAME C10, QTY N6.2, WHEN D, OK L, NOTE M: header 193 bytes, records 36 bytes.
inline const std::vector<FieldSpec> kMixedFields = {
    {"NAME", FieldType::Character, 10, 0}, {"QTY", FieldType::Numeric, 6, 2},
    {"WHEN", FieldType::Date, 8, 0},       {"OK", FieldType::Logical, 1, 0},
    {"NOTE", FieldType::Memo, 10, 0},
};
// A 32-byte file header, five 32-byte field descriptors and one terminator byte: 32 + 5 * 32 + 1 =
// 193.
inline constexpr long kHeaderLength = 193;
// The deletion flag and the field widths: 1 + 10 + 6 + 8 + 1 + 10 = 36.
inline constexpr long kRecordLength = 36;
// Counted from the start of a record, whose byte 0 is the deletion flag: WHEN follows NAME and QTY
// at 1 + 10 + 6 = 17, NOTE follows WHEN and OK at 17 + 8 + 1 = 26.
inline constexpr long kNameOffset = 1, kWhenOffset = 17, kNoteOffset = 26;

// Creates the table and appends the rows in order. A nullopt value, or a row shorter than the
// field list, leaves the fields concerned as blankRecord() made them. The numbers in `deleted` are
// record numbers and start at 1, hence the r + 1 below.
inline void makeTable(const std::string& path, const std::vector<FieldSpec>& fields,
                      const std::vector<Row>& rows, const std::set<std::size_t>& deleted = {}) {
    table::Dbf::create(path, fields);
    auto dbf = table::Dbf::open(path);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string record = dbf->blankRecord();
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            if (rows[r][i]) dbf->setFieldValue(record, i, *rows[r][i]);
        }
        if (deleted.count(r + 1)) record[0] = '*';
        dbf->append(record);
    }
}

inline void patchFile(const std::string& path, long offset, const std::string& bytes) {
    // "r+b" overwrites in place and keeps the rest of the file; a "w" mode would empty it first.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, offset, SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A final newline adds no empty last entry, while blank lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b".
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline std::string todayIso() {
    Date d = Date::today();
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

// A failure is one line on stderr and nothing on stdout.
inline void expectFailure(const tooltest::ProcessResult& result, const std::string& needle) {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // Fatal, since back() on an empty string is undefined.
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(needle), std::string::npos) << "stderr: " << result.err;
}

// googletest makes a new fixture object for each test, so the tables of one test are not seen by
// the next.
class ToolTest : public ::testing::Test {
protected:
    // Four records of every field type, record 2 deleted, record 3 blank.
    std::string mixedTable() {
        std::string path = m_dir.file("mixed.dbf");
        makeTable(path, kMixedFields,
                  {
                      {std::string("  Al"), 3.5, Date{2024, 2, 29}, true,
                       std::string("line1\rline2, \"q\"")},
                      {std::string("Smith"), -12.0, Date{}, false, std::string("")},
                      {},
                      {std::string("Zoë|x\\y"), 0.0, Date{1999, 12, 31}, std::nullopt,
                       std::string("tab\there\n")},
                  },
                  {2});
        return path;
    }

    // NAME C10 keys whose byte order is 4, 7, 1, 5, 3, 6, 2.
    std::string namesTable(const std::string& name = "names.dbf") {
        std::string path = m_dir.file(name);
        std::vector<Row> rows;
        // Capitals come before small letters in byte order, so "smith" is last, after "Zoë". The
        // blank name leads, and the two equal "Smith" keys stand in record order, 1 before 5.
        for (const char* n : {"Smith", "smith", "Smithers", "", "Smith", "Zoë", "Al"}) {
            rows.push_back({std::string(n), 1.0, Date{2020, 1, 1}, true, std::string("memo")});
        }
        makeTable(path, kMixedFields, rows);
        return path;
    }

    fixtures::TempDir m_dir;
};

}  // namespace tooltest
