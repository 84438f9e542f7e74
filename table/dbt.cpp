#include "table/dbt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "table/dbf_format.h"
#include "table/table_error.h"
#include "table/table_file.h"

namespace table {

namespace f = format;

struct Dbt::Impl {
    TableFile file;
    MemoFormat format;
    uint32_t nextFree = 1;

    uint64_t blocksIn(uint64_t fileSize) const {
        return (fileSize + format.blockSize - 1) / format.blockSize;
    }
    // The first block after the header: the header takes 512 bytes, or one
    // block when blocks are larger.
    uint32_t firstBlock() const {
        return static_cast<uint32_t>((f::kMemoHeaderBytes + format.blockSize - 1) /
                                     format.blockSize);
    }
    std::string readByLength(uint32_t block, uint64_t start, uint64_t fileSize) const;
    std::string readToEndMark(uint32_t block, uint64_t start, uint64_t fileSize) const;
};

Dbt::Dbt() : m_impl(std::make_unique<Impl>()) {}
Dbt::~Dbt() = default;

namespace {

// The name a dBase IV memo file gives its table: the file's base name
// without its extension, at most 8 bytes.
std::string tableNameOf(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.find_last_of('.'));
    return name.substr(0, 8);
}

}  // namespace

void Dbt::create(const std::string& path, const MemoFormat& format) {
    if (format.dBase4 &&
        (format.blockSize < f::kMinMemoBlockSize || format.blockSize > f::kMaxMemoBlockSize)) {
        throw TableError(f::kSubsystem, ErrorCode::BadArgument,
                         "Create error (memo block size " + std::to_string(format.blockSize) + ")",
                         path);
    }
    const std::size_t blockSize = format.dBase4 ? format.blockSize : f::kMemoBlockSize;
    const std::size_t headerBlocks = (f::kMemoHeaderBytes + blockSize - 1) / blockSize;
    std::string header(headerBlocks * blockSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(header.data());
    storeU32(bytes + f::kOffMemoNextFree, static_cast<uint32_t>(headerBlocks));
    if (format.dBase4) {
        const std::string name = tableNameOf(path);
        std::memcpy(bytes + f::kOffMemoTableName, name.data(), name.size());
        storeU16(bytes + f::kOffMemoBlockSize, format.blockSize);
    } else {
        bytes[f::kOffMemoVersion] = f::kMemoVersion;
    }
    TableFile file = TableFile::replacing(path, path + ".new");
    file.writeAll(0, header);
    file.sync();
    // The table this memo file belongs to is made after it, and syncs the
    // folder for both; a rollback of the action that made them removes both.
    file.nameAsNew(true);
}

std::unique_ptr<Dbt> Dbt::open(const std::string& path, bool dBase4Table, Access access) {
    std::unique_ptr<Dbt> dbt(new Dbt());
    Impl& d = *dbt->m_impl;
    d.file = access == Access::ReadOnly ? TableFile::openShared(path) : TableFile::openLocked(path);
    unsigned char header[f::kOffMemoBlockSize + 2] = {};
    const std::size_t got = d.file.readSome(0, header, sizeof header);
    if (got < 4) throwCorrupt(path, "memo file header truncated");
    d.nextFree = loadU32(header);
    const bool markedDBase3 =
        got > f::kOffMemoVersion && header[f::kOffMemoVersion] == f::kMemoVersion;
    if (dBase4Table && !markedDBase3) {
        if (got < sizeof header) throwCorrupt(path, "memo file header truncated");
        uint16_t blockSize = loadU16(header + f::kOffMemoBlockSize);
        // Other readers take a block size of 0 for 512, as dBase III has it.
        if (blockSize == 0) blockSize = f::kMemoBlockSize;
        if (blockSize < f::kMinMemoBlockSize || blockSize > f::kMaxMemoBlockSize) {
            throwCorrupt(path, "memo block size " + std::to_string(blockSize));
        }
        d.format = MemoFormat{true, blockSize};
    }
    if (d.nextFree == 0) throwCorrupt(path, "memo file next free block is 0");
    return dbt;
}

const std::string& Dbt::path() const { return m_impl->file.path(); }
const MemoFormat& Dbt::format() const { return m_impl->format; }
uint32_t Dbt::nextFree() const { return m_impl->nextFree; }

void Dbt::checkHeader() const {
    const Impl& d = *m_impl;
    const uint64_t fileBlocks = d.blocksIn(d.file.size());
    if (d.nextFree > fileBlocks) {
        throwCorrupt(d.file.path(), "memo file next free block " + std::to_string(d.nextFree) +
                                        " lies past its end (" + std::to_string(fileBlocks) +
                                        " blocks)");
    }
}

bool Dbt::hasBlocksPastNextFree() const {
    return !m_impl->format.dBase4 && m_impl->blocksIn(m_impl->file.size()) > m_impl->nextFree;
}

std::string Dbt::read(uint32_t block) const {
    const Impl& d = *m_impl;
    const uint64_t fileSize = d.file.size();
    const uint64_t start = static_cast<uint64_t>(block) * d.format.blockSize;
    // A dBase IV file's next free block may head its list of free blocks
    // rather than mark the end of what was written.
    const bool pastNextFree = !d.format.dBase4 && block >= d.nextFree;
    if (block < d.firstBlock() || pastNextFree || start >= fileSize) {
        throwCorrupt(d.file.path(), "memo block " + std::to_string(block) + " out of range");
    }
    char mark[f::kMemoBlockHeaderSize];
    const std::size_t n = d.file.readSome(start, mark, sizeof mark);
    if (n == sizeof mark && std::string_view(mark, 4) == f::kMemoBlockMark) {
        return d.readByLength(block, start, fileSize);
    }
    return d.readToEndMark(block, start, fileSize);
}

std::string Dbt::Impl::readByLength(uint32_t block, uint64_t start, uint64_t fileSize) const {
    unsigned char header[f::kMemoBlockHeaderSize];
    file.readExact(start, header, sizeof header);
    const uint32_t length = loadU32(header + f::kOffMemoBlockLength);
    const std::string where = "memo at block " + std::to_string(block);
    if (length < f::kMemoBlockHeaderSize) {
        throwCorrupt(file.path(), where + " has a length of " + std::to_string(length));
    }
    const uint64_t textLength = length - f::kMemoBlockHeaderSize;
    if (textLength > f::kMaxMemoBytes) {
        throwCorrupt(file.path(), where + " is longer than " +
                                      std::to_string(f::kMaxMemoBytes) + " bytes");
    }
    if (start + length > fileSize) {
        throwCorrupt(file.path(), where + " runs past the end of the file");
    }
    std::string text(textLength, '\0');
    file.readExact(start + f::kMemoBlockHeaderSize, text.data(), text.size());
    // Writers that count their end marks in the length.
    while (!text.empty() && static_cast<unsigned char>(text.back()) == f::kMemoTerminator) {
        text.pop_back();
    }
    return text;
}

std::string Dbt::Impl::readToEndMark(uint32_t block, uint64_t start, uint64_t fileSize) const {
    // Scan blocks joined together: a terminator may straddle two blocks.
    std::string text;
    std::vector<char> chunk(8 * f::kMemoBlockSize);
    uint64_t offset = start;
    while (offset < fileSize) {
        // One byte past the bound is enough to see that a memo runs past it.
        const std::size_t wanted =
            std::min<std::size_t>(chunk.size(), f::kMaxMemoBytes + 1 - text.size());
        std::size_t n = file.readSome(offset, chunk.data(), wanted);
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) {
            if (static_cast<unsigned char>(chunk[i]) == f::kMemoTerminator) {
                text.append(chunk.data(), i);
                return text;
            }
        }
        text.append(chunk.data(), n);
        offset += n;
        if (text.size() > f::kMaxMemoBytes) {
            throwCorrupt(file.path(), "memo at block " + std::to_string(block) +
                                          " has no end mark within " +
                                          std::to_string(f::kMaxMemoBytes) + " bytes");
        }
    }
    return text;  // no terminator before the end of the file
}

uint32_t Dbt::append(std::string_view text) {
    Impl& d = *m_impl;
    if (text.find(static_cast<char>(f::kMemoTerminator)) != std::string_view::npos) {
        throw TableError(f::kSubsystem, ErrorCode::BadArgument,
                         "Memo text holds the end-of-memo byte 0x1A", d.file.path());
    }
    if (text.size() > f::kMaxMemoBytes) {
        throw TableError(f::kSubsystem, ErrorCode::BadArgument,
                         "Memo text longer than " + std::to_string(f::kMaxMemoBytes) + " bytes",
                         d.file.path());
    }
    checkHeader();
    std::string bytes;
    if (d.format.dBase4) {
        // The length counts the block header and the text; the end marks
        // after it are for readers that scan for them.
        unsigned char length[4];
        storeU32(length, static_cast<uint32_t>(text.size() + f::kMemoBlockHeaderSize));
        bytes.append(f::kMemoBlockMark);
        bytes.append(reinterpret_cast<const char*>(length), sizeof length);
    }
    bytes.append(text);
    bytes.append(2, static_cast<char>(f::kMemoTerminator));
    const std::size_t blockSize = d.format.blockSize;
    const std::size_t blocks = (bytes.size() + blockSize - 1) / blockSize;
    bytes.resize(blocks * blockSize, '\0');
    // Never write over blocks that lie past a stale next-free value. In a
    // dBase IV file that value may head a list of free blocks; the memo goes
    // at the end all the same, and the new value, the end, lets the list go:
    // its blocks stay dead space, and no other program takes this memo's
    // blocks for free ones.
    const uint64_t fileBlocks = d.blocksIn(d.file.size());
    const uint64_t first = std::max<uint64_t>({d.nextFree, fileBlocks, d.firstBlock()});
    if (first + blocks > UINT32_MAX) {
        throw TableError(f::kSubsystem, ErrorCode::Write, "Write error (memo file full)",
                         d.file.path());
    }
    const auto block = static_cast<uint32_t>(first);
    // Text first, then the header: a crash in between leaves dead blocks only.
    d.file.writeAll(static_cast<uint64_t>(block) * blockSize, bytes);
    unsigned char next[4];
    storeU32(next, block + static_cast<uint32_t>(blocks));
    d.file.writeAll(f::kOffMemoNextFree,
                    std::string_view(reinterpret_cast<const char*>(next), sizeof next));
    d.nextFree = block + static_cast<uint32_t>(blocks);
    return block;
}

void Dbt::sync() { m_impl->file.sync(); }

}  // namespace table
