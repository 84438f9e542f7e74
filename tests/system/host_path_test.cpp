/*
 * Tables of inputs and expected texts pin down how Windows folder texts become host paths and how
 * a file name is joined to a folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "system/data_dir.h"

namespace {

TEST(HostPath, WindowsFolderTextsOnThisHost) {
    const char* old = std::getenv("ORRINDEL_DRIVE_C");
    // Copied before setenv, which may invalidate the pointer getenv returned; nullopt remembers
    // that the variable was unset, so that it is unset again below.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("ORRINDEL_DRIVE_C", "/drive/c", 1);
    const struct {
        const char* text;
        const char* host;
    } cases[] = {
        {"c:\\apps\\horalog\\", "/drive/c/apps/horalog/"},
        {"C:/apps", "/drive/c/apps"},
        {"\\apps\\x", "/drive/c/apps/x"},
        {"apps\\x", "apps/x"},
        {"/opt/apps", "/opt/apps"},
        {"a b;c", "a b;c"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sys::hostPath(c.text), c.host);
    }
    if (saved) {
        ::setenv("ORRINDEL_DRIVE_C", saved->c_str(), 1);
    } else {
        ::unsetenv("ORRINDEL_DRIVE_C");
    }
}

TEST(JoinFolder, SuppliesAMissingSeparator) {
    const struct {
        const char* folder;
        const char* joined;
    } cases[] = {
        {"", "horalog.exe"},
        {"apps", "apps/horalog.exe"},
        {"apps/", "apps/horalog.exe"},
        {"c:\\apps\\", "c:\\apps\\horalog.exe"},
        {"c:\\apps", "c:\\apps/horalog.exe"},
    };
    // The separator supplied is a slash even behind a Windows folder, while a trailing backslash
    // counts as one already there; an empty folder gives the bare name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(sys::joinFolder(c.folder, "horalog.exe"), c.joined);
    }
}

}  // namespace
