#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace table {

// The few fault kinds the table layer reports. Numbers are what the error
// report prints after the subsystem name ("Error DBF/1001  Open error: ...").
enum class ErrorCode : int {
    Open = 1001,          // a file that cannot be opened (missing, no access)
    Create = 1002,        // a file that cannot be created
    Read = 1003,          // an OS read failure
    Write = 1004,         // an OS write failure (disk full, no access)
    Corrupt = 1010,       // a file whose bytes do not fit its own layout
    Lock = 1020,          // the file is held by another process
    Conflict = 1021,      // a row another desk changed or removed since it was read
    NoField = 1101,       // a field name the open table lacks
    NoAlias = 1102,       // an alias that is not the open table
    DataType = 1103,      // a value of the wrong type for a field
    NotInUse = 1104,      // an operation with no table open
    NoIndex = 1105,       // a search without a controlling index
    BadArgument = 1106,   // anything else a caller got wrong
};

// One typed error for every table and file fault. `message()` gives the
// run-time error line the error report shows:
//   "Error " subsystem "/" code "  " description ": " operand [" (DOS Error " n ")"]
class TableError : public std::runtime_error {
public:
    TableError(std::string subsystem, ErrorCode code, std::string description,
               std::string operand, int osError = 0);

    const std::string& subsystem() const { return m_subsystem; }
    ErrorCode code() const { return m_code; }
    const std::string& description() const { return m_description; }
    // The file name involved, or the operation when there is no file.
    const std::string& operand() const { return m_operand; }
    // errno as the OS reported it; 0 when the OS gave none.
    int osError() const { return m_osError; }
    const std::string& message() const { return m_message; }

    // Bytes below 0x20 and 0x7F in the description and the operand (a damaged
    // key, a file name) are shown as "\xNN", so the line stays one line and
    // nothing from a file reaches a terminal as a control sequence.
    static std::string format(const std::string& subsystem, ErrorCode code,
                              const std::string& description, const std::string& operand,
                              int osError);

private:
    std::string m_subsystem;
    ErrorCode m_code;
    std::string m_description;
    std::string m_operand;
    int m_osError;
    std::string m_message;
};

// `text` with every byte below 0x20 and 0x7F written as "\xNN"; every other
// byte (UTF-8 included) as it is.
std::string escapeControlBytes(std::string_view text);

}  // namespace table
