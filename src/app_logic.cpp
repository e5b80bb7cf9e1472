// The per-frame logic: follow the current job to its end, react to it, and
// start the client check by itself.
#include "app.hpp"

#include "game_lookup.hpp"
#include "log.hpp"
#include "relocate.hpp"
#include "utf8.hpp"

#include <utility>

namespace launcher {

namespace fs = std::filesystem;

namespace {

// Every message waiting, keeping only the last. `closed` tells whether every
// sender is gone.
struct Drained {
    std::optional<Progress> last;
    bool closed = false;
};

Drained drain(ProgressChannel::Receiver& rx) {
    Drained out;
    for (;;) {
        auto message = rx.try_recv();
        if (!message) {
            out.closed = message.error() == TryRecvError::Disconnected;
            return out;
        }
        out.last = std::move(*message);
    }
}

std::string_view kind_name(JobKind kind) {
    switch (kind) {
        case JobKind::Install: return "install";
        case JobKind::Patch: return "client check";
        case JobKind::None: break;
    }
    return "job";
}

// A failed save costs only the file: the choice stays in effect in memory.
void persist(const Config& config) {
    if (auto saved = config.save(); !saved)
        log::warn(kAppTarget, "could not persist config: {}", saved.error().long_form());
}

// A worker always ends with Done or Failed; one that ends without (its thread
// gone some other way) would leave the window busy for good, offering a
// Cancel that nobody reads. Its end counts as a failure instead.
constexpr std::string_view kJobLostText = "The job stopped without finishing.";

}  // namespace

void App::logic() {
    Drained drained;
    if (rx) drained = drain(*rx);
    if (drained.closed && !(drained.last && is_final(*drained.last))) {
        log::error(kAppTarget, "{} ended without a final message", kind_name(job));
        drained.last = progress::Failed{std::string(kJobLostText)};
    }

    std::optional<std::string> notice;
    if (drained.last) {
        if (std::holds_alternative<progress::Done>(*drained.last)) {
            if (job == JobKind::Install) {
                notice = on_install_done();
            } else {
                rx.reset();
                patch_state = PatchState::UpToDate;
                status = "Client is up to date.";
            }
        } else if (const auto* failed = std::get_if<progress::Failed>(&*drained.last)) {
            rx.reset();
            if (job == JobKind::Patch) patch_state = PatchState::Failed;
            status = failed->text;
        }
        progress = std::move(drained.last);
    }

    if (notice) {
        // The check follows every install at once, client found or not; the
        // notice goes up after its start, which clears the status.
        start_patch();
        status = std::move(notice);
    }

    if (!rx && patch_state == PatchState::Unchecked && is_game_file(config.game_exe)) start_patch();
}

std::string App::on_install_done() {
    config.game_exe = locate_game_exe(config.install_dir);
    rx.reset();

    std::string notice = "Installation complete.";
    // The target's name for the log; relocation reads the path itself again.
    fs::path target = config.install_dir;
    if (auto exe = platform.current_exe()) target /= exe->filename();
    auto moved = relocate_launcher(config.install_dir, platform.current_exe);
    if (!moved) {
        // The install itself succeeded: the player hears nothing of this.
        log::warn(kAppTarget, "could not move launcher into the game folder: {}", moved.error().long_form());
    } else if (*moved == Relocation::Moved) {
        log::info(kAppTarget, "launcher moved to {}", path_text(target));
        notice = "Installation complete. Launcher moved to the game folder.";
    } else if (*moved == Relocation::Copied) {
        log::info(kAppTarget, "launcher copied to {}, original left behind", path_text(target));
        notice = "Installation complete. Launcher copied to the game folder — you can delete the one you downloaded.";
    }

    persist(config);
    return notice;
}

void App::choose_folder() {
    // Blocks the GUI thread until the dialog closes; it opens only while idle.
    auto picked = platform.pick_folder("Choose install folder", config.install_dir);
    if (!picked) return;
    config.install_dir = std::move(*picked);
    config.game_exe = locate_game_exe(config.install_dir);
    patch_state = PatchState::Unchecked;
    persist(config);
}

}  // namespace launcher
