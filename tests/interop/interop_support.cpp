/*
 * Probes for the interpreters and modules that interop tests depend on by running one-line
 * scripts, and prepares files and JSON text for them.
 */
#include "tests/interop/interop_support.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "tests/tools/run_process.h"

namespace interop {

std::optional<std::string> pythonWith(const std::vector<std::string>& modules) {
    std::string imports = "import sys";
    for (const std::string& m : modules) imports += "; import " + m;
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        // A failed import makes python exit non-zero, so the next candidate gets its turn.
        if (tooltest::runProcess({candidate, "-c", imports}).exitCode == 0) return candidate;
    }
    return std::nullopt;
}

bool perlHasXBase() {
    return tooltest::runProcess({"perl", "-MXBase::Index", "-e", "1"}).exitCode == 0;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // A failed open is caught here too, as it leaves the stream failed.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Where char is signed, UTF-8 bytes would be negative and pass the control-character test
        // below.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace interop
