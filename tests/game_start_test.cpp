#include "game_start.hpp"

#include "build_config.hpp"
#include "log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kParameter = std::string("IP=") + build_config::GAME_SERVER_IP;

// ---- with the shell replaced ---------------------------------------------------

struct ShellCall {
    fs::path file;
    std::string argument;
    fs::path dir;
};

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
    fs::create_directories(tmp / "client/system/folder.exe");

    struct Case {
        const char* name;
        std::optional<fs::path> game_exe;
        platform::ShellStartResult answer;
        std::optional<std::string> status;
        bool shell_called;
    };
    const Case cases[] = {
        {"no game executable", std::nullopt, {}, "Game executable not found — try reinstalling.", false},
        {"deleted after the lookup", tmp / "client/system/gone.exe", {},
         "game executable not found at " + (tmp / "client/system/gone.exe").string(), false},
        {"a folder", tmp / "client/system/folder.exe", {},
         "game executable not found at " + (tmp / "client/system/folder.exe").string(), false},
        {"player declined the shell's prompt", exe, std::unexpected(platform::ShellStartError{.cancelled = true}),
         "Launch cancelled — the game needs permission to start.", true},
        {"shell error 2", exe, std::unexpected(platform::ShellStartError{.os_code = 2}),
         "failed to start " + exe.string() + ": No such file or directory (os error 2)", true},
        {"started", exe, {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture cap;
        FakeShell shell{.calls = {}, .answer = c.answer};
        const Config config{tmp / "client", c.game_exe};
        EXPECT_EQ(start_game(config, shell.fn()), c.status);
        ASSERT_EQ(shell.calls.size(), c.shell_called ? 1u : 0u);
        if (c.shell_called) {
            EXPECT_EQ(shell.calls[0].file, exe);
            EXPECT_EQ(shell.calls[0].argument, kParameter);
            EXPECT_EQ(shell.calls[0].dir, tmp / "client/system");
        }
        EXPECT_TRUE(cap.events().empty());
    }
}

TEST(GameStartTest, BareFileNameHasNoParentDirectory) {
    TempDir tmp;
    write_file(tmp / "l2.exe", "game");
    std::optional<testing::ScopedCwd> cwd(std::in_place, tmp.path());
    FakeShell shell;
    const auto status = start_game(Config{".", fs::path("l2.exe")}, shell.fn());
    cwd.reset();
    EXPECT_EQ(status, "game executable has no parent directory");
    EXPECT_TRUE(shell.calls.empty());
}

// ---- with the real shell start ---------------------------------------------------

struct Record {
    std::string pid, cwd;
    std::vector<std::string> args;
};

// A client whose "game" is a script that writes its working folder and
// arguments into `records` and ends.
class RealStartTest : public ::testing::Test {
protected:
    fs::path make_game(const fs::path& client, const std::string& first_line = "#!/bin/sh") {
        const fs::path exe = client / "system/l2.exe";
        write_file(exe, first_line + "\n" + recorder_body());
        fs::permissions(exe, fs::perms(0755));
        return exe;
    }
    std::string recorder_body() const {
        const std::string dir = records_.string();
        return "out='" + dir + "'/$$\n"
               "{ echo $$; pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$out.tmp\"\n"
               "mv \"$out.tmp\" \"$out.rec\"\n";
    }
    // Waits until `n` records exist.
    std::vector<Record> wait_for(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            std::vector<Record> out;
            for (const auto& e : fs::directory_iterator(records_)) {
                if (e.path().extension() != ".rec") continue;
                std::istringstream in(read_file(e.path()));
                Record r;
                std::getline(in, r.pid);
                std::getline(in, r.cwd);
                for (std::string line; std::getline(in, line);) r.args.push_back(line);
                out.push_back(r);
            }
            if (out.size() >= n || std::chrono::steady_clock::now() > deadline) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    TempDir tmp_;
    fs::path records_ = [this] {
        fs::create_directories(tmp_ / "records");
        return tmp_ / "records";
    }();
};

// Children of this process that are zombies.
std::vector<int> zombie_children() {
    std::vector<int> out;
    const std::string me = std::to_string(::getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me && state == "Z") out.push_back(std::stoi(name));
    }
    return out;
}

// Waits until process `pid` has ended (gone, or a zombie of someone).
void wait_until_ended(const std::string& pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in("/proc/" + pid + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(RealStartTest, GameGetsOneArgumentAndItsOwnFolderAndLeavesNoZombie) {
    // Blanks, quotes and shell syntax in the path must reach the game as they are.
    const fs::path client = tmp_ / "Игрок 🎮 $(touch pwned); 'q' \"d\"" / "velmora";
    const fs::path exe = make_game(client);
    log::Capture cap;
    EXPECT_EQ(start_game(Config{client, exe}, platform::shell_start), std::nullopt);

    auto records = wait_for(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cwd, (client / "system").string());
    EXPECT_EQ(records[0].args, std::vector<std::string>{kParameter});
    EXPECT_FALSE(fs::exists(client / "system/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_TRUE(cap.events().empty());

    wait_until_ended(records[0].pid);
    EXPECT_EQ(zombie_children(), std::vector<int>{});
}

TEST_F(RealStartTest, PlayTwiceStartsTwoGames) {
    const fs::path exe = make_game(tmp_ / "client");
    EXPECT_EQ(start_game(Config{tmp_ / "client", exe}, platform::shell_start), std::nullopt);
    EXPECT_EQ(start_game(Config{tmp_ / "client", exe}, platform::shell_start), std::nullopt);
    auto records = wait_for(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].pid, records[1].pid);
    for (const auto& r : records) {
        wait_until_ended(r.pid);
        EXPECT_EQ(r.args, std::vector<std::string>{kParameter});
    }
    EXPECT_EQ(zombie_children(), std::vector<int>{});
}

TEST_F(RealStartTest, RelativeGamePathIsStartedFromItsFolder) {
    const fs::path exe = make_game(tmp_ / "velmora/sub");
    std::optional<testing::ScopedCwd> cwd(std::in_place, tmp_.path());
    const auto status = start_game(Config{"./velmora", fs::path("./velmora/sub/system/l2.exe")}, platform::shell_start);
    cwd.reset();
    EXPECT_EQ(status, std::nullopt);
    auto records = wait_for(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cwd, (tmp_ / "velmora/sub/system").string());
}

TEST_F(RealStartTest, FileThatCannotBeExecutedReportsTheOsError) {
    const fs::path exe = make_game(tmp_ / "client");
    fs::permissions(exe, fs::perms(0644));  // even root needs an execute bit
    EXPECT_EQ(start_game(Config{tmp_ / "client", exe}, platform::shell_start),
              "failed to start " + exe.string() + ": Permission denied (os error 13)");
    EXPECT_EQ(zombie_children(), std::vector<int>{});
}

TEST_F(RealStartTest, WindowsProgramRunsThroughWineWhenWineIsThere) {
    // Not a format this system runs by itself: exec fails with ENOEXEC.
    const fs::path exe = tmp_ / "client/system/l2.exe";
    write_file(exe, std::string("MZ\x90\0\x03\0\0\0", 8));
    fs::permissions(exe, fs::perms(0755));

    testing::ScopedEnv env;
    env.set("PATH", (tmp_ / "no-wine").string() + ":/bin:/usr/bin");
    EXPECT_EQ(start_game(Config{tmp_ / "client", exe}, platform::shell_start),
              "failed to start " + exe.string() + ": Exec format error (os error 8)");

    const fs::path fake_wine = tmp_ / "bin/wine";
    write_file(fake_wine, "#!/bin/sh\n" + recorder_body());
    fs::permissions(fake_wine, fs::perms(0755));
    env.set("PATH", (tmp_ / "no-wine").string() + ":" + (tmp_ / "bin").string() + ":/bin:/usr/bin");
    EXPECT_EQ(start_game(Config{tmp_ / "client", exe}, platform::shell_start), std::nullopt);
    auto records = wait_for(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cwd, (tmp_ / "client/system").string());
    EXPECT_EQ(records[0].args, (std::vector<std::string>{exe.string(), kParameter}));
}

TEST_F(RealStartTest, WineFoundThroughARelativePathEntryStillRuns) {
    const fs::path exe = tmp_ / "client/system/l2.exe";
    write_file(exe, "not a program of this system");
    fs::permissions(exe, fs::perms(0755));
    write_file(tmp_ / "bin/wine", "#!/bin/sh\n" + recorder_body());
    fs::permissions(tmp_ / "bin/wine", fs::perms(0755));
    testing::ScopedEnv env;
    env.set("PATH", "bin:/bin:/usr/bin");
    std::optional<testing::ScopedCwd> cwd(std::in_place, tmp_.path());
    const auto status = start_game(Config{tmp_ / "client", exe}, platform::shell_start);
    cwd.reset();
    EXPECT_EQ(status, std::nullopt);
    auto records = wait_for(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, (std::vector<std::string>{exe.string(), kParameter}));
}

}  // namespace
}  // namespace launcher
