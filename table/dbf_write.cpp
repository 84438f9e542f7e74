#include "table/dbf.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "table/dbf_format.h"
#include "table/dbf_impl.h"
#include "table/table_error.h"
#include "table/text.h"

namespace table {

namespace f = format;

namespace {

void validateSpecs(std::vector<FieldSpec>& fieldSpecs, const std::string& path) {
    auto bad = [&](const std::string& what) {
        throw TableError(f::kSubsystem, ErrorCode::BadArgument, "Create error (" + what + ")",
                         path);
    };
    if (fieldSpecs.empty()) bad("no fields");
    if (fieldSpecs.size() > f::kMaxFields) bad("more than 128 fields");
    std::size_t recordLength = 1;
    for (std::size_t i = 0; i < fieldSpecs.size(); ++i) {
        FieldSpec& fieldSpec = fieldSpecs[i];
        fieldSpec.name = text::upper(fieldSpec.name);
        if (fieldSpec.name.empty() || fieldSpec.name.size() > f::kMaxFieldNameLength) {
            bad("field name \"" + fieldSpec.name + "\" must have 1 to 10 characters");
        }
        if (fieldSpec.name[0] < 'A' || fieldSpec.name[0] > 'Z') bad("field name " + fieldSpec.name);
        for (char c : fieldSpec.name) {
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
                bad("field name " + fieldSpec.name);
            }
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (fieldSpecs[j].name == fieldSpec.name) bad("field " + fieldSpec.name + " twice");
        }
        switch (fieldSpec.type) {
            case FieldType::Character:
                if (fieldSpec.width < 1 || fieldSpec.width > f::kMaxCharWidth) bad("width of " + fieldSpec.name);
                fieldSpec.decimals = 0;
                break;
            case FieldType::Numeric:
                if (fieldSpec.width < 1 || fieldSpec.width > f::kMaxNumericWidth ||
                    fieldSpec.decimals > f::kMaxNumericDecimals ||
                    (fieldSpec.decimals > 0 && fieldSpec.width < fieldSpec.decimals + 2)) {
                    bad("width of " + fieldSpec.name);
                }
                break;
            case FieldType::Date:
                fieldSpec.width = f::kDateWidth;
                fieldSpec.decimals = 0;
                break;
            case FieldType::Logical:
                fieldSpec.width = f::kLogicalWidth;
                fieldSpec.decimals = 0;
                break;
            case FieldType::Memo:
                fieldSpec.width = f::kMemoWidth;
                fieldSpec.decimals = 0;
                break;
            default:
                bad("type of " + fieldSpec.name);
        }
        recordLength += fieldSpec.width;
    }
    if (recordLength > f::kMaxRecordLengthWritten) bad("record longer than 4000 bytes");
}

std::string buildHeader(const std::vector<FieldSpec>& fieldSpecs, uint8_t version,
                        uint8_t codePageMark) {
    std::size_t headerLength = f::kHeaderSize + f::kDescriptorSize * fieldSpecs.size() + 1;
    std::size_t recordLength = 1;
    for (const FieldSpec& fieldSpec : fieldSpecs) recordLength += fieldSpec.width;
    std::string header(headerLength, '\0');
    auto* h = reinterpret_cast<unsigned char*>(header.data());
    h[f::kOffVersion] = version;
    setUpdateDate(h, Date::today());
    storeU32(h + f::kOffRecordCount, 0);
    storeU16(h + f::kOffHeaderLength, static_cast<uint16_t>(headerLength));
    storeU16(h + f::kOffRecordLength, static_cast<uint16_t>(recordLength));
    h[f::kOffCodePage] = codePageMark;
    for (std::size_t i = 0; i < fieldSpecs.size(); ++i) {
        unsigned char* desc = h + f::kHeaderSize + i * f::kDescriptorSize;
        std::memcpy(desc + f::kOffFieldName, fieldSpecs[i].name.data(), fieldSpecs[i].name.size());
        desc[f::kOffFieldType] = static_cast<unsigned char>(fieldSpecs[i].type);
        desc[f::kOffFieldWidth] = fieldSpecs[i].width;
        desc[f::kOffFieldDecimals] = fieldSpecs[i].decimals;
    }
    h[headerLength - 1] = f::kHeaderTerminator;
    return header;
}

[[noreturn]] void throwCreate(const std::string& path, const std::string& why, int osError) {
    throw TableError(f::kSubsystem, ErrorCode::Create, "Create error" + why, path, osError);
}

}  // namespace

void Dbf::create(const std::string& path, const std::vector<FieldSpec>& fields,
                 uint8_t codePageMark, const MemoFormat& memoFormat) {
    std::vector<FieldSpec> fieldSpecs = fields;
    validateSpecs(fieldSpecs, path);
    bool memo = false;
    for (const FieldSpec& fieldSpec : fieldSpecs) memo = memo || fieldSpec.type == FieldType::Memo;

    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) throwCreate(path, " (file exists)", EEXIST);

    // The finished table is linked under its name in one step; link() refuses
    // an existing name, so a table that appeared meanwhile is never replaced.
    TableFile file = TableFile::replacing(path, path + ".new");
    const uint8_t version = !memo                ? f::kVersionPlain
                            : memoFormat.dBase4 ? f::kVersionDBase4Memo
                                                : f::kVersionMemo;
    std::string bytes = buildHeader(fieldSpecs, version, codePageMark);
    bytes.push_back(static_cast<char>(f::kEndOfFile));
    file.writeAll(0, bytes);
    file.sync();
    // A memo file without its table is an orphan (a notes file removed
    // earlier): it is replaced.
    if (memo) Dbt::create(memoPath(path), memoFormat);
    file.nameAsNew(false);
    syncParentFolder(path);
}

void Dbf::copyStructure(const std::string& newPath,
                        const std::vector<FieldSpec>& moreFields) const {
    std::vector<FieldSpec> fieldSpecs;
    for (const Field& field : m_impl->fields) fieldSpecs.push_back(field);
    fieldSpecs.insert(fieldSpecs.end(), moreFields.begin(), moreFields.end());
    // A notes file made from a template in a DOS code page, or of dBase IV,
    // is written the same way, like the notes files the template's program
    // made.
    MemoFormat memoFormat;
    if (m_impl->dbt) {
        memoFormat = m_impl->dbt->format();
    } else if (m_impl->version == f::kVersionDBase4Memo) {
        memoFormat.dBase4 = true;
    }
    create(newPath, fieldSpecs, m_impl->codePage->mark(), memoFormat);
}

uint32_t Dbf::appendCopy(const Dbf& from, std::string_view record) {
    Impl& d = *m_impl;
    const Impl& source = *from.m_impl;
    std::string copy(record.substr(0, d.recordLength));
    for (std::size_t i = 0; i < d.fields.size() && i < source.fields.size(); ++i) {
        const Field& field = d.fields[i];
        if (field.type != FieldType::Memo || !d.dbt) continue;
        std::string memo;
        try {
            memo = source.storedMemo(record, source.fields[i]);
        } catch (const TableError&) {
            continue;  // damaged already: kept as it stands
        }
        std::string pointer(field.width, ' ');
        if (!memo.empty()) {
            char text[16];
            std::snprintf(text, sizeof text, "%*u", static_cast<int>(field.width),
                          d.dbt->append(memo));
            pointer = text;
        }
        copy.replace(field.offset, field.width, pointer);
    }
    return append(copy);
}

namespace {

// Closes a file on a thread of its own. The last close of a file that lost
// its name frees its pages, a fifth of a second for half a gigabyte, and
// nothing needs to wait for that.
void closeBeside(TableFile file) {
    if (!file.isOpen()) return;
    auto owned = std::make_shared<TableFile>(std::move(file));
    try {
        std::thread([owned] { owned->close(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: closed here, as the last owner goes.
    }
}

}  // namespace

struct PackedTable::State {
    Dbf::Impl* table = nullptr;
    TableFile file;  // the packed table, under its temporary name until the commit
    std::string header;
    std::vector<uint32_t> removed;
    std::future<void> synced;  // the sync of `file`, which must not outlive it
    bool committed = false;
    TableFile replaced;  // the table's old file, once the commit replaced it

    ~State() {
        if (synced.valid()) synced.wait();
        closeBeside(std::move(replaced));
    }
};

PackedTable::PackedTable() = default;
PackedTable::~PackedTable() = default;
PackedTable::PackedTable(PackedTable&& other) noexcept = default;
PackedTable& PackedTable::operator=(PackedTable&& other) noexcept = default;

const std::vector<uint32_t>& PackedTable::removed() const { return m_state->removed; }
bool PackedTable::committed() const { return m_state && m_state->committed; }

PackedTable Dbf::preparePack(const std::function<void(std::string_view record)>& eachKept,
                             uint32_t alsoRemove) {
    Impl& d = *m_impl;
    // The packed table points into the memo file as it is: its memos first.
    if (d.dbt) d.dbt->sync();
    PackedTable packed;
    packed.m_state = std::make_unique<PackedTable::State>();
    PackedTable::State& s = *packed.m_state;
    s.table = &d;
    s.file = TableFile::replacing(d.file.path(), d.file.path() + ".pack");
    const std::size_t length = d.recordLength;
    std::size_t perChunk = std::max<std::size_t>(1, kStreamBytes / length);
    std::vector<char> chunk(perChunk * length);
    uint64_t writeOffset = d.headerLength;
    // Kept records go out in runs straight from the chunk they were read
    // into: a removal drops a record or two, so most chunks are one write.
    auto writeRun = [&](std::size_t from, std::size_t to) {
        if (from == to) return;
        s.file.writeAll(writeOffset,
                        std::string_view(chunk.data() + from * length, (to - from) * length));
        writeOffset += (to - from) * length;
    };
    for (uint32_t first = 1; first <= d.count;) {
        std::size_t n = std::min<std::size_t>(perChunk, d.count - first + 1);
        d.file.readExact(d.recordOffset(first), chunk.data(), n * length);
        std::size_t runStart = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char* record = chunk.data() + i * length;
            if (record[0] == f::kDeletedFlag || first + i == alsoRemove) {
                writeRun(runStart, i);
                runStart = i + 1;
                s.removed.push_back(first + static_cast<uint32_t>(i));
            } else if (eachKept) {
                eachKept(std::string_view(record, length));
            }
        }
        writeRun(runStart, n);
        first += static_cast<uint32_t>(n);
    }
    s.file.writeAll(writeOffset, std::string(1, static_cast<char>(f::kEndOfFile)));
    s.header = d.header;
    auto* h = reinterpret_cast<unsigned char*>(s.header.data());
    setUpdateDate(h, Date::today());
    storeU32(h + f::kOffRecordCount, d.count - static_cast<uint32_t>(s.removed.size()));
    s.file.writeAll(0, s.header);
    // Synced on a thread of its own, so that what must follow the pack is
    // written beside the wait for the disk.
    s.synced = std::async(std::launch::async | std::launch::deferred,
                          [file = &s.file] { file->sync(); });
    return packed;
}

void PackedTable::commit() {
    State& s = *m_state;
    s.synced.get();
    // Locked before it takes the name, so no other open can slip in between.
    s.file.replaceTarget();
    s.committed = true;
    Dbf::Impl& d = *s.table;
    d.stamp = nextChangeStamp();
    s.replaced = std::exchange(d.file, std::move(s.file));
    d.header = std::move(s.header);
    d.count -= static_cast<uint32_t>(s.removed.size());
    d.countOnDisk = d.count;
    d.claimedCount = d.count;
    d.lastUpdate = Date::today();
    d.dateRefreshed = true;
    d.trailingBytes = false;
    // Packed, but should the disk not keep the rename, that is said, not
    // hidden.
    syncParentFolder(d.file.path());
}

std::vector<uint32_t> Dbf::pack(const std::function<void(std::string_view record)>& eachKept,
                                uint32_t alsoRemove) {
    PackedTable packed = preparePack(eachKept, alsoRemove);
    packed.commit();
    return packed.removed();
}

}  // namespace table
