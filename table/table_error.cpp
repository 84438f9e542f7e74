#include "table/table_error.h"

namespace table {

TableError::TableError(std::string subsystem, ErrorCode code, std::string description,
                       std::string operand, int osError)
    : std::runtime_error(format(subsystem, code, description, operand, osError)),
      m_subsystem(std::move(subsystem)),
      m_code(code),
      m_description(std::move(description)),
      m_operand(std::move(operand)),
      m_osError(osError),
      m_message(what()) {}

std::string TableError::format(const std::string& subsystem, ErrorCode code,
                               const std::string& description, const std::string& operand,
                               int osError) {
    std::string text = "Error " + subsystem + "/" + std::to_string(static_cast<int>(code)) +
                       "  " + description + ": " + operand;
    if (osError != 0) text += " (DOS Error " + std::to_string(osError) + ")";
    return text;
}

}  // namespace table
