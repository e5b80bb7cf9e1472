// The shell probe's POSIX half: its arguments as the bytes they are, and the
// save under a file size limit.
#include "shell_probe.hpp"

#include "config.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <sys/resource.h>

using namespace launcher;

namespace {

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
    if (argc == 5 && std::string_view(argv[1]) == "save-limited") return save_limited(argv[2], argv[3], argv[4]);
    return probe::run({argv + 1, argv + argc});
}
