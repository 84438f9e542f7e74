#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// Program-wide variables. Each holds false (nullopt) until a procedure
// assigns it a text.
struct SharedVariables {
    std::optional<std::string> PATHCASH;
    std::optional<std::string> PATHCASH2;
    std::optional<std::string> PATHWRKHR;
    std::optional<std::string> FLNOTE;
    std::optional<std::string> STO_NAM;
    std::optional<std::string> STO_PH;
};

SharedVariables& shared();

// `text` without leading and trailing blanks; blanks inside stay.
inline std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace app
