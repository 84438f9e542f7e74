// Fuzz target: a table and its memo file, read the way the program and
// "orrindel-db check" read them, then written to (an append with a memo, a
// pack). Any TableError is a fine answer to a damaged file; a crash, a hang,
// a read out of bounds, another exception or a broken promise is not.
//
// Input: tests/fuzz/fuzz_input.h; the first file is the table, the rest its
// memo file (none when empty).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/dbt.h"
#include "table/table_error.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/scratch.h"

namespace {

using fuzzinput::violated;

// Reads every field of every record; false when one is damaged.
bool readAll(const table::Dbf& dbf) {
    bool sound = true;
    std::string record;
    for (uint32_t recno = 1; recno <= dbf.recordCount(); ++recno) {
        dbf.readRecord(recno, record);
        if (record.size() != dbf.recordLength()) violated("record of the wrong length");
        for (std::size_t i = 0; i < dbf.fields().size(); ++i) {
            try {
                dbf.fieldValue(record, i);
            } catch (const table::TableError&) {
                sound = false;
            }
        }
    }
    return sound;
}

// Stores `text` into field `index`, or, where the table's code page cannot
// hold one of its characters (the table says which), checks that the store
// is refused as promised and leaves the field as it was. Returns whether
// `text` went in.
bool storeText(table::Dbf& dbf, std::string& record, std::size_t index, const std::string& text) {
    if (dbf.unfitCharacter(record, index, text).empty()) {
        dbf.setFieldValue(record, index, text);
        return true;
    }
    const std::string before = record;
    try {
        dbf.setFieldValue(record, index, text);
    } catch (const table::TableError& error) {
        if (error.code() != table::ErrorCode::BadArgument) violated(error.what());
        if (record != before) violated("a refused text changed the record");
        return false;
    }
    violated("text with a character the code page lacks was stored");
}

void writeTo(const std::string& path) {
    auto dbf = table::Dbf::open(path);
    std::string record = dbf->blankRecord();
    std::vector<bool> memoStored(dbf->fields().size(), false);
    for (std::size_t i = 0; i < dbf->fields().size(); ++i) {
        const table::Field& field = dbf->fields()[i];
        if (field.type == table::FieldType::Character) {
            // ASCII for a table that takes no other character.
            if (!storeText(*dbf, record, i, "Zo\xC3\xAB fuzz")) {
                storeText(*dbf, record, i, "Zoe fuzz");
            }
        } else if (field.type == table::FieldType::Memo) {
            memoStored[i] = storeText(*dbf, record, i, "a memo\r\nof two lines");
        }
    }
    const uint32_t before = dbf->recordCount();
    if (dbf->append(record) != before + 1 || dbf->recordCount() != before + 1) {
        violated("append did not add one record");
    }
    std::string back;
    dbf->readRecord(before + 1, back);
    if (back != record) violated("appended record reads back different");
    for (std::size_t i = 0; i < dbf->fields().size(); ++i) {
        if (memoStored[i] && dbf->fieldText(back, i) != "a memo\r\nof two lines") {
            violated("appended memo reads back different");
        }
    }

    // Drop the first record by a pack (when it is not the new one); the
    // others stay, in order.
    if (before > 0) {
        std::string first;
        dbf->readRecord(1, first);
        first[0] = '*';
        dbf->writeRecord(1, first);
    }
    uint32_t kept = 0;
    for (uint32_t recno = 1; recno <= dbf->recordCount(); ++recno) {
        dbf->readRecord(recno, back);
        kept += !dbf->isDeleted(back);
    }
    dbf->pack();
    dbf->sync();
    if (dbf->recordCount() != kept) violated("pack kept the wrong number of records");
    dbf.reset();
    auto reopened = table::Dbf::open(path);
    if (reopened->recordCount() != kept) violated("packed table reopens with another count");
    reopened->readRecord(kept, back);
    if (back != record) violated("the appended record did not survive the pack");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzinput::Scratch scratch;
    const auto [table, memo] = fuzzinput::split(data, size);
    const std::string path = scratch.write("t.dbf", table);
    if (memo.empty()) {
        scratch.remove("t.dbt");
    } else {
        scratch.write("t.dbt", memo);
    }
    bool sound = false;
    try {
        auto dbf = table::Dbf::open(path);
        (void)dbf->tolerated();
        sound = readAll(*dbf);
        if (const table::Dbt* memoFile = dbf->memoFile()) {
            try {
                memoFile->checkHeader();
            } catch (const table::TableError&) {
                sound = false;
            }
        }
    } catch (const table::TableError&) {
        return 0;
    }
    // A table that reads clean takes an append and a pack.
    if (sound) {
        try {
            writeTo(path);
        } catch (const table::TableError& error) {
            // Only what the file cannot take is refused: a full table or memo file.
            if (error.code() != table::ErrorCode::Write) violated(error.what());
        }
    }
    return 0;
}
