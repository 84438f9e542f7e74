/*
 * Builds customer tables from stored bytes and finds fields in them again. Rows given by position
 * become maps keyed by field name, and these are written with a column list that may have one
 * field changed or left out. The memo file is written before the table, because each record stores
 * the block number of its memo. Finding a field relies on the header alone, so it also works for
 * altered column lists.
 */
#include "tests/app/legacy_support.h"

#include "gui/browse.h"
#include "gui/gui.h"
#include "tests/fixtures/dbf_builder.h"

namespace apptest {

std::vector<FieldRow> customerFields(const std::string& field, char type, uint8_t width,
                                     uint8_t decimals) {
    std::vector<FieldRow> fields;
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        FieldRow row{kFields[i], i == kMemoField ? 'M' : 'C', static_cast<uint8_t>(kWidths[i]), 0};
        // The default empty name matches no column, which leaves the standard list unchanged.
        if (row.name == field) {
            if (type == 0) continue;
            row = {field, type, width, decimals};
        }
        fields.push_back(row);
    }
    return fields;
}

void writeCustomers(const std::string& path, const std::vector<FieldRow>& fields,
                    const std::vector<std::map<std::string, std::string>>& records,
                    uint8_t codePageMark) {
    fixtures::DbfBuilder builder;
    builder.codePage(codePageMark);
    for (const FieldRow& f : fields) builder.field(f.name, f.type, f.width, f.decimals);
    std::vector<std::string> memos;
    for (const auto& record : records) {
        // Memos are gathered in record order, and the second loop takes their blocks in the same
        // order. MEMO must therefore be the only memo field a record fills.
        if (record.count("MEMO")) memos.push_back(record.at("MEMO"));
    }
    std::vector<uint32_t> blocks;
    // Cutting four characters assumes a path ending in a dot and three letters, such as ".dbf".
    fixtures::writeFile(path.substr(0, path.size() - 4) + ".dbt",
                        fixtures::dbtBytes(memos, &blocks));
    std::size_t nextMemo = 0;
    for (const auto& record : records) {
        std::vector<std::string> values;
        for (const FieldRow& f : fields) {
            const auto it = record.find(f.name);
            if (it == record.end()) {
                values.emplace_back();
            } else if (f.type == 'M') {
                values.push_back(fixtures::memoPointer(blocks[nextMemo++]));
            } else {
                values.push_back(it->second);
            }
        }
        // The presence of the empty key marks the record deleted; its value is not looked at.
        builder.record(values, record.count(""));
    }
    builder.write(path);
}

void writeByBytes(const std::string& path, uint8_t codePageMark, const std::vector<Row>& rows,
                  char pad) {
    std::vector<std::map<std::string, std::string>> records;
    for (const Row& row : rows) {
        std::map<std::string, std::string>& record = records.emplace_back();
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i == kMemoField) {
                // An empty memo is left out, so it gets no block.
                if (!row[i].empty()) record[kFields[i]] = row[i];
                continue;
            }
            std::string value = row[i];
            // Pads short values and cuts longer ones to the column width.
            value.resize(static_cast<std::size_t>(kWidths[i]), pad);
            record[kFields[i]] = value;
        }
    }
    writeCustomers(path, customerFields(), records, codePageMark);
}

Row customer(const std::string& name, const std::string& phone1) {
    Row row(std::size(kFields));
    row[0] = name;
    row[5] = phone1;
    return row;
}

std::pair<std::size_t, std::size_t> fieldRange(const std::string& bytes, const std::string& name) {
    // Offset 0 of a record is its deletion mark, so PHONE2 in the default table starts at 1 + 60 +
    // 60 + 40 + 30 + 12 + 30 = 233.
    std::size_t offset = 1;
    // Field descriptors are 32 bytes each, start at byte 32 and end at a 0x0D byte.
    for (std::size_t at = 32; at + 32 <= bytes.size() && bytes[at] != '\x0D'; at += 32) {
        const std::string fieldName = bytes.substr(at, bytes.find('\0', at) - at);
        const auto width = static_cast<unsigned char>(bytes[at + 16]);
        if (fieldName == name) return {offset, width};
        offset += width;
    }
    return {0, 0};
}

gui::Browse* customerList() {
    // Null when the control is absent or is not a Browse.
    return qobject_cast<gui::Browse*>(gui::controlWidget("Main", "clients"));
}

}  // namespace apptest
