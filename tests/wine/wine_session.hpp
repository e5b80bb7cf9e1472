// The Windows build's programs, run under Wine from the Linux side on a
// virtual display of the test's own, so that xdotool drives their windows and
// ImageMagick photographs them as it does the Linux build's.
//
// The Windows build folder comes from the environment (VELMORA_WINDOWS_BUILD,
// set by the Windows build's ctest); a test fails when it is missing.
#pragma once

#include "support/virtual_display.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace launcher::testing {

// The Windows build folder named by VELMORA_WINDOWS_BUILD; throws when it is
// not set.
[[nodiscard]] std::filesystem::path windows_build();

// The name a Windows program under Wine gives a path of this machine: drive
// Z: is the root folder.
[[nodiscard]] std::string windows_path(const std::filesystem::path& path);

// A Wine session whose desktop lives on `display`: the prefix's wineserver and
// Wine's own background programs, started with DISPLAY naming it, and stopped
// when the object goes. Wine picks its display driver when the session
// starts, so a session started without a display has no windows at all.
// One session per prefix at a time: tests that share a prefix take turns
// (ctest RESOURCE_LOCK).
class WineSession {
public:
    // Throws when the session does not come up.
    WineSession(const VirtualDisplay& display, std::filesystem::path prefix);
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    // `exe` (a Windows program) with `args`, in this session, with only
    // `assignments` ("NAME=value") added to a clean environment.
    [[nodiscard]] std::vector<std::string> command(const std::filesystem::path& exe,
                                                   const std::vector<std::string>& args,
                                                   const std::vector<std::string>& assignments = {}) const;

    // The prefix's folder of the user the programs run as
    // (drive_c/users/<name>): their profile, with AppData below it.
    [[nodiscard]] std::filesystem::path user_folder() const;

private:
    // What every Wine process of the session is started with.
    [[nodiscard]] std::vector<std::string> environment() const;
    // Runs a Wine tool to its end with every descriptor on /dev/null: the
    // background programs it leaves behind would otherwise hold our pipe.
    void run_detached(const std::vector<std::string>& argv) const;

    const VirtualDisplay& display_;
    std::filesystem::path prefix_;
};

}  // namespace launcher::testing
