// Runs one platform call in a process of its own and prints its outcome as
// UTF-8, so that Windows tests can see it from another process.
//   platform_probe_win32 lock <file>   takes the lock; holds it until stdin closes
//   platform_probe_win32 exe           prints the running executable's path
//   platform_probe_win32 folders       prints the roaming, local and profile folders
//   platform_probe_win32 instance <dir>  takes the launcher's lock in the folder, as
//                                      Locked, AlreadyRunning or Unguarded: <error>;
//                                      holds it until stdin closes
//   platform_probe_win32 crash         writes through a null pointer
//   platform_probe_win32 move|copy <file> [move|copy <file>]...
//                                      moves (renames) or copies its own file to each
//                                      place in turn, as relocation does, printing
//                                      its path after each
#include "instance.hpp"
#include "platform.hpp"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace launcher;

namespace {

std::string utf8(const std::filesystem::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

int lock(const std::filesystem::path& file) {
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
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    return 0;
}

int exe() {
    auto path = platform::current_exe();
    if (!path) {
        std::printf("error: %s\n", path.error().long_form().c_str());
        return 0;
    }
    std::printf("%s\n", utf8(*path).c_str());
    return 0;
}

int instance(const std::filesystem::path& dir) {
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
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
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

int relocate(const std::vector<std::wstring>& steps) {
    for (std::size_t i = 0; i + 1 < steps.size(); i += 2) {
        auto from = platform::current_exe();
        if (!from) {
            std::printf("error: %s\n", from.error().long_form().c_str());
            return 0;
        }
        const std::filesystem::path to = steps[i + 1];
        platform::note_exe_move(*from, to);
        std::error_code ec;
        if (steps[i] == L"move") std::filesystem::rename(*from, to, ec);
        else std::filesystem::copy_file(*from, to, ec);
        if (ec) std::printf("error: %s\n", ec.message().c_str());
        exe();
    }
    return 0;
}

int crash() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}

}  // namespace

int main() {
    // Binary: no \r before each \n, and the bytes of UTF-8 left alone.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::vector<std::wstring> args(wide, wide + argc);
    LocalFree(wide);
    if (argc == 3 && args[1] == L"lock") return lock(args[2]);
    if (argc == 2 && args[1] == L"exe") return exe();
    if (argc == 2 && args[1] == L"crash") return crash();
    if (argc == 2 && args[1] == L"folders") return folders();
    if (argc == 3 && args[1] == L"instance") return instance(args[2]);
    if (argc >= 3 && argc % 2 == 1 && (args[1] == L"move" || args[1] == L"copy")) return relocate({args.begin() + 1, args.end()});
    std::fprintf(stderr, "usage: platform_probe_win32 lock <file> | instance <dir> | exe | folders | crash | move|copy <file>...\n");
    return 2;
}
