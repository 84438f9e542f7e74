/*
 * Runs the record check and the index check over small tables written to disk, and compares the
 * text each returns, where an empty string means no fault. Both tests start from the same three
 * sound records and walk a table of cases: the first alters the table's bytes, the second leaves
 * the table sound and varies the index built beside it. Each case gets its own temporary folder,
 * so no damage carries over to the next.
 */
#include "table/table_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/ntx.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::DbfBuilder;

// NAME C8 and WHEN D over three records, as bytes to damage.
std::string threeRecords() {
    // The sound case depends on this mix: a blank date, a real leap day (29 February 2024) and a
    // record marked deleted must all pass.
    return DbfBuilder()
        .field("NAME", 'C', 8)
        .field("WHEN", 'D', 8)
        .record({"Cy", "20250102"})
        .record({"Al", ""})
        .record({"Bo", "20240229"}, true)
        .bytes();
}

// The 32-byte file header, two 32-byte field descriptors and one terminator byte: records start at
// offset 97. Another field in threeRecords() moves this.
constexpr std::size_t kFirstRecord = 32 + 2 * 32 + 1;
// The deletion flag, then NAME and WHEN: 17 bytes, so the flag of record 2 is at 97 + 17 = 114.
constexpr std::size_t kRecordLength = 1 + 8 + 8;

// The first fault of a damaged table, naming the table, and the record and
// field where one does not read; nothing for a sound one.
TEST(TableCheckTest, RecordsReadWholeOrTheFirstFaultIsNamed) {
    // Byte 4 is the low byte of the header's record count, raised from 3 to 4 with no record
    // added. The date is overwritten at 97 + 9, past the flag and the 8 bytes of NAME, with eight
    // characters for eight so that nothing after it shifts.
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string fault;  // after "<path>: "; "" for a sound table
    } cases[] = {
        {"sound, a marked record among them", [](std::string&) {}, ""},
        {"cut short", [](std::string& b) { b[4] = 4; },
         "the header counts 4 records, but the file holds 3 (the table was cut short)"},
        {"a deletion flag neither blank nor *",
         [](std::string& b) { b[kFirstRecord + kRecordLength] = '#'; },
         "record 2: deletion flag is neither blank nor *"},
        {"an impossible date",
         [](std::string& b) { b.replace(kFirstRecord + 9, 8, "20250231"); },
         "record 1, field WHEN: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempDir dir;
        const std::string path = dir.file("customers.dbf");
        std::string bytes = threeRecords();
        c.damage(bytes);
        fixtures::writeFile(path, bytes);
        // Opening must succeed even for the damaged tables, since the fault is expected from
        // checkRecords.
        auto dbf = table::Dbf::open(path, table::Access::ReadOnly);
        const std::string fault = table::checkRecords(*dbf);
        if (c.fault.empty()) {
            EXPECT_EQ(fault, "");
        } else {
            // The fault must begin with this text; what follows is left open, as in the date case,
            // which stops after the field name.
            EXPECT_EQ(fault.rfind(path + ": " + c.fault, 0), 0u) << fault;
        }
    }
}

// An index answers for its table only when it holds one entry per record
// with that record's key, under a key naming a character field of its size.
TEST(TableCheckTest, AnIndexIsCheckedAgainstItsTable) {
    // Packs the keys end to end, blank-padded to the width, with position standing for record
    // number: at width 8, "Al" fills bytes 8 to 15 and belongs to record 2.
    const auto keys = [](const std::vector<std::string>& names, std::size_t width) {
        std::vector<char> bytes;
        for (std::string name : names) {
            name.resize(width, ' ');
            bytes.insert(bytes.end(), name.begin(), name.end());
        }
        return bytes;
    };
    const struct {
        const char* what;
        std::function<void(const std::string& ntx)> make;
        std::string fault;  // a part of the fault; "" for a sound index
    } cases[] = {
        {"sound", [&](const std::string& ntx) {
             table::Ntx::build(ntx, "NAME", 8, keys({"Cy", "Al", "Bo"}, 8));
         }, ""},
        {"under an alias", [&](const std::string& ntx) {
             table::Ntx::build(ntx, "CUSTOMERS->NAME", 8, keys({"Cy", "Al", "Bo"}, 8));
         }, ""},
        {"a record without its entry", [&](const std::string& ntx) {
             table::Ntx::build(ntx, "NAME", 8, keys({"Cy", "Al"}, 8));
         }, "record 3 has no entry"},
        {"an entry with another key", [&](const std::string& ntx) {
             table::Ntx::build(ntx, "NAME", 8, keys({"Cy", "Ed", "Bo"}, 8));
         }, "the entry of record 2"},
        {"a key of another field", [&](const std::string& ntx) {
             // The width of 8 matches WHEN, so only the field's type is at fault.
             table::Ntx::build(ntx, "WHEN", 8, keys({"", "", ""}, 8));
         }, "key field WHEN is not a character field"},
        {"a key of another width", [&](const std::string& ntx) {
             table::Ntx::build(ntx, "NAME", 10, keys({"Cy", "Al", "Bo"}, 10));
         }, "key size 10 does not match the width 8 of field NAME"},
        {"left stale", [&](const std::string& ntx) {
             table::Ntx::build(ntx, "NAME", 8, keys({"Cy", "Al", "Bo"}, 8));
             // The mark has to be in the file before the test reopens it read-only.
             table::Ntx::open(ntx)->markChanging();
         }, "stale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempDir dir;
        const std::string path = dir.file("customers.dbf");
        const std::string ntx = dir.file("customers.ntx");
        fixtures::writeFile(path, threeRecords());
        c.make(ntx);
        auto dbf = table::Dbf::open(path, table::Access::ReadOnly);
        auto index = table::Ntx::open(ntx, table::Access::ReadOnly);
        const std::string fault = table::checkIndex(*dbf, *index);
        if (c.fault.empty()) {
            EXPECT_EQ(fault, "");
        } else {
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
            EXPECT_NE(fault.find(ntx), std::string::npos) << fault;
        }
    }
}

}  // namespace
