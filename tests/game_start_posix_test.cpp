// The game started through the real shell start on POSIX: programs the
// system runs itself, and Windows programs through Wine.
#include "game_start.hpp"

#include "build_config.hpp"
#include "game_lookup.hpp"
#include "install.hpp"
#include "log.hpp"
#include "support/http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/worker_probe.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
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

// ---- with the real shell start ---------------------------------------------------

struct Record {
    std::string pid, cwd;
    std::vector<std::string> args;
};

// A client whose "game" is a script that writes its working folder and
// arguments into `records` and ends. PATH is set to folders of the test's own
// for the whole test: which `wine` runs is the test's choice, never whatever
// the machine has installed, so the scripts call nothing through PATH.
class RealStartTest : public ::testing::Test {
protected:
    RealStartTest() {
        fs::create_directories(no_wine_);
        env_.set("PATH", no_wine_.string());
    }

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
               "/bin/mv \"$out.tmp\" \"$out.rec\"\n";
    }
    // A stand-in `wine` that records how it was called, in `dir`.
    void make_wine(const fs::path& dir) const {
        write_file(dir / "wine", "#!/bin/sh\n" + recorder_body());
        fs::permissions(dir / "wine", fs::perms(0755));
    }
    // Puts a stand-in `wine` on PATH, ahead of nothing else.
    void wine_on_path() {
        make_wine(tmp_ / "wine-bin");
        env_.set("PATH", no_wine_.string() + ":" + (tmp_ / "wine-bin").string());
    }
    void no_wine_on_path() { env_.set("PATH", no_wine_.string()); }

    // Waits until `n` records exist.
    std::vector<Record> wait_for(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            std::vector<Record> out = records();
            if (out.size() >= n || std::chrono::steady_clock::now() > deadline) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<Record> records() const {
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
        return out;
    }

    TempDir tmp_;
    fs::path records_ = [this] {
        fs::create_directories(tmp_ / "records");
        return tmp_ / "records";
    }();
    fs::path no_wine_ = tmp_ / "empty-bin";
    testing::ScopedEnv env_;
};

// Children of this process that are zombies.
// The text of /proc/{pid}/stat; empty once the process is gone. Other
// processes on the machine end at any time, and reading the file of one that
// just ended fails (libstdc++ throws from the stream then).
std::string proc_stat(const std::string& pid) {
    try {
        std::ifstream in("/proc/" + pid + "/stat");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<int> zombie_children() {
    std::vector<int> out;
    const std::string me = std::to_string(::getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = proc_stat(name);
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
        const std::string stat = proc_stat(pid);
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

// What Linux cannot run by itself (a Windows program, or a file without an
// execute bit, which is how every unpacked file arrives) goes to wine when
// PATH has one, and to a plain request for Wine when it has none.
TEST_F(RealStartTest, WhatLinuxCannotRunGoesThroughWine) {
    const std::string windows_program("MZ\x90\0\x03\0\0\0", 8);
    const std::string script = "#!/bin/sh\n" + recorder_body();
    enum class Runs { Nothing, Game, Wine };
    struct Case {
        const char* name;
        std::string content;
        fs::perms perms;
        bool wine;
        Runs runs;
        const char* status;  // with {} for the game's path; nullptr: started
    };
    const Case cases[] = {
        {"Windows program", windows_program, fs::perms(0755), true, Runs::Wine, nullptr},
        {"Windows program, no execute bit", windows_program, fs::perms(0644), true, Runs::Wine, nullptr},
        {"script, no execute bit", script, fs::perms(0644), true, Runs::Wine, nullptr},
        {"runnable script beside a wine", script, fs::perms(0755), true, Runs::Game, nullptr},
        {"unknown format", "not a program of this system", fs::perms(0755), true, Runs::Wine, nullptr},
        {"Windows program, no wine", windows_program, fs::perms(0755), false, Runs::Nothing,
         "This game needs Wine — please install it."},
        {"Windows program, no execute bit, no wine", windows_program, fs::perms(0644), false, Runs::Nothing,
         "This game needs Wine — please install it."},
        {"script, no execute bit, no wine", script, fs::perms(0644), false, Runs::Nothing,
         "This game needs Wine — please install it."},
        {"unknown format, no wine", "not a program of this system", fs::perms(0755), false, Runs::Nothing,
         "failed to start {}: Exec format error (os error 8)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path client = tmp_ / ("client" + std::to_string(++n));
        const fs::path exe = client / "system/l2.exe";
        write_file(exe, c.content);
        fs::permissions(exe, c.perms);
        if (c.wine) wine_on_path();
        else no_wine_on_path();

        const auto status = start_game(Config{client, exe}, platform::shell_start);
        if (c.status) EXPECT_EQ(status, fmt::format(fmt::runtime(c.status), exe.string()));
        else EXPECT_EQ(status, std::nullopt);

        // Only a start that reported success can leave a record behind.
        const auto seen = status ? records() : wait_for(1);
        if (c.runs == Runs::Nothing) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        if (seen.size() != 1) {
            ADD_FAILURE() << seen.size() << " records";
            continue;
        }
        EXPECT_EQ(seen[0].cwd, (client / "system").string());
        const auto expected = c.runs == Runs::Wine ? std::vector<std::string>{exe.string(), kParameter}
                                                   : std::vector<std::string>{kParameter};
        EXPECT_EQ(seen[0].args, expected);
        wait_until_ended(seen[0].pid);
        fs::remove(records_ / (seen[0].pid + ".rec"));
    }
    EXPECT_EQ(zombie_children(), std::vector<int>{});
}

TEST_F(RealStartTest, WineFoundThroughARelativePathEntryStillRuns) {
    const fs::path exe = tmp_ / "client/system/l2.exe";
    write_file(exe, std::string("MZ\x90\0\x03\0\0\0", 8));
    make_wine(tmp_ / "bin");
    env_.set("PATH", "bin");
    std::optional<testing::ScopedCwd> cwd(std::in_place, tmp_.path());
    const auto status = start_game(Config{tmp_ / "client", exe}, platform::shell_start);
    cwd.reset();
    EXPECT_EQ(status, std::nullopt);
    auto records = wait_for(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, (std::vector<std::string>{exe.string(), kParameter}));
}

// The player's whole road on Linux: Install unpacks the published zip (which
// sets no file attributes, whatever the archive says), the lookup finds the
// game, and Play starts it through wine in the game's own folder.
TEST_F(RealStartTest, InstalledClientStartsThroughWine) {
    // Made by Info-ZIP from an executable file, so the archive itself carries
    // the execute bits.
    write_file(tmp_ / "src/system/l2.exe", std::string("MZ\x90\0\x03\0\0\0 small game", 19));
    fs::permissions(tmp_ / "src/system/l2.exe", fs::perms(0755));
    const std::string cmd = "cd '" + (tmp_ / "src").string() + "' && /usr/bin/zip -q -r '" +
                            (tmp_ / "client.zip").string() + "' system >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    testing::HttpServer server;
    server.serve("/client/client.zip", read_file(tmp_ / "client.zip"));

    const fs::path install = tmp_ / "Games/velmora";
    const auto messages = testing::run_worker(
        [](ProgressSender s, WorkerJob j) { run_install_worker(std::move(s), std::move(j), std::chrono::seconds(5)); },
        WorkerJob{server.url("/client/client.zip"), install, new_cancel_flag()});
    ASSERT_FALSE(messages.empty());
    ASSERT_EQ(messages.back(), Progress(progress::Done{})) << describe(messages.back());

    const auto found = locate_game_exe(install);
    ASSERT_EQ(found, install / "system/l2.exe");
    EXPECT_EQ(fs::status(*found).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
              fs::perms::none);

    wine_on_path();
    EXPECT_EQ(start_game(Config{install, *found}, platform::shell_start), std::nullopt);
    auto records = wait_for(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cwd, (install / "system").string());
    EXPECT_EQ(records[0].args, (std::vector<std::string>{found->string(), kParameter}));
}

}  // namespace
}  // namespace launcher
