/*
 * Tests start_game, which takes a Config (the client folder and an optional game executable) and a
 * shell-start function, and returns std::nullopt once the game is started or a status text for the
 * player otherwise. FakeShell stands in for the shell: it records each call and returns a preset
 * answer, so a test sees exactly what would be started, with which argument and in which working
 * folder. The tests cover a missing or unusable executable, each kind of shell failure, a success,
 * a path whose folder name is not valid text, and a bare file name.
 */
#include "game_start.hpp"

#include "build_config.hpp"
#include "log.hpp"
#include "utf8.hpp"

#include "support/names.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The one argument the shell must receive for every start, built from the build's server address.
const std::string kParameter = std::string("IP=") + build_config::GAME_SERVER_IP;

// The system's text for a failed start with error 2 (file not found).
#ifdef _WIN32
const std::string kNotFound = platform::os_error(2).long_form();
#else
// Elsewhere the expected wording for os error 2 is written out in full; on Windows it is taken
// from platform::os_error, so it matches that system's message.
const std::string kNotFound = "No such file or directory (os error 2)";
#endif

// ---- with the shell replaced ---------------------------------------------------

struct ShellCall {
    fs::path file;
    std::string argument;
    fs::path dir;
};

// fn returns a lambda that captures this, so the FakeShell must outlive every use of that
// function; each call is appended to calls and answered with the same answer.
struct FakeShell {
    std::vector<ShellCall> calls;
    platform::ShellStartResult answer;
    platform::ShellStart fn() {
        return [this](const fs::path& f, std::string_view a, const fs::path& d) {
            calls.push_back({f, std::string(a), d});
            return answer;
        };
    }
};

TEST(GameStartTest, StatusTextsOfEveryOutcome) {
    TempDir tmp;
    const fs::path exe = tmp / "client/system/l2.exe";
    write_file(exe, "game");
    // A directory whose name looks like an executable, to check that a folder is reported as not
    // found instead of being handed to the shell.
    fs::create_directories(tmp / "client/system/folder.exe");

    struct Case {
        const char* name;
        std::optional<fs::path> game_exe;
        platform::ShellStartResult answer;
        std::optional<std::string> status;
        bool shell_called;
    };
    // The first three cases must stop before the shell is called; the next three map each
    // ShellStartError field to its own text; only the last, with a successful answer, yields
    // std::nullopt.
    const Case cases[] = {
        {"no game executable", std::nullopt, {}, "Game executable not found — try reinstalling.", false},
        {"deleted after the lookup", tmp / "client/system/gone.exe", {},
         "game executable not found at " + (tmp / "client/system/gone.exe").string(), false},
        {"a folder", tmp / "client/system/folder.exe", {},
         "game executable not found at " + (tmp / "client/system/folder.exe").string(), false},
        {"player declined the shell's prompt", exe, std::unexpected(platform::ShellStartError{.cancelled = true}),
         "Launch cancelled — the game needs permission to start.", true},
        {"no wine to run a Windows program", exe, std::unexpected(platform::ShellStartError{.needs_wine = true}),
         "This game needs Wine — please install it.", true},
        {"shell error 2", exe, std::unexpected(platform::ShellStartError{.os_code = 2}),
         "failed to start " + exe.string() + ": " + kNotFound, true},
        {"started", exe, {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture cap;
        // A fresh FakeShell for each case, so calls holds only that case's call.
        FakeShell shell{.calls = {}, .answer = c.answer};
        const Config config{tmp / "client", c.game_exe};
        EXPECT_EQ(start_game(config, shell.fn()), c.status);
        // ASSERT rather than EXPECT, so that calls[0] below is never read when the shell was not
        // called.
        ASSERT_EQ(shell.calls.size(), c.shell_called ? 1u : 0u);
        if (c.shell_called) {
            EXPECT_EQ(shell.calls[0].file, exe);
            EXPECT_EQ(shell.calls[0].argument, kParameter);
            // The working folder given to the shell is the executable's parent, client/system, not
            // the client root from the Config.
            EXPECT_EQ(shell.calls[0].dir, tmp / "client/system");
        }
        // No outcome, failure or success, may write a log event.
        EXPECT_TRUE(cap.events().empty());
    }
}

// The missing-file check runs everywhere, since that file never has to exist; the started and
// refused checks below need a real folder with such a name.
TEST(GameStartTest, AFolderWhoseNameIsNotTextIsNamedReadably) {
    TempDir tmp;
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    const fs::path system = tmp.path() / testing::name_not_text() / "system";
    // Expected display form of the path: path_text for the temp folder, then the harness's
    // readable form of the odd name, joined with the platform's own separator.
    const std::string system_shown = path_text(tmp.path()) + sep + testing::kNameNotTextShown + sep + "system" + sep;
    FakeShell missing;
    EXPECT_EQ(start_game(Config{tmp.path(), system / "gone.exe"}, missing.fn()),
              "game executable not found at " + system_shown + "gone.exe");
    EXPECT_TRUE(missing.calls.empty());

    // Where the file system cannot hold such a name, the test ends here.
    if (!testing::can_hold_name_not_text(tmp.path())) return;  // no such folder to start from
    write_file(system / "l2.exe", "game");
    FakeShell refused{.calls = {}, .answer = std::unexpected(platform::ShellStartError{.os_code = 2})};
    EXPECT_EQ(start_game(Config{tmp.path(), system / "l2.exe"}, refused.fn()),
              "failed to start " + system_shown + "l2.exe: " + kNotFound);
    FakeShell started;
    EXPECT_EQ(start_game(Config{tmp.path(), system / "l2.exe"}, started.fn()), std::nullopt);
    ASSERT_EQ(started.calls.size(), 1u);
    EXPECT_EQ(started.calls[0].file, system / "l2.exe");
    EXPECT_EQ(started.calls[0].dir, system);
}

TEST(GameStartTest, BareFileNameHasNoParentDirectory) {
    TempDir tmp;
    write_file(tmp / "l2.exe", "game");
    // The working directory is changed so that the bare name refers to a real file; holding the
    // guard in an optional lets reset() restore the old directory straight after the call, before
    // any check runs.
    std::optional<testing::ScopedCwd> cwd(std::in_place, tmp.path());
    FakeShell shell;
    const auto status = start_game(Config{".", fs::path("l2.exe")}, shell.fn());
    cwd.reset();
    // fs::path("l2.exe") has an empty parent_path, so there is no folder to start in, and
    // start_game refuses without calling the shell.
    EXPECT_EQ(status, "game executable has no parent directory");
    EXPECT_TRUE(shell.calls.empty());
}

}  // namespace
}  // namespace launcher
