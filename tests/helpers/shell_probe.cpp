// Runs one launcher-shell or platform operation in a process of its own and
// prints its outcome as UTF-8, so that tests can run it as another process,
// as another user, or from a file that moves while it runs.
//   shell_probe lock <file>             takes the platform lock on the file: Granted,
//                                       HeldElsewhere or error: <text>; holds it until
//                                       stdin closes
//   shell_probe instance <dir>          takes the launcher's lock in the folder: Locked,
//                                       AlreadyRunning or Unguarded: <text>; holds it
//                                       until stdin closes
//   shell_probe exe [--after-stdin]     prints the running executable's path; with
//                                       --after-stdin says "ready" first and waits
//                                       until stdin closes
//   shell_probe folders                 prints the roaming, local and profile folders
//   shell_probe locate <folder>         prints the game executable found there
//   shell_probe relocate <exe> <install dir>
//   shell_probe relocate-self <install dir>...  relocates itself into each folder in
//                                       turn, as the launcher does after each install
//   shell_probe move|copy <file> [move|copy <file>]...
//                                       moves (renames) or copies its own file to each
//                                       place in turn, printing its path after each
//   shell_probe crash                   writes through a null pointer
// and on POSIX systems
//   shell_probe save-limited <config home> <max file bytes> <install dir>
#include "shell_probe.hpp"

#include "config.hpp"
#include "game_lookup.hpp"
#include "instance.hpp"
#include "log.hpp"
#include "platform.hpp"
#include "relocate.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace launcher::probe {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

void wait_for_stdin_to_close() {
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
}

int lock(const fs::path& file) {
    auto opened = platform::LockFile::open(file);
    if (!opened) {
        std::printf("error: %s\n", opened.error().long_form().c_str());
        return 0;
    }
    auto outcome = opened->try_lock_exclusive();
    if (!outcome) {
        std::printf("error: %s\n", outcome.error().long_form().c_str());
        return 0;
    }
    if (*outcome == platform::LockFile::Outcome::HeldElsewhere) {
        std::printf("HeldElsewhere\n");
        return 0;
    }
    std::printf("Granted\n");
    wait_for_stdin_to_close();
    return 0;
}

int instance(const fs::path& dir) {
    InstanceGuard guard = acquire_instance_lock(dir);
    if (auto* unguarded = std::get_if<instance_guard::Unguarded>(&guard)) {
        std::printf("Unguarded: %s\n", unguarded->error.long_form().c_str());
        return 0;
    }
    if (std::holds_alternative<instance_guard::AlreadyRunning>(guard)) {
        std::printf("AlreadyRunning\n");
        return 0;
    }
    std::printf("Locked\n");
    wait_for_stdin_to_close();
    return 0;
}

std::string exe_or_error() {
    auto exe = platform::current_exe();
    return exe ? utf8(*exe) : "error: " + exe.error().long_form();
}

int exe(bool after_stdin) {
    if (after_stdin) {
        std::printf("ready\n");
        wait_for_stdin_to_close();
    }
    std::printf("%s\n", exe_or_error().c_str());
    return 0;
}

int folders() {
    for (auto folder : {platform::KnownFolder::RoamingAppData, platform::KnownFolder::LocalAppData,
                        platform::KnownFolder::Profile}) {
        const auto path = platform::known_folder(folder);
        std::printf("%s\n", path ? utf8(*path).c_str() : "(none)");
    }
    return 0;
}

int locate(const fs::path& folder) {
    auto hit = locate_game_exe(folder);
    std::printf("%s\n", hit ? utf8(*hit).c_str() : "(none)");
    return 0;
}

const char* outcome_name(Relocation r) {
    const char* names[] = {"Stayed", "Moved", "Copied"};
    return names[static_cast<int>(r)];
}

int relocate(const fs::path& exe, const fs::path& install_dir) {
    log::Capture cap;
    auto r = relocate_launcher(install_dir, [exe]() -> Result<fs::path> { return exe; });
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
int relocate_self(const std::vector<fs::path>& install_dirs) {
    for (const fs::path& dir : install_dirs) {
        auto r = relocate_launcher(dir, platform::current_exe);
        std::printf("%s %s\n", r ? outcome_name(*r) : ("error: " + r.error().long_form()).c_str(),
                    exe_or_error().c_str());
    }
    return 0;
}

// Each step as relocation does it, without relocation's choices: the move
// noted first, then the plain rename or copy.
int move_or_copy(const std::vector<fs::path>& steps) {
    for (std::size_t i = 0; i + 1 < steps.size(); i += 2) {
        auto from = platform::current_exe();
        if (!from) {
            std::printf("error: %s\n", from.error().long_form().c_str());
            return 0;
        }
        const fs::path& to = steps[i + 1];
        platform::note_exe_move(*from, to);
        std::error_code ec;
        if (steps[i] == "move") fs::rename(*from, to, ec);
        else fs::copy_file(*from, to, ec);
        if (ec) std::printf("error: %s\n", ec.message().c_str());
        std::printf("%s\n", exe_or_error().c_str());
    }
    return 0;
}

int crash() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}

}  // namespace

int run(const std::vector<fs::path>& args) {
    const std::size_t n = args.size();
    const std::string cmd = n > 0 ? args[0].string() : "";
    const std::vector<fs::path> rest(args.begin() + (n > 0 ? 1 : 0), args.end());
    if (cmd == "lock" && n == 2) return lock(args[1]);
    if (cmd == "instance" && n == 2) return instance(args[1]);
    if (cmd == "exe" && n == 1) return exe(false);
    if (cmd == "exe" && n == 2 && args[1] == "--after-stdin") return exe(true);
    if (cmd == "folders" && n == 1) return folders();
    if (cmd == "locate" && n == 2) return locate(args[1]);
    if (cmd == "relocate" && n == 3) return relocate(args[1], args[2]);
    if (cmd == "relocate-self" && n >= 2) return relocate_self(rest);
    if ((cmd == "move" || cmd == "copy") && n % 2 == 0) return move_or_copy(args);
    if (cmd == "crash" && n == 1) return crash();
    std::fprintf(stderr,
                 "usage: shell_probe lock <file> | instance <dir> | exe [--after-stdin] | folders | locate <folder> | "
                 "relocate <exe> <dir> | relocate-self <dir>... | move|copy <file>... | crash | save-limited ...\n");
    return 2;
}

}  // namespace launcher::probe
