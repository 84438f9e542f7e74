#pragma once

// Internal to the table sources: the state behind table::Dbf, shared by
// dbf.cpp (open and record access), dbf_value.cpp (field values) and
// dbf_write.cpp (create and pack).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/code_page.h"
#include "table/dbf.h"
#include "table/dbt.h"
#include "table/table_file.h"

namespace table {

// Records moved per read and write when a whole table is streamed (a pack).
// Small enough to stay in the processor's cache between the read, the look
// at each record and the write. And the page cache takes a write in folios
// as large as the write: a 4 MiB write asks for blocks of memory that large,
// which a virtual machine that hands its free memory back to its host gets
// again only page by page from the host, measured five times slower over a
// 555 MB table than writes of this size; smaller folios come from memory
// freed and reused since.
inline constexpr std::size_t kStreamBytes = 256 << 10;

// A stamp no Dbf of this process had before (Dbf::changeStamp()).
uint64_t nextChangeStamp();

struct Dbf::Impl {
    TableFile file;
    std::string header;  // the header bytes as read, headerLength long
    uint8_t version = 0;
    Date lastUpdate;
    uint32_t count = 0;  // the whole records the file holds
    // The record count as the header said it at the open, and as it says it
    // now; more than `count` in a table cut short, until a change writes it.
    uint32_t claimedCount = 0;
    uint32_t countOnDisk = 0;
    uint16_t headerLength = 0;
    uint16_t recordLength = 0;
    std::vector<Field> fields;
    std::unique_ptr<Dbt> dbt;
    const CodePage* codePage = nullptr;
    bool dateRefreshed = false;
    bool trailingBytes = false;  // bytes after the last record beyond one 0x1A
    std::vector<std::string> tolerated;
    uint64_t stamp = nextChangeStamp();

    uint64_t recordOffset(uint32_t recno) const {
        return headerLength + static_cast<uint64_t>(recno - 1) * recordLength;
    }
    void refreshDate();
    // The stored (unconverted) text of memo field `field` of `record`.
    std::string storedMemo(std::string_view record, const Field& field) const;
    // `text` as C or M field `field` of `record` would store it.
    CodePage::Encoded encodeText(std::string_view record, const Field& field,
                                 std::string_view text) const;
    // The same, refusing a character the code page lacks: TableError(BadArgument).
    std::string encodeOrRefuse(std::string_view record, const Field& field,
                               std::string_view text) const;
    void writeCountAndDate(uint32_t newCount);
};

// Checks a table's version byte (dbf_dialect.cpp): true for a dBase IV table
// with its own memo layout (0x8B), false for dBase III and IV tables of the
// dBase III layout (0x03, 0x83). Tables of other dialects (FoxPro, dBase 7,
// dBase IV SQL) are TableError(Open) saying what they are; any other byte is
// TableError(Corrupt).
bool checkVersion(const std::string& path, uint8_t version);

// Stores `date` into the header's three update-date bytes.
void setUpdateDate(unsigned char* header, const Date& date);

}  // namespace table
