#pragma once

#include <optional>
#include <string>
#include <vector>

namespace interop {

// A python3 that imports every module named, or nullopt. Debian's packages
// land in the system interpreter, which may not be the first python3 on PATH.
std::optional<std::string> pythonWith(const std::vector<std::string>& modules);

// True when perl can load XBase::Index (Debian: libdbd-xbase-perl).
bool perlHasXBase();

void writeFile(const std::string& path, const std::string& text);

// A JSON string literal: quotes, backslashes and control characters escaped,
// UTF-8 passed through.
std::string jsonString(const std::string& s);

}  // namespace interop
