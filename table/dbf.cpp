/*
 * Opens a dBase table, checks its header and field descriptors, and reads and writes its records
 * as raw bytes. Opening fills the Impl with the layout (header length, record length, field
 * offsets) that later reads and writes work from, along with a copy of the header. A change takes
 * a new stamp, writes record bytes, then patches the date, and the count where needed, in that
 * copy and writes just those bytes back. The count of whole records is kept apart from the count
 * on disk, so a file cut short can be read at once and gets its header corrected by the first
 * change.
 */
#include "table/dbf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "system/fresh_file.h"
#include "table/code_page.h"
#include "table/dbf_format.h"
#include "table/dbf_impl.h"
#include "table/dbt.h"
#include "table/table_error.h"
#include "table/table_file.h"
#include "table/text.h"

namespace table {

namespace f = format;

namespace {

// Unsigned, so that a byte of 0x80 or more compares and widens as 128 to 255 instead of turning
// negative where char is signed.
const unsigned char* bytesOf(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// One counter serves the whole process, which is what makes stamps differ between tables as well
// as between changes. The first stamp handed out is 1.
uint64_t nextChangeStamp() {
    static std::atomic<uint64_t> stamps{0};
    return ++stamps;
}

void setUpdateDate(unsigned char* header, const Date& date) {
    // The year is one byte counted from 1900: 2024 is stored as 124, and years outside 1900 to
    // 2155 are held at the nearest end instead of wrapping.
    header[f::kOffUpdateYear] = static_cast<unsigned char>(
        std::clamp(date.year - f::kYearBase, 0, 255));
    header[f::kOffUpdateMonth] = static_cast<unsigned char>(date.month);
    header[f::kOffUpdateDay] = static_cast<unsigned char>(date.day);
}

// Called after a record is overwritten in place, where the count stays the same. The date is
// written once and later calls return at once, so a run of overwrites costs one header write.
void Dbf::Impl::refreshDate() {
    if (dateRefreshed) return;
    if (countOnDisk != count) {
        writeCountAndDate(count);  // a table cut short gets its true count
        return;
    }
    Date today = Date::today();
    auto* bytes = reinterpret_cast<unsigned char*>(header.data());
    setUpdateDate(bytes, today);
    // Three bytes from offset 1: year, month and day. The count that follows them on disk is left
    // alone.
    file.writeAll(f::kOffUpdateYear, std::string_view(header.data() + f::kOffUpdateYear, 3));
    lastUpdate = today;
    dateRefreshed = true;
}

void Dbf::Impl::writeCountAndDate(uint32_t newCount) {
    Date today = Date::today();
    auto* bytes = reinterpret_cast<unsigned char*>(header.data());
    setUpdateDate(bytes, today);
    storeU32(bytes + f::kOffRecordCount, newCount);
    // Seven bytes from offset 1 take in the date (1 to 3) and the record count (4 to 7), so both
    // go out in one write. The counts below change only after it, so a write that throws leaves
    // them as they were.
    file.writeAll(f::kOffUpdateYear, std::string_view(header.data() + f::kOffUpdateYear, 7));
    lastUpdate = today;
    dateRefreshed = true;
    count = newCount;
    countOnDisk = newCount;
    claimedCount = newCount;
}

Dbf::Dbf() : m_impl(std::make_unique<Impl>()) {}
// Defined here because the header only declares Impl, and destroying the unique_ptr needs the
// complete type.
Dbf::~Dbf() = default;

std::vector<std::string> Dbf::leftoverNames(const std::string& path) {
    // For "a.dbf" the list is "a.dbf.pack", "a.dbf.new", "a.dbt.new", "a.dbf~import.dbf" and
    // "a.dbf~import.dbt".
    const std::string import = path + "~import.dbf";
    return {path + ".pack", path + ".new", memoPath(path) + ".new", import, memoPath(import)};
}

namespace {

// Each of them a run killed half way left: with the table locked, no pack,
// create or import of it is running. A name that another process holds
// locked all the same stays; a link is removed itself, never followed.
void sweepLeftovers(const std::string& path) {
    for (const std::string& name : Dbf::leftoverNames(path)) sys::removeLeftover(name);
}

}  // namespace

std::unique_ptr<Dbf> Dbf::open(const std::string& path, Access access) {
    std::unique_ptr<Dbf> dbf(new Dbf());
    Impl& d = *dbf->m_impl;
    d.file = access == Access::ReadOnly ? TableFile::openShared(path) : TableFile::openLocked(path);
    // Must follow the locking open above: the lock is what tells that no running pack or import
    // still owns these files.
    if (access == Access::ReadWrite) sweepLeftovers(path);
    uint64_t size = d.file.size();
    if (size < f::kHeaderSize) throwCorrupt(path, "header truncated");

    unsigned char head[f::kHeaderSize];
    d.file.readExact(0, head, sizeof head);
    d.version = head[f::kOffVersion];
    const bool dBase4Memo = checkVersion(path, d.version);
    d.headerLength = loadU16(head + f::kOffHeaderLength);
    d.recordLength = loadU16(head + f::kOffRecordLength);
    d.count = loadU32(head + f::kOffRecordCount);
    d.lastUpdate = Date{f::kYearBase + head[f::kOffUpdateYear], head[f::kOffUpdateMonth],
                        head[f::kOffUpdateDay]};
    d.codePage = &CodePage::forMark(head[f::kOffCodePage]);
    // At least 64 bytes: the fixed header and one descriptor.
    if (d.headerLength < f::kHeaderSize + f::kDescriptorSize) {
        throwCorrupt(path, "header length " + std::to_string(d.headerLength) + " too small");
    }
    // Besides refusing a damaged header, this keeps size - headerLength below from going under
    // zero.
    if (d.headerLength > size) throwCorrupt(path, "header length past the end of the file");

    d.header.resize(d.headerLength);
    d.file.readExact(0, d.header.data(), d.header.size());
    const unsigned char* h = bytesOf(d.header);

    // Byte 0 of a record is the deletion flag, so fields start at 1. Fields of widths 10 and 5 get
    // offsets 1 and 11, and offset ends at 16, the shortest record that holds them.
    uint32_t offset = 1;
    std::size_t pos = f::kHeaderSize;
    // Ends at the 0x0D mark or when no whole descriptor is left, so a missing mark is no error.
    // With two fields in a 97-byte header, pos stops at 96.
    for (; pos + f::kDescriptorSize <= d.headerLength && h[pos] != f::kHeaderTerminator;
         pos += f::kDescriptorSize) {
        const unsigned char* desc = h + pos;
        Field field;
        std::size_t nameLength = 0;
        while (nameLength < f::kFieldNameBytes && desc[nameLength] != 0) ++nameLength;
        field.name.assign(reinterpret_cast<const char*>(desc), nameLength);
        field.name = text::rtrim(field.name);
        field.width = desc[f::kOffFieldWidth];
        field.decimals = desc[f::kOffFieldDecimals];
        field.offset = offset;
        // Counted from 1 for the message: the descriptor at byte 64 is number 2.
        std::string where = "field descriptor " + std::to_string((pos - f::kHeaderSize) / 32 + 1);
        if (field.name.empty()) throwCorrupt(path, where + " has no name");
        char type = static_cast<char>(desc[f::kOffFieldType]);
        bool widthOk = false;
        switch (type) {
            case 'C':
                field.type = FieldType::Character;
                widthOk = field.width >= 1 && field.decimals == 0;
                break;
            case 'N':
            // F fields become Numeric here, so code working from Field cannot tell them from N.
            case f::kFloatType:
                field.type = FieldType::Numeric;
                widthOk = field.width >= 1 && field.decimals < field.width;
                break;
            case 'D':
                field.type = FieldType::Date;
                widthOk = field.width == f::kDateWidth;
                break;
            case 'L':
                field.type = FieldType::Logical;
                widthOk = field.width == f::kLogicalWidth;
                break;
            case 'M':
                field.type = FieldType::Memo;
                widthOk = field.width == f::kMemoWidth;
                break;
            default:
                throwCorrupt(path, where + " (" + field.name + ") has an unknown type");
        }
        if (!widthOk) throwCorrupt(path, where + " (" + field.name + ") has a bad width");
        offset += field.width;
        d.fields.push_back(std::move(field));
    }
    if (d.fields.empty()) throwCorrupt(path, "no field descriptors");
    // At least one field was found, so offset is 2 or more here and a record length that passes
    // cannot be zero. The division below relies on that.
    if (offset > d.recordLength) {
        throwCorrupt(path, "record length " + std::to_string(d.recordLength) +
                               " smaller than its fields");
    }
    auto note = [&](const std::string& what) { d.tolerated.push_back(what); };
    // All three start as the header's number. Only count is lowered for a file cut short, and
    // refreshDate() later sees the difference from countOnDisk.
    d.claimedCount = d.countOnDisk = d.count;
    // Widened before multiplying, since a 32-bit count times a 16-bit length can pass 32 bits.
    uint64_t dataEnd = d.headerLength + static_cast<uint64_t>(d.count) * d.recordLength;
    const bool cutShort = dataEnd > size;
    if (cutShort) {
        // Cut short by a crash of the program writing it: the whole records
        // there are the table, and the next change stores their count.
        d.count = static_cast<uint32_t>((size - d.headerLength) / d.recordLength);
        dataEnd = d.headerLength + static_cast<uint64_t>(d.count) * d.recordLength;
        note("the header counts " + std::to_string(d.claimedCount) +
             " records, but the file holds " + std::to_string(d.count) +
             (size > dataEnd + 1 ? " and " + std::to_string(size - dataEnd) +
                                   " bytes of a record cut short"
                             : std::string()));
    }
    // One byte past the records is taken as the end mark; more than that makes append() truncate
    // the file behind its new record.
    d.trailingBytes = size > dataEnd + 1;
    // pos can equal headerLength when descriptors fill the header, so the bound is tested before
    // h[pos] is read.
    if (pos >= d.headerLength || h[pos] != f::kHeaderTerminator) {
        note("the field descriptors have no end mark (0x0D)");
    } else if (d.headerLength > pos + 1) {
        note(std::to_string(d.headerLength - pos - 1) +
             " bytes between the field descriptors and the first record");
    }
    if (d.recordLength > offset) {
        note("record length " + std::to_string(d.recordLength) + " is longer than the fields (" +
             std::to_string(offset) + "): each record carries " +
             std::to_string(d.recordLength - offset) + " bytes of padding");
    }
    if (cutShort) {
        // What follows the last whole record was said above.
    } else if (d.trailingBytes) {
        note(std::to_string(size - dataEnd) +
             " bytes after the last record the header counts (an append cut short?)");
    } else if (size == dataEnd) {
        note("no end-of-file mark (0x1A) after the last record");
    }

    if (head[f::kOffIndexFlag] != 0) {
        note("header byte 28 says a production index (.mdx) belongs to the table; changes "
             "made here do not reach it");
    }
    // The M fields decide whether a memo file is opened, not the version byte, which only chooses
    // the memo layout.
    if (dbf->hasMemo()) {
        d.dbt = Dbt::open(matchName(memoPath(path)), dBase4Memo, access);
        if (d.dbt->hasBlocksPastNextFree()) {
            note("the memo file holds blocks after its next free block (a memo append cut "
                 "short?)");
        }
    }
    return dbf;
}

const std::string& Dbf::path() const { return m_impl->file.path(); }
uint8_t Dbf::version() const { return m_impl->version; }
Date Dbf::lastUpdate() const { return m_impl->lastUpdate; }
uint32_t Dbf::recordCount() const { return m_impl->count; }
uint32_t Dbf::claimedRecordCount() const { return m_impl->claimedCount; }
uint16_t Dbf::headerLength() const { return m_impl->headerLength; }
uint16_t Dbf::recordLength() const { return m_impl->recordLength; }
const std::vector<Field>& Dbf::fields() const { return m_impl->fields; }

// Open does not refuse repeated names; the first field of that name is the one found.
int Dbf::fieldIndex(std::string_view name) const {
    const auto& fields = m_impl->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (text::equalsIgnoreCase(fields[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

const Dbt* Dbf::memoFile() const { return m_impl->dbt.get(); }
const std::vector<std::string>& Dbf::tolerated() const { return m_impl->tolerated; }

bool Dbf::hasMemo() const {
    for (const Field& field : m_impl->fields) {
        if (field.type == FieldType::Memo) return true;
    }
    return false;
}

const CodePage& Dbf::codePage() const { return *m_impl->codePage; }
void Dbf::writeTextAs1252() {
    // Swaps only the code page used in memory; the mark in the header stays.
    m_impl->codePage = &CodePage::writtenAs1252(m_impl->codePage->mark());
}

bool Dbf::isDeleted(std::string_view record) const {
    // Only '*' marks a deletion; any other flag byte, or an empty buffer, counts as not deleted.
    return !record.empty() && record[0] == f::kDeletedFlag;
}

std::string Dbf::blankRecord() const { return std::string(m_impl->recordLength, ' '); }

void Dbf::readRecord(uint32_t recno, std::string& out) const {
    const Impl& d = *m_impl;
    if (recno < 1 || recno > d.count) {
        throw TableError(f::kSubsystem, ErrorCode::BadArgument,
                         "No record " + std::to_string(recno), d.file.path());
    }
    out.resize(d.recordLength);
    d.file.readExact(d.recordOffset(recno), out.data(), out.size());
}

void Dbf::readRecords(uint32_t first, uint32_t count, std::string& out) const {
    const Impl& d = *m_impl;
    // Compared by subtraction because first + count could wrap. With 10 records and first 8, at
    // most 10 - 8 + 1 = 3 may be read. A count of 0 passes and gives an empty buffer.
    if (first < 1 || first > d.count || count > d.count - first + 1) {
        throw TableError(f::kSubsystem, ErrorCode::BadArgument,
                         "No records " + std::to_string(first) + " to " +
                             std::to_string(uint64_t{first} + count - 1),
                         d.file.path());
    }
    out.resize(static_cast<std::size_t>(count) * d.recordLength);
    d.file.readExact(d.recordOffset(first), out.data(), out.size());
}

uint64_t Dbf::changeStamp() const { return m_impl->stamp; }

void Dbf::writeRecord(uint32_t recno, std::string_view bytes) {
    Impl& d = *m_impl;
    // The length must match exactly, as a longer buffer would run into the next record.
    if (recno < 1 || recno > d.count || bytes.size() != d.recordLength) {
        throw TableError(f::kSubsystem, ErrorCode::BadArgument,
                         "No record " + std::to_string(recno), d.file.path());
    }
    // A memo the record now points to reaches the disk before the record.
    if (d.dbt) d.dbt->sync();
    // Taken before the write, so that even a write failing half way leaves no old stamp vouching
    // for changed bytes.
    d.stamp = nextChangeStamp();
    d.file.writeAll(d.recordOffset(recno), bytes);
    d.refreshDate();
}

uint32_t Dbf::append(std::string_view bytes) {
    Impl& d = *m_impl;
    if (bytes.size() != d.recordLength) {
        throw TableError(f::kSubsystem, ErrorCode::BadArgument, "Record length", d.file.path());
    }
    // One more would wrap the 32-bit count to 0.
    if (d.count == UINT32_MAX) {
        throw TableError(f::kSubsystem, ErrorCode::Write, "Write error (table full)",
                         d.file.path());
    }
    d.stamp = nextChangeStamp();
    std::string buffer(bytes);
    buffer.push_back(static_cast<char>(f::kEndOfFile));
    // Placed right after the last whole record, over the old end mark or the remains of a record
    // cut short.
    uint64_t offset = d.recordOffset(d.count + 1);
    d.file.writeAll(offset, buffer);
    if (d.trailingBytes) {
        // Old bytes past the new end marker would read as garbage records.
        d.file.truncate(offset + buffer.size());
        d.trailingBytes = false;
    }
    // Only now does the header count the record.
    d.writeCountAndDate(d.count + 1);
    // Already raised by the call above, so this is the new record's number.
    return d.count;
}

namespace {
constexpr std::size_t kColumnChunkBytes = 256 << 10;
}  // namespace

// Deleted records are included, so the bytes for record n start at (n - 1) * width. An index out
// of range throws std::out_of_range from at(), not TableError.
std::vector<char> Dbf::readColumn(std::size_t index) const {
    const Impl& d = *m_impl;
    const Field& field = d.fields.at(index);
    // Filled by appending, never zero-filled first: fresh memory is the
    // larger part of reading a large column.
    std::vector<char> column;
    column.reserve(static_cast<std::size_t>(d.count) * field.width);
    adviseHugePages(column.data(), column.capacity());
    // A chunk that stays in the processor's cache while its keys are taken
    // out (a larger one is written out to memory and read back, measured
    // 15% slower over a 555 MB table), and no larger than the records: a
    // small table's start should not pay for a large buffer.
    std::size_t perChunk = std::clamp<std::size_t>(kColumnChunkBytes / d.recordLength, 1,
                                                   std::max<uint32_t>(d.count, 1));
    std::vector<char> chunk(perChunk * d.recordLength);
    for (uint32_t first = 1; first <= d.count;) {
        // The last chunk is usually shorter, and reading a full one would run past the records.
        std::size_t n = std::min<std::size_t>(perChunk, d.count - first + 1);
        d.file.readExact(d.recordOffset(first), chunk.data(), n * d.recordLength);
        for (std::size_t i = 0; i < n; ++i) {
            const char* key = chunk.data() + i * d.recordLength + field.offset;
            column.insert(column.end(), key, key + field.width);
        }
        first += static_cast<uint32_t>(n);
    }
    return column;
}

void Dbf::sync() {
    // Memos first: a record on the disk never points past what its memo
    // file holds there.
    if (m_impl->dbt) m_impl->dbt->sync();
    m_impl->file.sync();
}


}  // namespace table
