/*
 * Tests the single-instance lock that acquire_instance_lock takes on a launcher.lock file. The
 * result is a variant: Locked holds the open file, AlreadyRunning means another process holds the
 * lock, and Unguarded carries the error when the file cannot be used. Holder starts a helper
 * process that takes the same lock in a given folder, prints its state on one line and keeps the
 * lock until its standard input closes, so each test can check the lock across processes. The
 * tests cover release on exit, on kill and on close, children not inheriting the lock, how the
 * file is created, and the default folder.
 */
#include "instance.hpp"

#include "log.hpp"
#include "platform.hpp"
#include "support/known_folders.hpp"
#include "support/posix_only.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <csignal>
#include <cstdlib>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::helper_path;
using testing::Subprocess;
using testing::TempDir;

// The log target under which the lock's warnings are captured.
const char* kTarget = "launcher::instance";

// These report which alternative of the InstanceGuard variant a call returned.
bool is_locked(const InstanceGuard& g) { return std::holds_alternative<instance_guard::Locked>(g); }
bool is_already_running(const InstanceGuard& g) { return std::holds_alternative<instance_guard::AlreadyRunning>(g); }

// Subprocess::kill ends a Windows process with 128 + this as its exit code.
#ifdef _WIN32
constexpr int kKill = 9;
#else
constexpr int kKill = SIGKILL;
#endif

// What the system says when the lock file's name is taken by a folder: on
// Windows opening a folder as a file is refused (5, ERROR_ACCESS_DENIED).
#ifdef _WIN32
const std::string kFolderInTheWay = platform::os_error(5).long_form();
#else
const std::string kFolderInTheWay = "Is a directory (os error 21)";
#endif

// u8string makes a non-ASCII path reach the helper's arguments as UTF-8.
std::string utf8(const fs::path& path) {
    const auto s = path.u8string();
    return std::string(s.begin(), s.end());
}

// A second process that takes the lock in `dir` and holds it until its
// standard input closes.
class Holder {
public:
    explicit Holder(const fs::path& dir) : proc_({helper_path("shell_probe"), "instance", utf8(dir)}) {}
    // Reads the single line the helper prints: "Locked" or "AlreadyRunning".
    std::optional<std::string> state() { return proc_.read_line(); }
    Subprocess& proc() { return proc_; }

private:
    Subprocess proc_;
};

TEST(InstanceLockTest, SecondProcessFindsTheLockHeldUntilTheHolderExits) {
    TempDir tmp;
    log::Capture cap;
    Holder holder(tmp.path());
    ASSERT_EQ(holder.state(), "Locked");

    // While the holder lives, an attempt from this process gets AlreadyRunning.
    EXPECT_TRUE(is_already_running(acquire_instance_lock(tmp.path())));

    // Closing stdin lets the holder exit with code 0, which frees the lock.
    holder.proc().close_stdin();
    EXPECT_EQ(holder.proc().wait(), 0);
    InstanceGuard guard = acquire_instance_lock(tmp.path());
    EXPECT_TRUE(is_locked(guard));
    // Neither the refused attempt nor the successful one logs a warning.
    EXPECT_TRUE(cap.messages(kTarget, log::Level::Warn).empty());
}

TEST(InstanceLockTest, LockOfAKilledHolderIsFree) {
    POSIX_ONLY("Windows frees a killed holder's lock soon after, not at once: LockFileWin32Test waits for it");
    TempDir tmp;
    Holder holder(tmp.path());
    ASSERT_EQ(holder.state(), "Locked");
    holder.proc().kill(kKill);
    // A killed process exits with 128 + kKill, and its lock must be free at once.
    EXPECT_EQ(holder.proc().wait(), 128 + kKill);
    // Reads any document into a struct through a json::Record, which is a named list of fields,
    // each bound to a member or a setter, plus an optional finish hook. A record accepts an object
    // keyed by field names, or an array that gives the fields in list order. The tests pin the
    // exact error text and the line and column for syntax faults, type faults, and missing or
    // duplicate fields. Values under unknown keys are skipped but still checked against the
    // grammar. The last test covers json::quoted, which escapes what does not print.
    EXPECT_TRUE(is_locked(acquire_instance_lock(tmp.path())));
}

TEST(InstanceLockTest, OtherProcessesSeeOurLockUntilWeCloseIt) {
    TempDir tmp;
    InstanceGuard guard = acquire_instance_lock(tmp.path());
    ASSERT_TRUE(is_locked(guard));

    Holder second(tmp.path());
    // The helper exits by itself after reporting AlreadyRunning, so wait returns without its stdin
    // being closed.
    EXPECT_EQ(second.state(), "AlreadyRunning");
    EXPECT_EQ(second.proc().wait(), 0);

    // Closing the file in the Locked alternative releases the lock while guard itself still
    // exists.
    std::get<instance_guard::Locked>(guard).file.close();
    Holder third(tmp.path());
    EXPECT_EQ(third.state(), "Locked");
}

TEST(InstanceLockTest, ProcessesWeStartDoNotInheritTheLock) {
    POSIX_ONLY("starts /bin/sleep");
    TempDir tmp;
    fs::path lock_dir = tmp / "settings";
    // The guard is held in an optional so it can be dropped while the child is still running.
    std::optional<InstanceGuard> guard = acquire_instance_lock(lock_dir);
    ASSERT_TRUE(is_locked(*guard));
    // A long-lived child started while we hold the lock...
    Subprocess child({"/bin/sleep", "30"});
    guard.reset();
    // ...must not keep it once we let go.
    Holder next(lock_dir);
    EXPECT_EQ(next.state(), "Locked");
}

TEST(InstanceLockTest, CreatesTheFolderAndAnEmptyFile) {
    TempDir tmp;
    // Three missing folder levels that the call must create.
    const fs::path dir = tmp.path() / "a" / "b" / "c";
#ifndef _WIN32
    // A fixed mask makes the permission bits predictable. It is restored right after the call,
    // before any check.
    const mode_t old_mask = ::umask(022);
#endif
    InstanceGuard guard = acquire_instance_lock(dir);
#ifndef _WIN32
    ::umask(old_mask);
    // Windows files carry no such bits.
    EXPECT_EQ(fs::status(dir / "launcher.lock").permissions(), fs::perms(0644));
#endif
    EXPECT_TRUE(is_locked(guard));
    EXPECT_TRUE(fs::is_regular_file(dir / "launcher.lock"));
    EXPECT_EQ(fs::file_size(dir / "launcher.lock"), 0u);
}

TEST(InstanceLockTest, ExistingLockFileKeepsItsContent) {
    TempDir tmp;
    testing::write_file(tmp / "launcher.lock", "left by someone");
    {
        InstanceGuard guard = acquire_instance_lock(tmp.path());
        EXPECT_TRUE(is_locked(guard));
    }
    // Taking and then dropping the lock neither truncates nor rewrites the existing file.
    EXPECT_EQ(testing::read_file(tmp / "launcher.lock"), "left by someone");
}

TEST(InstanceLockTest, UnusableLockPathRunsUnguardedWithAWarning) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& tmp);
        fs::path dir;  // under tmp
        std::string error;
    };
    // The first case puts a folder where the lock file goes. The second puts a regular file where
    // a parent folder must be made, so creating the folder fails.
    const Case cases[] = {
        {"folder named launcher.lock", [](const fs::path& t) { fs::create_directories(t / "launcher.lock"); }, ".",
         kFolderInTheWay},
        {"settings folder cannot be created", [](const fs::path& t) { testing::write_file(t / "file", "x"); },
         fs::path("file") / "settings", "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        c.prepare(tmp.path());
        log::Capture cap;
        const fs::path dir = tmp.path() / c.dir;
        InstanceGuard guard = acquire_instance_lock(dir);
        ASSERT_TRUE(std::holds_alternative<instance_guard::Unguarded>(guard));
        EXPECT_EQ(std::get<instance_guard::Unguarded>(guard).error.long_form(), c.error);
        // The warning names the full lock path and the same error text that Unguarded holds.
        EXPECT_EQ(cap.messages(kTarget, log::Level::Warn),
                  std::vector<std::string>{"could not use single-instance lock at " + (dir / "launcher.lock").string() +
                                           ": " + c.error + "; continuing unguarded"});
    }
}

TEST(InstanceLockTest, WithoutApplicationDataFoldersTheLockIsInTheWorkingFolder) {
    TempDir tmp;
    // All three known folders are switched off, so the lock falls back to the working folder.
    testing::KnownFolders folders(tmp / "folders", {.roaming = false, .local = false, .profile = false});
    // The optional lets reset restore the working folder before the checks run.
    std::optional<testing::ScopedCwd> cwd(std::in_place, tmp.path());
    InstanceGuard guard = acquire_instance_lock();
    const bool exists = fs::exists(tmp / "launcher.lock");
    cwd.reset();
    EXPECT_TRUE(is_locked(guard));
    EXPECT_TRUE(exists);
    // The helper's AlreadyRunning shows that the file held is the one in tmp.
    Holder other(tmp.path());
    EXPECT_EQ(other.state(), "AlreadyRunning");
}

TEST(InstanceLockTest, DefaultLocationIsTheSettingsFolder) {
    TempDir tmp;
    testing::KnownFolders folders(tmp.path());
    InstanceGuard guard = acquire_instance_lock();
    EXPECT_TRUE(is_locked(guard));
    // With every known folder present, the file lands under the roaming folder's config path.
    EXPECT_TRUE(fs::is_regular_file(folders.roaming() / "velmora" / "config" / "launcher.lock"));
}

}  // namespace
}  // namespace launcher
