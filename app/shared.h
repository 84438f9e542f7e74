#pragma once

#include <optional>
#include <string>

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

}  // namespace app
