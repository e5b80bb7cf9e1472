#include "relocate.hpp"

#include "file_io.hpp"
#include "log.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

#include <system_error>
#include <vector>

namespace launcher {

namespace fs = std::filesystem;

namespace {

// Components with "." and the empty name of a trailing separator left out;
// ".." is kept as it is, since resolving it needs the disk.
std::vector<fs::path> significant_components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const fs::path& part : p) {
        if (part.empty() || part == ".") continue;
        out.push_back(part);
    }
    return out;
}

bool same_folder(const fs::path& launcher_dir, const fs::path& install_dir) {
    const auto a = platform::canonical(launcher_dir);
    const auto b = platform::canonical(install_dir);
    if (a && b) return significant_components(*a) == significant_components(*b);
    return significant_components(launcher_dir) == significant_components(install_dir);
}

}  // namespace

Result<Relocation> relocate_launcher(const fs::path& install_dir, const platform::CurrentExe& current_exe) {
    auto exe_result = current_exe();
    if (!exe_result) return fail(std::move(exe_result.error()).context("cannot determine current executable"));
    const fs::path exe = std::move(*exe_result);

    const fs::path file_name = exe.filename();
    if (file_name.empty()) return fail("executable path has no file name");
    const fs::path target = install_dir / file_name;
    if (!exe.has_parent_path()) return fail("executable path has no parent");
    const fs::path launcher_dir = exe.parent_path();

    if (same_folder(launcher_dir, install_dir)) return Relocation::Stayed;

    std::error_code ec;
    fs::create_directories(install_dir, ec);
    if (ec) return fail(Error::from(ec).context(fmt::format("cannot create {}", path_text(install_dir))));

    // Told before anything moves: once the old file is deleted, nothing tells
    // any more that it was the one we run from. While it stays in place it
    // remains the answer, so a failed move changes nothing.
    platform::note_exe_move(exe, target);

    // A rename is all or nothing; when it fails (another volume, say) the copy
    // below takes over and its error is the one worth reporting. Never the
    // standard library's rename: on Windows it may copy by itself and call
    // that a move while the original stays behind.
    if (rename_over(exe, target)) return Relocation::Moved;

    // The old file is deleted only once the copy is complete, and the copy
    // replaces an older launcher there only once it is whole on the disk, so
    // a failure or a crash here never leaves the player without a launcher.
    if (auto copied = replace_with_copy(exe, target); !copied)
        return fail(std::move(copied.error()).context(fmt::format("cannot copy launcher to {}", path_text(target))));

    fs::remove(exe, ec);
    if (ec) {
        log::debug(kRelocateTarget, "left original launcher at {}: {}", path_text(exe),
                   Error::from(ec).long_form());
        return Relocation::Copied;
    }
    return Relocation::Moved;
}

}  // namespace launcher
