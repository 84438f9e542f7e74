#pragma once

#include <cstddef>
#include <cstdint>

// Named bytes of the dBase III table (.dbf) and memo (.dbt) files.
// FORMATS.md beside this file explains each one.
namespace table::format {

// Subsystem name in the table layer's error messages ("Error DBF/1001 ...").
inline constexpr const char* kSubsystem = "DBF";

// --- DBF -------------------------------------------------------------------
inline constexpr uint8_t kVersionPlain = 0x03;  // no memo file
inline constexpr uint8_t kVersionMemo = 0x83;   // memo file (.dbt) beside the table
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

// --- DBT -------------------------------------------------------------------
inline constexpr std::size_t kMemoBlockSize = 512;
inline constexpr std::size_t kOffMemoNextFree = 0;  // u32le
inline constexpr std::size_t kOffMemoVersion = 16;
inline constexpr uint8_t kMemoVersion = 0x03;
inline constexpr uint8_t kMemoTerminator = 0x1A;  // written twice after the text
// The longest memo text read or written. The program's memo boxes hold 64,000
// characters: at most 256,000 bytes of UTF-8 (four bytes a character; a line
// break stored as CR LF is two bytes for one character). Memo editors of the
// DOS era stopped at 64 KiB. A memo running on past this has lost its end mark.
inline constexpr std::size_t kMaxMemoBytes = 1 << 20;

}  // namespace table::format
