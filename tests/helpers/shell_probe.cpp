// Runs one launcher-shell operation in a process of its own, so that tests can
// run it as another process or as another user, and prints its outcome.
//   shell_probe lock <settings dir>          holds the lock until stdin closes
//   shell_probe locate <folder>
//   shell_probe relocate <exe> <install dir>
//   shell_probe relocate-self <install dir>...   moves itself into each folder in turn
//   shell_probe exe-path                          says where it lies once stdin closes
//   shell_probe save-limited <config home> <max file bytes> <install dir>
#include "config.hpp"
#include "game_lookup.hpp"
#include "instance.hpp"
#include "log.hpp"
#include "platform.hpp"
#include "relocate.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <unistd.h>

using namespace launcher;

namespace {

int lock(const char* dir) {
    InstanceGuard guard = acquire_instance_lock(dir);
    if (auto* u = std::get_if<instance_guard::Unguarded>(&guard)) {
        std::printf("Unguarded: %s\n", u->error.long_form().c_str());
        return 0;
    }
    if (std::holds_alternative<instance_guard::AlreadyRunning>(guard)) {
        std::printf("AlreadyRunning\n");
        return 0;
    }
    std::printf("Locked\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

int locate(const char* folder) {
    auto hit = locate_game_exe(folder);
    std::printf("%s\n", hit ? hit->c_str() : "(none)");
    return 0;
}

const char* outcome_name(Relocation r) {
    const char* names[] = {"Stayed", "Moved", "Copied"};
    return names[static_cast<int>(r)];
}

int relocate(const char* exe, const char* install_dir) {
    log::Capture cap;
    auto r = relocate_launcher(install_dir, [exe]() -> Result<std::filesystem::path> { return exe; });
    if (!r) {
        std::printf("error: %s\n", r.error().long_form().c_str());
    } else {
        std::printf("%s\n", outcome_name(*r));
    }
    for (const auto& m : cap.messages("launcher::relocate", log::Level::Debug)) std::printf("debug: %s\n", m.c_str());
    return 0;
}

// As the launcher does after each install of one session: each line is the
// outcome and where the running executable then lies.
int relocate_self(int count, char** install_dirs) {
    for (int i = 0; i < count; ++i) {
        auto r = relocate_launcher(install_dirs[i], platform::current_exe);
        auto exe = platform::current_exe();
        std::printf("%s %s\n", r ? outcome_name(*r) : ("error: " + r.error().long_form()).c_str(),
                    exe ? exe->c_str() : ("error: " + exe.error().long_form()).c_str());
    }
    return 0;
}

int exe_path() {
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    auto exe = platform::current_exe();
    std::printf("%s\n", exe ? exe->c_str() : ("error: " + exe.error().long_form()).c_str());
    return 0;
}

int save_limited(const char* config_home, const char* limit, const char* install_dir) {
    ::setenv("XDG_CONFIG_HOME", config_home, 1);
    ::setenv("XDG_DATA_HOME", config_home, 1);
    // Writing past the limit then fails with EFBIG instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t max = std::strtoull(limit, nullptr, 10);
    rlimit rl{max, max};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) {
        std::printf("setrlimit failed\n");
        return 2;
    }
    auto r = Config{.install_dir = install_dir, .game_exe = std::nullopt}.save();
    std::printf("%s\n", r ? "ok" : ("error: " + r.error().long_form()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view cmd = argc > 1 ? argv[1] : "";
    if (cmd == "lock" && argc == 3) return lock(argv[2]);
    if (cmd == "locate" && argc == 3) return locate(argv[2]);
    if (cmd == "relocate" && argc == 4) return relocate(argv[2], argv[3]);
    if (cmd == "relocate-self" && argc >= 3) return relocate_self(argc - 2, argv + 2);
    if (cmd == "exe-path" && argc == 2) return exe_path();
    if (cmd == "save-limited" && argc == 5) return save_limited(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: shell_probe lock|locate|relocate|relocate-self|exe-path|save-limited ...\n");
    return 2;
}
