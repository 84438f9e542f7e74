#include "table/dbt.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <unistd.h>

#include "table/dbf_format.h"
#include "table/journal.h"
#include "table/table_error.h"
#include "table/table_file.h"

namespace table {

using format::kMemoBlockSize;

struct Dbt::Impl {
    TableFile file;
    uint32_t nextFree = 1;
};

Dbt::Dbt() : m_impl(std::make_unique<Impl>()) {}
Dbt::~Dbt() = default;

void Dbt::create(const std::string& path) {
    std::string header(kMemoBlockSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(header.data());
    storeU32(bytes + format::kOffMemoNextFree, 1);
    bytes[format::kOffMemoVersion] = format::kMemoVersion;
    const std::string temporary = path + ".new";
    TableFile file = TableFile::createFresh(temporary);
    try {
        file.writeAll(0, header);
        file.sync();
        file.renameTo(path);
    } catch (...) {
        file.close();
        ::unlink(temporary.c_str());
        throw;
    }
    // The table this memo file belongs to is made after it; a rollback of
    // the action that made them removes both.
    journal::namedNew(path);
}

std::unique_ptr<Dbt> Dbt::open(const std::string& path, Access access) {
    std::unique_ptr<Dbt> dbt(new Dbt());
    Impl& d = *dbt->m_impl;
    d.file = access == Access::ReadOnly ? TableFile::openShared(path) : TableFile::openLocked(path);
    unsigned char header[4];
    if (d.file.readSome(0, header, sizeof header) != sizeof header) {
        throwCorrupt(path, "memo file header truncated");
    }
    d.nextFree = loadU32(header);
    if (d.nextFree == 0) throwCorrupt(path, "memo file next free block is 0");
    return dbt;
}

const std::string& Dbt::path() const { return m_impl->file.path(); }
uint32_t Dbt::nextFree() const { return m_impl->nextFree; }

namespace {

uint64_t blocksIn(uint64_t fileSize) { return (fileSize + kMemoBlockSize - 1) / kMemoBlockSize; }

}  // namespace

void Dbt::checkHeader() const {
    const Impl& d = *m_impl;
    const uint64_t fileBlocks = blocksIn(d.file.size());
    if (d.nextFree > fileBlocks) {
        throwCorrupt(d.file.path(), "memo file next free block " + std::to_string(d.nextFree) +
                                        " lies past its end (" + std::to_string(fileBlocks) +
                                        " blocks)");
    }
}

bool Dbt::hasBlocksPastNextFree() const {
    return blocksIn(m_impl->file.size()) > m_impl->nextFree;
}

std::string Dbt::read(uint32_t block) const {
    const Impl& d = *m_impl;
    uint64_t fileSize = d.file.size();
    uint64_t start = static_cast<uint64_t>(block) * kMemoBlockSize;
    if (block == 0 || block >= d.nextFree || start >= fileSize) {
        throwCorrupt(d.file.path(), "memo block " + std::to_string(block) + " out of range");
    }
    // Scan blocks joined together: a terminator may straddle two blocks.
    std::string text;
    std::vector<char> chunk(8 * kMemoBlockSize);
    uint64_t offset = start;
    while (offset < fileSize) {
        // One byte past the bound is enough to see that a memo runs past it.
        const std::size_t wanted =
            std::min<std::size_t>(chunk.size(), format::kMaxMemoBytes + 1 - text.size());
        std::size_t n = d.file.readSome(offset, chunk.data(), wanted);
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) {
            if (static_cast<unsigned char>(chunk[i]) == format::kMemoTerminator) {
                text.append(chunk.data(), i);
                return text;
            }
        }
        text.append(chunk.data(), n);
        offset += n;
        if (text.size() > format::kMaxMemoBytes) {
            throwCorrupt(d.file.path(), "memo at block " + std::to_string(block) +
                                            " has no end mark within " +
                                            std::to_string(format::kMaxMemoBytes) + " bytes");
        }
    }
    return text;  // no terminator before the end of the file
}

uint32_t Dbt::append(std::string_view text) {
    Impl& d = *m_impl;
    if (text.find(static_cast<char>(format::kMemoTerminator)) != std::string_view::npos) {
        throw TableError(format::kSubsystem, ErrorCode::BadArgument,
                         "Memo text holds the end-of-memo byte 0x1A", d.file.path());
    }
    if (text.size() > format::kMaxMemoBytes) {
        throw TableError(format::kSubsystem, ErrorCode::BadArgument,
                         "Memo text longer than " + std::to_string(format::kMaxMemoBytes) +
                             " bytes",
                         d.file.path());
    }
    checkHeader();
    std::size_t used = text.size() + 2;
    std::size_t blocks = (used + kMemoBlockSize - 1) / kMemoBlockSize;
    std::string bytes(text);
    bytes.push_back(static_cast<char>(format::kMemoTerminator));
    bytes.push_back(static_cast<char>(format::kMemoTerminator));
    bytes.resize(blocks * kMemoBlockSize, '\0');
    // Never write over blocks that lie past a stale next-free value.
    uint64_t fileBlocks = blocksIn(d.file.size());
    uint64_t first = std::max<uint64_t>(d.nextFree, fileBlocks);
    if (first + blocks > UINT32_MAX) {
        throw TableError(format::kSubsystem, ErrorCode::Write, "Write error (memo file full)",
                         d.file.path());
    }
    uint32_t block = static_cast<uint32_t>(first);
    // Text first, then the header: a crash in between leaves dead blocks only.
    d.file.writeAll(static_cast<uint64_t>(block) * kMemoBlockSize, bytes);
    unsigned char next[4];
    storeU32(next, block + static_cast<uint32_t>(blocks));
    d.file.writeAll(format::kOffMemoNextFree,
                    std::string_view(reinterpret_cast<const char*>(next), sizeof next));
    d.nextFree = block + static_cast<uint32_t>(blocks);
    return block;
}

void Dbt::sync() { m_impl->file.sync(); }

}  // namespace table
