/*
 * Reads a whole table, or an index against its table, and reports the first fault as one line of
 * text, an empty string meaning none. checkRecords() and checkIndex() turn a TableError from their
 * reads into its message, so the caller gets a line and not an exception for it. toleratedNotes()
 * checks nothing itself and only puts the table's path before each note the table kept.
 */
#include "table/table_check.h"

#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbt.h"
#include "table/field_reference.h"
#include "table/ntx.h"
#include "table/table_error.h"

namespace table {

std::string checkRecords(const Dbf& table) {
    const std::string& path = table.path();
    // A table cut short lost records: damage, though the program opens it.
    if (table.claimedRecordCount() != table.recordCount()) {
        // A header claiming 100 records over a file holding 97 ends the check here, before a
        // record is read.
        return path + ": the header counts " + std::to_string(table.claimedRecordCount()) +
               " records, but the file holds " + std::to_string(table.recordCount()) +
               " (the table was cut short)";
    }
    try {
        if (const Dbt* memo = table.memoFile()) memo->checkHeader();
        const auto& fields = table.fields();
        std::string record;
        for (uint32_t recno = 1; recno <= table.recordCount(); ++recno) {
            table.readRecord(recno, record);
            const std::string where = path + ": record " + std::to_string(recno);
            if (record.empty() ||
                (record[0] != format::kActiveFlag && record[0] != format::kDeletedFlag)) {
                return where + ": deletion flag is neither blank nor *";
            }
            for (std::size_t i = 0; i < fields.size(); ++i) {
                try {
                    // The value is dropped, as decoding it is the whole check. The inner catch
                    // adds record and field to the message; a fault from readRecord() or
                    // checkHeader() goes to the outer one.
                    table.fieldValue(record, i);
                } catch (const TableError& error) {
                    return where + ", field " + fields[i].name + ": " + error.message();
                }
            }
        }
    } catch (const TableError& error) {
        return error.message();
    }
    return {};
}

std::vector<std::string> toleratedNotes(const Dbf& table) {
    std::vector<std::string> notes;
    for (const std::string& note : table.tolerated()) notes.push_back(table.path() + ": " + note);
    return notes;
}

std::string checkIndex(const Dbf& table, const Ntx& index) {
    const KeyField key = keyFieldOf(table, index.keyExpression(), index.keySize());
    // Must return before the cast below, which would turn a negative field into a huge column
    // number.
    if (key.field < 0) return index.path() + ": " + key.problem;
    const auto field = static_cast<std::size_t>(key.field);
    try {
        index.verifyAgainst(index.keyExpression(), table.fields()[field].width,
                            table.readColumn(field));
    } catch (const TableError& error) {
        return error.message();
    }
    return {};
}

}  // namespace table
