/*
 * Checks the portable side of the platform layer directly: turning UTF-8 text or a path into
 * zero-terminated UTF-16, finding the per-user folders from HOME and the XDG variables, the
 * running program's own path, starting a program through the shell, canonical paths, and file
 * status and identity. Most tests keep a table of cases and loop over it under SCOPED_TRACE, so a
 * failure names its case. Changes to the environment go through a ScopedEnv declared inside each
 * iteration. Tests wrapped in POSIX_ONLY give their reason as its argument, and several of them
 * name the Win32 test that covers the same ground.
 */
#include "platform.hpp"
#include "platform_files.hpp"

#include "file_io.hpp"

#include "support/posix_only.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <optional>
#include <vector>

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// One conversion case. The test appends the terminating zero to `units` itself, so the "empty" row
// expects exactly {0}.
struct WideCase {
    const char* name;
    std::string input;
    std::vector<char16_t> units;  // without the terminating zero
};

TEST(ToWideNulTest, ConvertsUtf8ToUtf16WithOneTerminatingZero) {
    // The rows cover every UTF-8 sequence length and a code point above U+FFFF, which must become
    // a surrogate pair. They also cover malformed input: an encoded lone surrogate is kept as its
    // own unit, while stray, truncated or overlong bytes turn into as many U+FFFD units as each
    // row lists.
    const WideCase cases[] = {
        {"empty", "", {}},
        {"ascii", "IP=127.0.0.1", {u'I', u'P', u'=', u'1', u'2', u'7', u'.', u'0', u'.', u'0', u'.', u'1'}},
        {"two-byte", "C:\\Użytkownik", {u'C', u':', u'\\', u'U', 0x017C, u'y', u't', u'k', u'o', u'w', u'n', u'i', u'k'}},
        {"three-byte BMP", "Игрок—日本", {0x0418, 0x0433, 0x0440, 0x043E, 0x043A, 0x2014, 0x65E5, 0x672C}},
        {"above U+FFFF", "a\xF0\x9F\x8E\xAE" "b", {u'a', 0xD83C, 0xDFAE, u'b'}},  // U+1F3AE
        {"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"lone surrogate kept", "x\xED\xA0\x80y", {u'x', 0xD800, u'y'}},
        {"stray byte", "a\xFF" "b", {u'a', 0xFFFD, u'b'}},
        {"truncated sequence", "a\xE6\x97", {u'a', 0xFFFD, 0xFFFD}},
        {"overlong slash", "\xC0\xAF", {0xFFFD, 0xFFFD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char16_t> expected = c.units;
        expected.push_back(0);
        // Both overloads must give the same units: the string_view one decodes the UTF-8 text, and
        // the path one gets the same text through the path's native form.
        EXPECT_EQ(to_wide_nul(std::string_view(c.input)), expected);
#ifdef _WIN32
        // A Windows path is UTF-16 already, lone surrogates and all.
        EXPECT_EQ(to_wide_nul(fs::path(std::wstring(c.units.begin(), c.units.end()))), expected);
#else
        // On POSIX a path's native form is the byte string itself, so the path overload sees
        // exactly the input bytes, malformed ones included.
        EXPECT_EQ(to_wide_nul(fs::path(c.input)), expected);
#endif
    }
}

TEST(KnownFolderTest, FollowsXdgVariablesThenHome) {
    POSIX_ONLY("the XDG folders' rule is the POSIX side's");
    struct Case {
        const char* name;
        std::optional<std::string> home, config_home, data_home;
        std::optional<fs::path> roaming, local, profile;
    };
    // An absolute XDG value wins. An empty or relative XDG value falls back to HOME/.config or
    // HOME/.local/share. A relative HOME yields no HOME-based folder, yet an absolute
    // XDG_DATA_HOME still counts, and with nothing set all three are nullopt.
    const Case cases[] = {
        {"all set", "/home/p", "/xdg/config", "/xdg/data", "/xdg/config", "/xdg/data", "/home/p"},
        {"only HOME", "/home/p", std::nullopt, std::nullopt, "/home/p/.config", "/home/p/.local/share", "/home/p"},
        {"empty XDG values count as unset", "/home/p", "", "", "/home/p/.config", "/home/p/.local/share", "/home/p"},
        {"relative XDG values are ignored", "/home/p", "rel/config", "rel/data", "/home/p/.config",
         "/home/p/.local/share", "/home/p"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"relative HOME", "home/p", std::nullopt, "/xdg/data", std::nullopt, "/xdg/data", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case starts from its own ScopedEnv and sets all three
        // variables itself.
        ScopedEnv env;
        env.set("HOME", c.home);
        env.set("XDG_CONFIG_HOME", c.config_home);
        env.set("XDG_DATA_HOME", c.data_home);
        EXPECT_EQ(known_folder(KnownFolder::RoamingAppData), c.roaming);
        EXPECT_EQ(known_folder(KnownFolder::LocalAppData), c.local);
        EXPECT_EQ(known_folder(KnownFolder::Profile), c.profile);
    }
}

TEST(PlatformPathsTest, CurrentExeIsThisTestProgram) {
    auto exe = current_exe();
    ASSERT_TRUE(exe.has_value()) << exe.error().long_form();
    EXPECT_TRUE(exe->is_absolute());
    // The test compares stem rather than filename, so the check holds whatever extension the test
    // binary carries.
    EXPECT_EQ(exe->stem(), "launcher_tests");
    EXPECT_TRUE(fs::is_regular_file(*exe));
}

// What became of the running program's file while it ran: current_exe()
// names it wherever the kernel still sees it, and never invents a path once
// it is gone (on Linux the kernel then reads "<old path> (deleted)").
TEST(PlatformPathsTest, CurrentExeFollowsTheRunningFileOrSaysItIsGone) {
    POSIX_ONLY("renames and deletes a running program's file; CurrentExeWin32Test moves Windows' own");
    testing::TempDir tmp;
    // The expected answer once the file is gone: current_exe's error text for ENOENT, which is
    // code 2.
    const auto gone = [](const fs::path&) { return std::string("error: No such file or directory (os error 2)"); };
    struct Case {
        const char* name;
        std::function<void(const fs::path& exe)> meanwhile;
        std::function<std::string(const fs::path& exe)> answer;
    };
    // "Replaced" expects the same answer as "deleted": a new file under the old name is a
    // different file, so its path is not reported as the running program.
    const Case cases[] = {
        {"left alone", [](const fs::path&) {}, [](const fs::path& exe) { return exe.string(); }},
        {"renamed", [](const fs::path& exe) { fs::rename(exe, exe.parent_path() / "renamed"); },
         [](const fs::path& exe) { return (exe.parent_path() / "renamed").string(); }},
        {"deleted", [](const fs::path& exe) { fs::remove(exe); }, gone},
        {"replaced by another file of its name",
         [](const fs::path& exe) {
             fs::remove(exe);
             testing::write_file(exe, "an update");
         },
         gone},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a numbered folder of its own, so a renamed or deleted file from one case
        // never meets the next.
        const fs::path exe = tmp / std::to_string(++n) / "probe";
        fs::create_directories(exe.parent_path());
        fs::copy_file(testing::helper_path("shell_probe"), exe);
        fs::permissions(exe, fs::perms(0755));
        // The probe prints ready, then answers only after its standard input closes. `meanwhile`
        // changes the file inside that gap, while the program is running.
        testing::Subprocess probe({exe.string(), "exe", "--after-stdin"});
        ASSERT_EQ(probe.read_line(), "ready");
        c.meanwhile(exe);
        probe.close_stdin();
        EXPECT_EQ(probe.read_line(), c.answer(exe));
        EXPECT_EQ(probe.wait(), 0);
    }
}

TEST(ShellStartTest, MissingFileIsTheOsErrorNotAMissingWine) {
    POSIX_ONLY("the fallback to Wine is the POSIX start's; ShellStartWin32Test covers Windows' shell");
    // Only a file that is there but not runnable asks for Wine.
    testing::TempDir tmp;
    ScopedEnv env;
    // PATH holds only the empty test folder, so nothing a PATH lookup could find takes part, and
    // the error has to come from the missing file.
    env.set("PATH", tmp.path().string());
    const auto started = shell_start(tmp / "gone.exe", "IP=127.0.0.1", tmp.path());
    ASSERT_FALSE(started.has_value());
    EXPECT_FALSE(started.error().needs_wine);
    EXPECT_EQ(started.error().os_code, ENOENT);
}

TEST(PlatformPathsTest, CanonicalResolvesLinksAndDotsAndFailsOnMissingPaths) {
    POSIX_ONLY("makes symbolic links, which take a privilege on Windows");
    testing::TempDir tmp;
    fs::create_directories(tmp / "real/inner");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    // The path goes through the link, a `.`, an `..` that leaves and re-enters inner, and a
    // trailing slash. All of these must collapse to real/inner.
    auto c = platform::canonical(tmp / "link/./inner/../inner/");
    ASSERT_TRUE(c.has_value()) << c.error().long_form();
    // The expected path is built from fs::canonical of the test folder, since that folder may
    // itself be reached through a link.
    EXPECT_EQ(*c, fs::canonical(tmp.path()) / "real/inner");

    auto missing = platform::canonical(tmp / "absent");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().os_code(), ENOENT);
}

// Unpacking tells the archive from an entry's target by identity, and the
// running program finds its own file by it: the identity is the file's
// whichever way it is reached, and only the file's.
TEST(FileStatusTest, OneFileHasOneIdentityByPathNameOrDescriptor) {
    testing::TempDir tmp;
    // "twelve bytes" is 6 + 1 + 5 = 12 characters, which is why the size checks expect 12.
    testing::write_file(tmp / "file", "twelve bytes");
    const auto by_path = file_status(tmp / "file");
    ASSERT_TRUE(by_path.has_value()) << by_path.error().long_form();
    EXPECT_TRUE(by_path->regular);
    EXPECT_EQ(by_path->size, 12u);

    {
        // Closed again before the rename, which Windows refuses on an open file.
        const UniqueFd fd = open_file(tmp / "file", O_RDONLY);
        ASSERT_TRUE(fd);
        const auto by_fd = file_status(fd.get());
        ASSERT_TRUE(by_fd.has_value()) << by_fd.error().long_form();
        // A descriptor on the same file must report the same id as the path does.
        EXPECT_EQ(by_fd->id, by_path->id);
        EXPECT_EQ(by_fd->size, 12u);
    }

    // A hard link names the same file and a rename keeps the file, so both keep the id. A copy has
    // the same bytes but is a new file, so its id differs.
    fs::create_hard_link(tmp / "file", tmp / "second name");
    EXPECT_EQ(file_id(tmp / "second name"), by_path->id);
    fs::rename(tmp / "file", tmp / "renamed");
    EXPECT_EQ(file_id(tmp / "renamed"), by_path->id);
    fs::copy_file(tmp / "renamed", tmp / "copy");
    EXPECT_NE(file_id(tmp / "copy"), by_path->id);
}

TEST(FileStatusTest, AFolderIsNoPlainFileAndAMissingPathIsAnError) {
    testing::TempDir tmp;
    const auto folder = file_status(tmp.path());
    ASSERT_TRUE(folder.has_value()) << folder.error().long_form();
    EXPECT_FALSE(folder->regular);
    EXPECT_NE(file_id(tmp.path()), file_id(fs::temp_directory_path()));

    // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
    const auto missing = file_status(tmp / "absent");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().os_code(), 2);
    // file_id gives nullopt for a missing path, while file_status gives an error carrying the OS
    // code.
    EXPECT_EQ(file_id(tmp / "absent"), std::nullopt);
}

}  // namespace
}  // namespace launcher::platform
