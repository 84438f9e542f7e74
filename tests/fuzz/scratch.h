#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fuzzinput {

// A private folder for the files one input is turned into, made once per
// process and removed at its end. In memory (/dev/shm) where there is one: the
// writes sync their files, and a disk would make each input cost milliseconds.
class Scratch {
public:
    Scratch() {
        std::error_code error;
        const std::filesystem::path memory = "/dev/shm";
        const std::filesystem::path base = std::filesystem::is_directory(memory, error) &&
                                                   ::access(memory.c_str(), W_OK) == 0
                                               ? memory
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "orrindel-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string file(const std::string& name) const { return (m_dir / name).string(); }

    // Writes `bytes` as `name`, replacing what was there.
    std::string write(const std::string& name, std::string_view bytes) const {
        const std::string path = file(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    void remove(const std::string& name) const {
        std::error_code ignored;
        std::filesystem::remove(file(name), ignored);
    }

private:
    std::filesystem::path m_dir;
};

// A broken promise of the code under test: stops the run where the fuzzer or
// the test sees it.
[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "fuzz oracle violated: %s\n", what);
    std::abort();
}

}  // namespace fuzzinput
