// The platform layer on the real Win32 calls (run under Wine here).
#include "platform.hpp"

#include "build_config.hpp"
#include "config.hpp"
#include "game_start.hpp"
#include "support/known_folders.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The char8_t constructor reads the bytes as UTF-8 whatever the process's code page is, so names
// outside ASCII reach the path intact.
fs::path from_utf8(std::u8string_view text) { return fs::path(text); }

// The reverse direction: u8string yields UTF-8 as char8_t, copied byte for byte into std::string
// to compare with the probes' printed output and to use in failure messages.
std::string utf8(const fs::path& path) {
    const auto s = path.u8string();
    return std::string(s.begin(), s.end());
}

// The helper program these tests run to hold locks, print folders, report or move its own path,
// and crash.
std::string probe() { return testing::helper_path("shell_probe"); }

// The file's lines once it can be read, or nullopt after `timeout`.
std::optional<std::vector<std::string>> wait_for_lines(const fs::path& file,
                                                      std::chrono::seconds timeout = std::chrono::seconds(20)) {
    // Polls every 20 ms and returns the lines from the first successful open. A file that is still
    // being written would be read only as far as it had got.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Under Wine a file another process just renamed into place can be
        // seen a moment before it opens.
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return lines;
        }
        // The deadline is checked only after a failed open, so a file that is present is still
        // read after the timeout.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The working folder changed for one scope.
class CurrentFolder {
public:
    // Saves the old folder before changing it. The destructor restores it with the error_code
    // overload, so a failure there cannot throw out of a destructor.
    explicit CurrentFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~CurrentFolder() {
        std::error_code ignored;
        fs::current_path(old_, ignored);
    }
    // Not copyable, so the old folder is restored exactly once.
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    fs::path old_;
};

// ---- per-user folders -------------------------------------------------------

TEST(KnownFolderWin32Test, GivesTheFoldersTheSystemNamesInTheEnvironment) {
    // Windows (and Wine) set these variables from the same per-user shell
    // folders that SHGetKnownFolderPath reads.
    const struct {
        KnownFolder folder;
        const wchar_t* variable;
    } cases[] = {
        {KnownFolder::RoamingAppData, L"APPDATA"},
        {KnownFolder::LocalAppData, L"LOCALAPPDATA"},
        {KnownFolder::Profile, L"USERPROFILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.variable));
        // _wgetenv gives the value as UTF-16, and it is compared to the path's native wide string
        // exactly, with no folding of case or separators.
        const wchar_t* expected = _wgetenv(c.variable);
        ASSERT_NE(expected, nullptr);
        const auto folder = known_folder(c.folder);
        ASSERT_TRUE(folder.has_value());
        EXPECT_EQ(folder->native(), std::wstring(expected));
        EXPECT_TRUE(fs::is_directory(*folder));
    }
}

// What the shared suites rely on: their folders take the place of the user's
// for SHGetKnownFolderPath in this process, one by one, and only while the
// redirection lives.
TEST(KnownFolderWin32Test, TestsRedirectTheFoldersOfThisProcessOnly) {
    // The user's real folders are read first, to check them later against a second process and
    // against this process once the redirection has ended.
    const std::optional<fs::path> real[] = {known_folder(KnownFolder::RoamingAppData),
                                            known_folder(KnownFolder::LocalAppData),
                                            known_folder(KnownFolder::Profile)};
    for (const auto& folder : real) ASSERT_TRUE(folder.has_value());
    TempDir tmp;
    // A root with Cyrillic letters and a character above U+FFFF, so the redirected paths have to
    // survive a full UTF-16 round trip.
    const fs::path root = tmp.path() / from_utf8(u8"Игрок 🎮");
    {
        // The redirection lasts as long as `folders` lives; the enclosing block ends it before the
        // final checks.
        testing::KnownFolders folders(root);
        const struct {
            const char* name;
            // An empty Present means all three folders are present, as the first and last rows
            // expect.
            testing::KnownFolders::Present present;
        } cases[] = {
            {"all three", {}},
            {"no roaming folder", {.roaming = false, .local = true, .profile = true}},
            {"no local folder", {.roaming = true, .local = false, .profile = true}},
            {"no profile folder", {.roaming = true, .local = true, .profile = false}},
            {"none", {.roaming = false, .local = false, .profile = false}},
            {"all three again", {}},
        };
        // Rows that drop folders come before "all three again", which checks that a folder taken
        // away can come back.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            folders.set(c.present);
            const auto expect = [](bool present, const fs::path& path) {
                return present ? std::optional<fs::path>(path) : std::nullopt;
            };
            EXPECT_EQ(known_folder(KnownFolder::RoamingAppData), expect(c.present.roaming, folders.roaming()));
            EXPECT_EQ(known_folder(KnownFolder::LocalAppData), expect(c.present.local, folders.local()));
            EXPECT_EQ(known_folder(KnownFolder::Profile), expect(c.present.profile, folders.profile()));
        }
        // Another process still sees the user's own folders.
        EXPECT_EQ(testing::run({probe(), "folders"}).output,
                  utf8(*real[0]) + "\n" + utf8(*real[1]) + "\n" + utf8(*real[2]) + "\n");
    }
    // After the block closes, every folder is the user's own again.
    EXPECT_EQ(known_folder(KnownFolder::RoamingAppData), real[0]);
    EXPECT_EQ(known_folder(KnownFolder::LocalAppData), real[1]);
    EXPECT_EQ(known_folder(KnownFolder::Profile), real[2]);
}

// ---- exclusive lock on a whole file ------------------------------------------

TEST(LockFileWin32Test, ASecondProcessIsRefusedUntilTheHolderEnds) {
    TempDir tmp;
    // A folder named outside ASCII, so the lock path must reach the system as exact UTF-16.
    const fs::path file = tmp.path() / from_utf8(u8"Ünïcödé ✓") / "launcher.lock";
    fs::create_directories(file.parent_path());

    // The holder keeps the lock until its standard input closes, as the close_stdin and wait
    // further down show.
    testing::Subprocess holder({probe(), "lock", utf8(file)});
    ASSERT_EQ(holder.read_line(), "Granted");

    // Both another process and this one get HeldElsewhere as a successful outcome, not as an
    // error, and they get it without waiting.
    EXPECT_EQ(testing::run({probe(), "lock", utf8(file)}).output, "HeldElsewhere\n");
    auto ours = LockFile::open(file);
    ASSERT_TRUE(ours.has_value()) << ours.error().long_form();
    auto outcome = ours->try_lock_exclusive();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().long_form();
    EXPECT_EQ(*outcome, LockFile::Outcome::HeldElsewhere);

    holder.close_stdin();
    EXPECT_EQ(holder.wait(), 0);
    // The same LockFile is tried again: a refused attempt leaves the handle usable, and it
    // succeeds once the holder has exited.
    outcome = ours->try_lock_exclusive();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().long_form();
    EXPECT_EQ(*outcome, LockFile::Outcome::Granted);
}

TEST(LockFileWin32Test, AKilledHolderLeavesTheLockFree) {
    TempDir tmp;
    const fs::path file = tmp / "launcher.lock";
    testing::Subprocess holder({probe(), "lock", utf8(file)});
    ASSERT_EQ(holder.read_line(), "Granted");
    // Ends the holder by force, without any cleanup of its own.
    holder.kill(9);
    holder.wait();
    // Windows frees the locks of a dead process soon, not necessarily at once.
    std::string answer;
    // Retries up to 100 times at 50 ms apart, about 5 seconds, but only while the answer is
    // HeldElsewhere. Any other answer stops the loop and is then checked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        answer = testing::run({probe(), "lock", utf8(file)}).output;
        if (answer != "HeldElsewhere\n") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answer, "Granted\n");
}

TEST(LockFileWin32Test, EachHandleIsAHolderAndClosingReleases) {
    TempDir tmp;
    const fs::path file = tmp / "launcher.lock";
    // Two handles opened in one process: the lock belongs to a handle, not to the process, so the
    // second handle is refused.
    auto first = LockFile::open(file);
    auto second = LockFile::open(file);
    ASSERT_TRUE(first.has_value()) << first.error().long_form();
    ASSERT_TRUE(second.has_value()) << second.error().long_form();
    EXPECT_EQ(first->try_lock_exclusive().value(), LockFile::Outcome::Granted);
    EXPECT_EQ(second->try_lock_exclusive().value(), LockFile::Outcome::HeldElsewhere);
    // Closing the first handle releases its lock right away, and is_open then reports false.
    first->close();
    EXPECT_FALSE(first->is_open());
    EXPECT_EQ(second->try_lock_exclusive().value(), LockFile::Outcome::Granted);
}

TEST(LockFileWin32Test, TakingTheLockLeavesTheFilesContentAlone) {
    TempDir tmp;
    const fs::path file = tmp / "launcher.lock";
    testing::write_file(file, "written by someone else");
    {
        // Opening and locking must not truncate or rewrite the file; the lock is released when the
        // block ends, before the content is read.
        auto lock = LockFile::open(file);
        ASSERT_TRUE(lock.has_value()) << lock.error().long_form();
        EXPECT_EQ(lock->try_lock_exclusive().value(), LockFile::Outcome::Granted);
    }
    EXPECT_EQ(testing::read_file(file), "written by someone else");
}

TEST(LockFileWin32Test, AFolderInPlaceOfTheFileCannotBeOpened) {
    TempDir tmp;
    fs::create_directory(tmp / "launcher.lock");
    auto lock = LockFile::open(tmp / "launcher.lock");
    ASSERT_FALSE(lock.has_value());
    // A folder in place of the lock file gives ERROR_ACCESS_DENIED, and the error's text is the
    // same as os_error gives for that code.
    EXPECT_EQ(lock.error().os_code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(lock.error().long_form(), os_error(ERROR_ACCESS_DENIED).long_form());
}

// ---- starting a program through the shell -------------------------------------

// A copy of the stand-in game at `exe`.
void install_stand_in(const fs::path& exe) {
    // The parent folders are made first. copy_file with default options fails if `exe` already
    // exists, so each target must be new.
    fs::create_directories(exe.parent_path());
    fs::copy_file(testing::helper_path("game_stand_in"), exe);
}

// How the stand-in game was started, once it has recorded it.
struct GameStart {
    // The started program writes its path on the first line of started-game.txt, its working
    // folder on the second, and one argument per line after that.
    fs::path exe;
    fs::path working_folder;
    std::vector<std::string> arguments;
};

std::optional<GameStart> wait_for_game(const fs::path& working_folder) {
    const auto lines = wait_for_lines(working_folder / "started-game.txt");
    // Fewer than two lines means the start was not recorded, which is treated the same as no start
    // at all.
    if (!lines || lines->size() < 2) return std::nullopt;
    // The lines are UTF-8, so they are turned back into paths through u8string to keep names
    // outside ASCII intact.
    const auto path_of = [](const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); };
    return GameStart{path_of((*lines)[0]), path_of((*lines)[1]), {lines->begin() + 2, lines->end()}};
}

TEST(ShellStartWin32Test, TheGameGetsItsArgumentAndItsFolderWhateverThePath) {
    const struct {
        const char* name;
        std::u8string_view client;
    } cases[] = {
        {"plain", u8"velmora"},
        {"blanks", u8"My Games/velmora client"},
        {"non-ASCII", u8"Игры/Spiele ü 日本"},
        {"above U+FFFF", u8"games 🎮"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path install_dir = tmp.path() / from_utf8(c.client);
        const fs::path exe = install_dir / "system" / "l2.exe";
        install_stand_in(exe);

        // start_game is handed shell_start as the way to launch; a nullopt status means the start
        // succeeded.
        const auto status = start_game(Config{.install_dir = install_dir, .game_exe = exe}, shell_start);
        // The streamed message is evaluated only when the check fails, which is exactly when
        // status holds text.
        EXPECT_EQ(status, std::nullopt) << *status;

        const auto game = wait_for_game(exe.parent_path());
        ASSERT_TRUE(game.has_value()) << "the game did not start";
        // equivalent compares the files themselves, so a different but valid spelling of the same
        // path still passes.
        EXPECT_TRUE(fs::equivalent(game->exe, exe)) << utf8(game->exe);
        EXPECT_TRUE(fs::equivalent(game->working_folder, exe.parent_path())) << utf8(game->working_folder);
        // The game gets exactly one argument, "IP=" followed by the configured server address.
        EXPECT_EQ(game->arguments, std::vector<std::string>{std::string("IP=") + build_config::GAME_SERVER_IP});
    }
}

TEST(ShellStartWin32Test, ARelativePathStartsTheFileItNamesFromOurFolder) {
    // The shell looks a relative file up in the working folder it is given
    // first: handed on as it is, the relative game of a relative install
    // folder would be looked for one level too deep, where another program
    // may lie.
    TempDir tmp;
    install_stand_in(tmp / "velmora/system/l2.exe");
    install_stand_in(tmp / "velmora/system/velmora/system/l2.exe");
    // The relative paths below resolve against the test folder only while `cwd` lives.
    CurrentFolder cwd(tmp.path());
    // Both the file and the working folder are relative. Resolved against the working folder, the
    // file would be the deeper copy installed just above.
    const auto started = shell_start("velmora/system/l2.exe", "IP=10.0.0.1", "velmora/system");
    ASSERT_TRUE(started.has_value()) << started.error().os_code;
    const auto game = wait_for_game(tmp / "velmora/system");
    ASSERT_TRUE(game.has_value()) << "the game did not start";
    // Only the shallow copy counts as correct; starting the deeper one fails this check.
    EXPECT_TRUE(fs::equivalent(game->exe, tmp / "velmora/system/l2.exe")) << utf8(game->exe);
    EXPECT_TRUE(fs::equivalent(game->working_folder, tmp / "velmora/system"));
    EXPECT_EQ(game->arguments, std::vector<std::string>{"IP=10.0.0.1"});
}

TEST(ShellStartWin32Test, AFileTheShellCannotStartIsAFailureWithItsCode) {
    // Wine's shell reports 1400 (no window for its error dialog) whatever went
    // wrong, so the code itself is only checked to be one.
    const struct {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file at all
    } cases[] = {
        {"missing", std::nullopt},
        {"not a program", "not a program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path exe = tmp / "system/l2.exe";
        // The "missing" row writes nothing, so the start has to fail on an absent file.
        if (c.content) testing::write_file(exe, *c.content);
        const auto started = shell_start(exe, "IP=10.0.0.1", exe.parent_path());
        ASSERT_FALSE(started.has_value());
        // A failure must not read as the player having cancelled.
        EXPECT_FALSE(started.error().cancelled);
        EXPECT_NE(started.error().os_code, 0);
    }
}

TEST(ShellStartWin32Test, AFailedStartReadsAsFailedToStartWithTheSystemsText) {
    TempDir tmp;
    const fs::path exe = tmp / "system/l2.exe";
    testing::write_file(exe, "not a program");
    const auto started = shell_start(exe, "IP=10.0.0.1", exe.parent_path());
    ASSERT_FALSE(started.has_value());

    // Both calls fail on the same file, so the code from the direct call gives the system text
    // that start_game must place after "failed to start <path>: ".
    const auto status = start_game(Config{.install_dir = tmp.path(), .game_exe = exe}, shell_start);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, "failed to start " + exe.string() + ": " + os_error(started.error().os_code).long_form());
}

// ---- paths ----------------------------------------------------------------------

TEST(CurrentExeWin32Test, NamesTheRunningProgramWhereverItLies) {
    // (A program deeper than MAX_PATH does not start at all, so the longest
    // name GetModuleFileNameW has to give fits its first buffer.)
    const struct {
        const char* name;
        std::u8string folder;
    } cases[] = {
        {"plain", u8"bin"},
        {"blanks and non-ASCII", u8"Программы ✓/velmora launcher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        // make_preferred turns the slashes into backslashes, so the expected text matches the path
        // the probe prints.
        const fs::path copy =
            (tmp.path() / from_utf8(c.folder) / from_utf8(u8"velmora-launcher ü.exe")).make_preferred();
        fs::create_directories(copy.parent_path());
        fs::copy_file(probe(), copy);
        // The copy prints its own path; it must exit with 0 and print exactly that path and a
        // newline.
        const auto result = testing::run({utf8(copy), "exe"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, utf8(copy) + "\n");
    }
}

TEST(CurrentExeWin32Test, FollowsTheRunningFileThroughOneRelocationAfterAnother) {
    // The loader keeps the name the program started under; a second
    // relocation in one run must start from where the first one put it, and
    // a copy left behind is not where the program runs from.
    TempDir tmp;
    // Creates each target's parent folder and returns the path with backslashes for later
    // comparison with the printed output.
    const auto place = [&](std::u8string_view rel) {
        const fs::path p = (tmp.path() / from_utf8(rel)).make_preferred();
        fs::create_directories(p.parent_path());
        return p;
    };
    const fs::path first = place(u8"Загрузки/velmora-launcher.exe");
    const fs::path second = place(u8"Games/velmora/velmora-launcher.exe");
    const fs::path copy = place(u8"Spiele ü/velmora/velmora-launcher.exe");
    const fs::path third = place(u8"Spiele ü/velmora-launcher.exe");
    fs::copy_file(probe(), first);

    // The probe moves itself to `second`, copies itself to `copy`, then moves to `third`, printing
    // its own path after each step. The copy leaves it at `second`, so `second` is printed twice.
    const auto result = testing::run({utf8(first), "move", utf8(second), "copy", utf8(copy), "move", utf8(third)});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, utf8(second) + "\n" + utf8(second) + "\n" + utf8(third) + "\n");
    // Moves leave nothing behind, while the copy remains as a separate file.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::is_regular_file(copy));
    EXPECT_TRUE(fs::is_regular_file(third));
}

TEST(CurrentExeWin32Test, IsThisTestProgram) {
    const auto exe = current_exe();
    ASSERT_TRUE(exe.has_value()) << exe.error().long_form();
    EXPECT_TRUE(exe->is_absolute());
    // On Windows the name includes .exe, unlike the POSIX test, which compares only the stem.
    EXPECT_EQ(exe->filename(), "launcher_tests.exe");
    EXPECT_TRUE(fs::is_regular_file(*exe));
}

TEST(CanonicalWin32Test, GivesTheFileSystemsOwnSpelling) {
    TempDir tmp;
    fs::create_directories(tmp / "MixedCase/Inner");
    // The expected path is built on the canonical form of the test folder itself, since the
    // folder's own spelling may differ from tmp.path().
    const auto base = platform::canonical(tmp.path());
    ASSERT_TRUE(base.has_value()) << base.error().long_form();
    EXPECT_TRUE(base->is_absolute());
    EXPECT_FALSE(base->native().starts_with(LR"(\\?\)")) << utf8(*base);
    const fs::path expected = *base / "MixedCase" / "Inner";

    const struct {
        const char* name;
        fs::path spelling;
    } cases[] = {
        {"as created", tmp / "MixedCase/Inner"},
        {"other letter case", tmp / "mixedcase/INNER"},
        {"dots", tmp / "MixedCase/./Inner/../Inner"},
        {"trailing separator", tmp / "MixedCase/Inner/"},
    };
    // Every spelling must yield exactly the same native string, including the letter case used
    // when the folders were created.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = platform::canonical(c.spelling);
        ASSERT_TRUE(got.has_value()) << got.error().long_form();
        EXPECT_EQ(got->native(), expected.native());
    }
}

TEST(CanonicalWin32Test, FailsOnPathsThatDoNotExist) {
    TempDir tmp;
    const auto missing = platform::canonical(tmp / "absent");
    ASSERT_FALSE(missing.has_value());
    // A missing last component gives ERROR_FILE_NOT_FOUND, while a missing parent folder gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(missing.error().os_code(), ERROR_FILE_NOT_FOUND);
    const auto deeper = platform::canonical(tmp / "absent/deeper");
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error().os_code(), ERROR_PATH_NOT_FOUND);
}

// ---- text ------------------------------------------------------------------------

TEST(OsErrorWin32Test, UsesTheSystemsOwnTextOnOneLine) {
    const DWORD codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_LOCK_VIOLATION, ERROR_BAD_EXE_FORMAT,
                           ERROR_CANCELLED};
    std::vector<std::string> texts;
    for (const DWORD code : codes) {
        SCOPED_TRACE(code);
        const Error e = os_error(static_cast<int>(code));
        EXPECT_EQ(e.os_code(), static_cast<int>(code));
        // Each text must end in " (os error N)" with the code in decimal; what comes before that
        // suffix is the system's message.
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        const std::string& text = e.long_form();
        ASSERT_TRUE(text.ends_with(suffix)) << text;
        const std::string message = text.substr(0, text.size() - suffix.size());
        EXPECT_FALSE(message.empty());
        EXPECT_NE(message, "Unknown error");
        // Messages from the system can carry line breaks and trailing blanks, so the test checks
        // that neither survives in long_form.
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
        EXPECT_NE(message.back(), ' ');
        texts.push_back(message);
    }
    // Each text is compared only with the first one, so all must differ from
    // ERROR_FILE_NOT_FOUND's text.
    for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_NE(texts[i], texts[0]);
}

TEST(OsErrorWin32Test, ACodeTheSystemHasNoTextForIsStillNamed) {
    // 0x2ABCDEF0 is 717020912 in decimal. The text names the code in decimal after the "Unknown
    // error" fallback.
    EXPECT_EQ(os_error(0x2ABCDEF0).long_form(), "Unknown error (os error 717020912)");
}

TEST(ToWideNulWin32Test, APathReachesTheSystemAsTheExactUtf16Name) {
    const struct {
        const char* name;
        std::wstring native;
    } cases[] = {
        {"ascii", LR"(C:\Games\velmora\system\l2.exe)"},
        {"non-ASCII", L"C:\\Users\\\u0418\u0433\u0440\u043E\u043A\\l2.exe"},
        {"surrogate pair", L"C:\\games \xD83C\xDFAE"},
        {"unpaired surrogate", L"C:\\odd\xDC00name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // wchar_t is 16 bits on Windows, so each unit copies straight into char16_t; the unpaired
        // surrogate must pass through unchanged.
        std::vector<char16_t> expected(c.native.begin(), c.native.end());
        expected.push_back(0);
        EXPECT_EQ(to_wide_nul(fs::path(c.native)), expected);
    }
}

// ---- the test programs themselves ---------------------------------------------------

TEST(CrashExitWin32Test, ACrashEndsTheProgramWithTheExceptionCodeAndSaysSo) {
    TempDir tmp;
    const fs::path errors = tmp / "stderr.txt";
    // The program's standard error goes to a file, read once the program has ended.
    testing::Subprocess crashing({probe(), "crash"}, errors);
    crashing.close_stdin();
    const auto code = crashing.wait_for(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value()) << "the crashed program did not end";
    // The exit code is the exception code itself, and 0xC0000005 in the message below is the same
    // value.
    EXPECT_EQ(static_cast<DWORD>(*code), EXCEPTION_ACCESS_VIOLATION);
    // The file is read by polling, since it may not open at the very moment the program ends.
    const auto lines = wait_for_lines(errors);
    ASSERT_TRUE(lines.has_value());
    std::string text;
    for (const auto& line : *lines) text += line + "\n";
    EXPECT_NE(text.find("unhandled exception 0xC0000005"), std::string::npos) << text;
}

TEST(SubprocessWin32Test, WaitingWithATimeoutGivesUpWhileTheChildRunsAndThenGivesItsCode) {
    TempDir tmp;
    testing::Subprocess holder({probe(), "lock", utf8(tmp / "launcher.lock")});
    ASSERT_EQ(holder.read_line(), "Granted");
    // While the holder waits on its input, neither a check without waiting nor a 200 ms wait gets
    // an exit code.
    EXPECT_EQ(holder.try_wait(), std::nullopt);
    EXPECT_EQ(holder.wait_for(std::chrono::milliseconds(200)), std::nullopt);
    holder.close_stdin();
    EXPECT_EQ(holder.wait_for(std::chrono::seconds(20)), 0);
    // Once collected, the exit code stays available to a later try_wait.
    EXPECT_EQ(holder.try_wait(), 0);
}

}  // namespace
}  // namespace launcher::platform
