#pragma once

// Byte layout of an NTX index file (see FORMATS.md, NTX). Every magic number
// of the format is named here once.

#include <cstddef>
#include <cstdint>

namespace table::ntx_format {

// The file is a sequence of pages; every page pointer is a byte offset.
constexpr uint32_t kPageSize = 1024;

// Header page (page 0).
constexpr size_t kTypeOffset = 0;         // u16le type word
constexpr size_t kVersionOffset = 2;      // u16le update counter
constexpr size_t kRootOffset = 4;         // u32le root page offset, never 0
constexpr size_t kFreeOffset = 8;         // u32le first free page offset, 0 = none
constexpr size_t kItemSizeOffset = 12;    // u16le key size + 8
constexpr size_t kKeySizeOffset = 14;     // u16le
constexpr size_t kDecimalsOffset = 16;    // u16le, 0 for a character key
constexpr size_t kMaxItemsOffset = 18;    // u16le
constexpr size_t kHalfOffset = 20;        // u16le max items / 2
constexpr size_t kExpressionOffset = 22;  // NUL-terminated ASCII
constexpr size_t kExpressionSize = 256;
constexpr size_t kUniqueOffset = 278;  // u8, 0 = one entry per record
// The bytes written by the in-place header update after each change
// (type, counter, root, free list).
constexpr size_t kMutableHeaderSize = 12;

// The type word we write; older writers used 3, which reads the same way.
constexpr uint16_t kTypeWord = 0x0006;
constexpr uint16_t kOldTypeWord = 0x0003;
// Set in the type word while a change is under way: from before the first
// page (or the table record the index follows) is written until everything
// is on the disk again. Found at open, it means a change was cut short and
// the tree, or the table it indexes, cannot be trusted. Other readers know
// only 3 and 6 (one also 7, 0x26 and 0x27), so they refuse such a file too
// rather than answer from it.
constexpr uint16_t kChangingFlag = 0x8000;

// The widest character field. Two items of this size still fit a page (and
// so would up to 330-byte keys; no field is that wide).
constexpr uint16_t kMaxKeySize = 254;
constexpr size_t kMaxExpressionLength = kExpressionSize - 1;

// Tree page: count, offset table of max + 1 entries, max + 1 item slots.
constexpr size_t kCountOffset = 0;        // u16le items in the page
constexpr size_t kOffsetTableOffset = 2;  // u16le per logical item
// Item: child page offset, record number, key bytes.
constexpr size_t kItemChildOffset = 0;  // u32le, 0 in a leaf
constexpr size_t kItemRecnoOffset = 4;  // u32le, 0 in the right-most pointer item
constexpr size_t kItemKeyOffset = 8;
constexpr size_t kItemOverhead = 8;

// A free page keeps the offset of the next free page in its first bytes.
constexpr size_t kFreeNextOffset = 0;

// Guards against damaged files: no real tree comes close to this depth
// (even two items per page reach 2^63 entries first).
constexpr size_t kMaxDepth = 64;

constexpr uint16_t itemSizeFor(uint16_t keySize) {
    return static_cast<uint16_t>(keySize + kItemOverhead);
}

// The largest item count whose count word, offset table and slots fit one
// page, rounded down to an even number so a full page splits into exact
// halves. `usable` is 1022 in the classic formula; another published writer
// uses 1020.
constexpr uint16_t maxItemsFor(uint16_t keySize, uint32_t usable = kPageSize - 2) {
    uint32_t items = usable / (keySize + 10u);
    items = items > 0 ? items - 1 : 0;
    if (items % 2 != 0) --items;
    return static_cast<uint16_t>(items);
}

// Where slot j starts in a page written by us (slots in logical order).
constexpr size_t slotOffset(uint16_t maxItems, uint16_t itemSize, size_t j) {
    return kOffsetTableOffset + 2u * (maxItems + 1u) + j * itemSize;
}

static_assert(maxItemsFor(8) == 54);
static_assert(maxItemsFor(10) == 50);
static_assert(maxItemsFor(20) == 32);
static_assert(maxItemsFor(40) == 18);
static_assert(maxItemsFor(60) == 12);
static_assert(maxItemsFor(100) == 8);
static_assert(maxItemsFor(250) == 2);
static_assert(maxItemsFor(kMaxKeySize) == 2);
static_assert(slotOffset(18, 48, 0) == 40);

}  // namespace table::ntx_format
