#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Named bytes of the dBase III table (.dbf) and memo (.dbt) files.
// FORMATS.md beside this file explains each one.
namespace table::format {

// Subsystem name in the table layer's error messages ("Error DBF/1001 ...").
inline constexpr const char* kSubsystem = "DBF";

// --- DBF -------------------------------------------------------------------
inline constexpr uint8_t kVersionPlain = 0x03;  // no memo file
inline constexpr uint8_t kVersionMemo = 0x83;   // memo file (.dbt) beside the table
inline constexpr uint8_t kVersionDBase4Memo = 0x8B;  // dBase IV memo file beside the table
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr uint8_t kHeaderTerminator = 0x0D;
inline constexpr uint8_t kEndOfFile = 0x1A;
inline constexpr char kActiveFlag = ' ';
inline constexpr char kDeletedFlag = '*';

// Header offsets.
inline constexpr std::size_t kOffVersion = 0;
inline constexpr std::size_t kOffUpdateYear = 1;  // year - 1900
inline constexpr std::size_t kOffUpdateMonth = 2;
inline constexpr std::size_t kOffUpdateDay = 3;
inline constexpr std::size_t kOffRecordCount = 4;   // u32le
inline constexpr std::size_t kOffHeaderLength = 8;  // u16le
inline constexpr std::size_t kOffRecordLength = 10; // u16le
inline constexpr std::size_t kOffIndexFlag = 28;    // dBase IV: a production index (.mdx)
inline constexpr std::size_t kOffCodePage = 29;     // code-page mark; 0 = UTF-8 here
inline constexpr int kYearBase = 1900;

// Field descriptor offsets.
inline constexpr std::size_t kOffFieldName = 0;
inline constexpr std::size_t kFieldNameBytes = 11;  // NUL-padded
inline constexpr std::size_t kMaxFieldNameLength = 10;
inline constexpr std::size_t kOffFieldType = 11;
inline constexpr std::size_t kOffFieldWidth = 16;
inline constexpr std::size_t kOffFieldDecimals = 17;

// Limits.
inline constexpr std::size_t kMaxFields = 128;
inline constexpr std::size_t kMaxRecordLengthWritten = 4000;
inline constexpr uint8_t kMaxCharWidth = 254;
inline constexpr uint8_t kMaxNumericWidth = 19;
inline constexpr uint8_t kMaxNumericDecimals = 15;
inline constexpr uint8_t kDateWidth = 8;
inline constexpr uint8_t kLogicalWidth = 1;
inline constexpr uint8_t kMemoWidth = 10;
inline constexpr char kFloatType = 'F';  // dBase IV: stored exactly as N

// --- DBT -------------------------------------------------------------------
inline constexpr std::size_t kMemoBlockSize = 512;
inline constexpr std::size_t kOffMemoNextFree = 0;  // u32le
inline constexpr std::size_t kOffMemoVersion = 16;
inline constexpr uint8_t kMemoVersion = 0x03;
inline constexpr uint8_t kMemoTerminator = 0x1A;  // written twice after the text
// dBase IV memo files: the block size at offset 20, and each memo led by a
// block header: FF FF, the offset of the text in the block (8), then the
// length (u32le) of header and text together.
inline constexpr std::size_t kOffMemoBlockSize = 20;  // u16le
inline constexpr std::size_t kOffMemoTableName = 8;   // 8 bytes, NUL-padded
inline constexpr std::size_t kMemoHeaderBytes = 512;  // the header's size for small blocks
inline constexpr std::string_view kMemoBlockMark{"\xFF\xFF\x08\x00", 4};
inline constexpr std::size_t kMemoBlockHeaderSize = 8;
inline constexpr std::size_t kOffMemoBlockLength = 4;  // u32le
inline constexpr uint16_t kMinMemoBlockSize = 16;
inline constexpr uint16_t kMaxMemoBlockSize = 32768;
// Soft line breaks that DOS memo editors put where they wrapped a line.
inline constexpr std::string_view kSoftLineBreak{"\x8D\x0A", 2};
// The longest memo text read or written. The program's memo boxes hold 64,000
// characters: at most 256,000 bytes of UTF-8 (four bytes a character; a line
// break stored as CR LF is two bytes for one character). Memo editors of the
// DOS era stopped at 64 KiB. A memo running on past this has lost its end mark.
inline constexpr std::size_t kMaxMemoBytes = 1 << 20;

}  // namespace table::format
