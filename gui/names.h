#pragma once

#include <string>
#include <string_view>

namespace gui {

// Forms, controls, properties, methods and procedures are matched without regard to case.
inline std::string nameKey(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

}  // namespace gui
