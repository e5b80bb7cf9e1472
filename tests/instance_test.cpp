#include "instance.hpp"

#include "log.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::helper_path;
using testing::Subprocess;
using testing::TempDir;

const char* kTarget = "launcher::instance";

bool is_locked(const InstanceGuard& g) { return std::holds_alternative<instance_guard::Locked>(g); }
bool is_already_running(const InstanceGuard& g) { return std::holds_alternative<instance_guard::AlreadyRunning>(g); }

// A second process that takes the lock in `dir` and holds it until its
// standard input closes.
class Holder {
public:
    explicit Holder(const fs::path& dir) : proc_({helper_path("shell_probe"), "lock", dir.string()}) {}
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

    EXPECT_TRUE(is_already_running(acquire_instance_lock(tmp.path())));

    holder.proc().close_stdin();
    EXPECT_EQ(holder.proc().wait(), 0);
    InstanceGuard guard = acquire_instance_lock(tmp.path());
    EXPECT_TRUE(is_locked(guard));
    EXPECT_TRUE(cap.messages(kTarget, log::Level::Warn).empty());
}

TEST(InstanceLockTest, LockOfAKilledHolderIsFree) {
    TempDir tmp;
    Holder holder(tmp.path());
    ASSERT_EQ(holder.state(), "Locked");
    holder.proc().kill(SIGKILL);
    EXPECT_EQ(holder.proc().wait(), 128 + SIGKILL);
    EXPECT_TRUE(is_locked(acquire_instance_lock(tmp.path())));
}

TEST(InstanceLockTest, OtherProcessesSeeOurLockUntilWeCloseIt) {
    TempDir tmp;
    InstanceGuard guard = acquire_instance_lock(tmp.path());
    ASSERT_TRUE(is_locked(guard));

    Holder second(tmp.path());
    EXPECT_EQ(second.state(), "AlreadyRunning");
    EXPECT_EQ(second.proc().wait(), 0);

    std::get<instance_guard::Locked>(guard).file.close();
    Holder third(tmp.path());
    EXPECT_EQ(third.state(), "Locked");
}

TEST(InstanceLockTest, ProcessesWeStartDoNotInheritTheLock) {
    TempDir tmp;
    fs::path lock_dir = tmp / "settings";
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
    const fs::path dir = tmp / "a/b/c";
    const mode_t old_mask = ::umask(022);
    InstanceGuard guard = acquire_instance_lock(dir);
    ::umask(old_mask);
    EXPECT_TRUE(is_locked(guard));
    EXPECT_TRUE(fs::is_regular_file(dir / "launcher.lock"));
    EXPECT_EQ(fs::file_size(dir / "launcher.lock"), 0u);
    EXPECT_EQ(fs::status(dir / "launcher.lock").permissions(), fs::perms(0644));
}

TEST(InstanceLockTest, ExistingLockFileKeepsItsContent) {
    TempDir tmp;
    testing::write_file(tmp / "launcher.lock", "left by someone");
    {
        InstanceGuard guard = acquire_instance_lock(tmp.path());
        EXPECT_TRUE(is_locked(guard));
    }
    EXPECT_EQ(testing::read_file(tmp / "launcher.lock"), "left by someone");
}

TEST(InstanceLockTest, UnusableLockPathRunsUnguardedWithAWarning) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& tmp);
        fs::path dir;  // under tmp
        const char* error;
    };
    const Case cases[] = {
        {"folder named launcher.lock", [](const fs::path& t) { fs::create_directories(t / "launcher.lock"); }, ".",
         "Is a directory (os error 21)"},
        {"settings folder cannot be created", [](const fs::path& t) { testing::write_file(t / "file", "x"); },
         "file/settings", "Not a directory (os error 20)"},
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
        EXPECT_EQ(cap.messages(kTarget, log::Level::Warn),
                  std::vector<std::string>{"could not use single-instance lock at " + (dir / "launcher.lock").string() +
                                           ": " + c.error + "; continuing unguarded"});
    }
}

TEST(InstanceLockTest, WithoutApplicationDataFoldersTheLockIsInTheWorkingFolder) {
    TempDir tmp;
    testing::ScopedEnv env;
    env.set("HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    std::optional<testing::ScopedCwd> cwd(std::in_place, tmp.path());
    InstanceGuard guard = acquire_instance_lock();
    const bool exists = fs::exists(tmp / "launcher.lock");
    cwd.reset();
    EXPECT_TRUE(is_locked(guard));
    EXPECT_TRUE(exists);
    Holder other(tmp.path());
    EXPECT_EQ(other.state(), "AlreadyRunning");
}

TEST(InstanceLockTest, DefaultLocationIsTheSettingsFolder) {
    TempDir tmp;
    testing::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", (tmp / "cfg").string());
    env.set("XDG_DATA_HOME", (tmp / "data").string());
    InstanceGuard guard = acquire_instance_lock();
    EXPECT_TRUE(is_locked(guard));
    EXPECT_TRUE(fs::is_regular_file(tmp / "cfg/velmora/config/launcher.lock"));
}

}  // namespace
}  // namespace launcher
