/*
 * Runs small shell scripts as child processes and checks what a caller sees of them: the working
 * folder, the arguments, the end, and the errno of a start that fails. writeFile lays each script
 * with its mode in a temporary folder, ChildProcess::start runs it and waitFor polls until it has
 * ended. The last two tests look up a program on PATH and tell Windows programs by their first
 * bytes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "system/process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const fs::path& path, const std::string& text, fs::perms perms) {
    {
        // The block closes the stream before the mode changes and before a caller runs the file:
        // Linux refuses to execute a file still open for writing (ETXTBSY).
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    fs::permissions(path, perms);
}

// Polls at most 500 times with 10 ms between, about 5 seconds. A failed ASSERT leaves only this
// helper, so the calling test goes on.
void waitFor(sys::ChildProcess& child) {
    for (int i = 0; i < 500 && !child.finished(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(child.finished());
}

TEST(ChildProcess, RunsTheFileInItsFolderWithArgumentsAsGiven) {
    fixtures::TempDir dir;
    const fs::path script = dir.path() / "tool.exe";
    writeFile(script, "#!/bin/sh\npwd > out.txt\nfor a in \"$@\"; do echo \"[$a]\" >> out.txt; done\n",
              fs::perms::owner_all);
    fs::create_directory(dir.path() / "work");
    auto child = sys::ChildProcess::start(
        {script.string(), "a b", "$(touch pwned)", "; touch pwned", "`touch pwned`"},
        (dir.path() / "work").string());
    ASSERT_TRUE(child.started()) << std::strerror(child.startError());
    waitFor(child);
    // pwd comes first, then one bracketed line for each argument; a shell in between would have
    // split "a b" or run the touch commands.
    EXPECT_EQ(readFile(dir.path() / "work/out.txt"),
              (dir.path() / "work").string() +
                  "\n[a b]\n[$(touch pwned)]\n[; touch pwned]\n[`touch pwned`]\n");
    EXPECT_FALSE(fs::exists(dir.path() / "work/pwned"));
}

TEST(ChildProcess, FinishedOnlyWhenTheProgramHasEnded) {
    fixtures::TempDir dir;
    const fs::path script = dir.path() / "slow";
    writeFile(script, "#!/bin/sh\nsleep 0.3\n", fs::perms::owner_all);
    auto child = sys::ChildProcess::start({script.string()}, dir.path().string());
    ASSERT_TRUE(child.started());
    EXPECT_FALSE(child.finished());
    waitFor(child);
    EXPECT_TRUE(child.finished());
}

TEST(ChildProcess, AStartThatFailsSaysWhy) {
    fixtures::TempDir dir;
    writeFile(dir.path() / "plain", "#!/bin/sh\ntrue\n", fs::perms::owner_read);
    writeFile(dir.path() / "noline", "echo hi\n", fs::perms::owner_all);
    fs::create_directory(dir.path() / "folder");
    // "noline" may be executed but has no #! line, so it gives ENOEXEC. With a missing working
    // folder the same file gives ENOENT, which shows that the folder is entered before the file is
    // executed.
    const struct {
        const char* file;
        std::string workingDir;
        int error;
    } cases[] = {
        {"missing", dir.path().string(), ENOENT},
        {"plain", dir.path().string(), EACCES},
        {"noline", dir.path().string(), ENOEXEC},
        {"folder", dir.path().string(), EACCES},
        {"noline", (dir.path() / "gone").string(), ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto child = sys::ChildProcess::start({(dir.path() / c.file).string()}, c.workingDir);
        EXPECT_FALSE(child.started());
        EXPECT_EQ(child.startError(), c.error) << std::strerror(child.startError());
        // A failed start counts as finished, so a loop like the one in waitFor ends at once.
        EXPECT_TRUE(child.finished());
    }
}

TEST(FindOnPath, FirstExecutableFileOfThatName) {
    fixtures::TempDir dir;
    for (const char* folder : {"a", "b", "c"}) fs::create_directory(dir.path() / folder);
    writeFile(dir.path() / "a/wine", "not executable", fs::perms::owner_read);
    fs::create_directory(dir.path() / "b/wine");
    writeFile(dir.path() / "c/wine", "#!/bin/sh\n", fs::perms::owner_all);
    const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The lookup has to pass a file without execute permission in a, an empty element and a folder
    // named wine in b before it reaches c.
    const std::string path = (dir.path() / "a").string() + "::" + (dir.path() / "b").string() +
                             ":" + (dir.path() / "c").string();
    ::setenv("PATH", path.c_str(), 1);
    const auto found = sys::findOnPath("wine");
    const auto missing = sys::findOnPath("nothing-by-this-name");
    const auto withSlash = sys::findOnPath("c/wine");
    ::setenv("PATH", old.c_str(), 1);
    // PATH is back in place before the first ASSERT, which could otherwise leave the test with it
    // changed.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (dir.path() / "c/wine").string());
    EXPECT_FALSE(missing.has_value());
    EXPECT_FALSE(withSlash.has_value());
}

TEST(IsWindowsProgram, LooksAtTheFirstTwoBytes) {
    fixtures::TempDir dir;
    const struct {
        const char* contents;
        bool windows;
    } cases[] = {{"MZ\x90", true}, {"MZ", true}, {"M", false}, {"mz", false},
                 {"#!/bin/sh\n", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        writeFile(dir.path() / "f", c.contents, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(sys::isWindowsProgram((dir.path() / "f").string()), c.windows);
    }
    EXPECT_FALSE(sys::isWindowsProgram((dir.path() / "missing").string()));
}

}  // namespace
