// The window's state: its construction and the job starts.
#include "app.hpp"

#include "game_lookup.hpp"
#include "game_start.hpp"
#include "install.hpp"
#include "patch.hpp"
#include "theme.hpp"

#include <future>
#include <system_error>
#include <utility>

namespace launcher {

namespace fs = std::filesystem;

namespace {

// The parent of `p`, when it has one that is a path of its own: "l2.exe" has
// none, and neither has a bare root.
std::optional<fs::path> parent_of(const fs::path& p) {
    if (!p.has_relative_path()) return std::nullopt;
    fs::path parent = p.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
}

// Config::load, then the game looked up afresh: the stored `game_exe` is
// never trusted.
Config settings_with_fresh_lookup(const platform::Services& platform) {
    Config config = Config::load();
    if (auto exe = platform.current_exe()) {
        if (auto own_dir = parent_of(*exe)) {
            if (auto found = locate_game_exe(*own_dir)) {
                // The launcher sits beside (or one level above) a client:
                // that is the install, whatever the settings say.
                config.install_dir = std::move(*own_dir);
                config.game_exe = std::move(found);
                return config;
            }
        }
    }
    config.game_exe = locate_game_exe(config.install_dir);
    return config;
}

void spawn_detached(WorkerEntry entry, ProgressSender sender, WorkerJob job) {
    auto thread = spawn_worker(std::move(entry), std::move(sender), std::move(job));
    // Without a thread no job can ever run; nothing the player does mends it.
    if (!thread) fatal(thread.error().long_form());
    thread->detach();
}

}  // namespace

bool is_game_file(const std::optional<fs::path>& exe) {
    std::error_code ec;
    return exe && fs::is_regular_file(*exe, ec);
}

fs::path client_root(const Config& config) {
    if (config.game_exe) {
        if (auto system_dir = parent_of(*config.game_exe)) {
            if (auto root = parent_of(*system_dir)) return *root;
        }
    }
    return config.install_dir;
}

AppImages AppImages::decode() {
    auto logo = std::async(std::launch::async | std::launch::deferred, [] { return texture_image(load_logo()); });
    AppImages images;
    images.backdrop = texture_image(load_backdrop());
    images.logo = logo.get();
    return images;
}

App::App(std::shared_ptr<Gui> ctx, platform::Services services, Endpoints urls)
    : App(std::move(ctx), std::move(services), std::move(urls), AppImages::decode()) {}

App::App(std::shared_ptr<Gui> ctx, platform::Services services, Endpoints urls, AppImages images)
    : gui(std::move(ctx)), platform(std::move(services)), endpoints(std::move(urls)) {
    install_theme();
    config = settings_with_fresh_lookup(platform);
    logo = load_linear_texture(gui, "logo", images.logo);
    backdrop = load_linear_texture(gui, "backdrop", images.backdrop);
    glass = load_linear_texture(gui, "glass", glass_gradient());
}

ProgressSender App::begin_job(JobKind kind) {
    JobChannel channel = open_job_channel(gui);
    // Replacing the receiver drops the older job's end: its later messages
    // are discarded by its own sender.
    rx = std::move(channel.receiver);
    job = kind;
    cancel = new_cancel_flag();
    progress = progress::Connecting{};
    status.reset();
    return std::move(channel.sender);
}

void App::start_patch() {
    patch_state = PatchState::Running;
    ProgressSender sender = begin_job(JobKind::Patch);
    WorkerJob work{endpoints.manifest_url, client_root(config), cancel};
    spawn_detached([](ProgressSender s, WorkerJob j) { run_patch_worker(std::move(s), std::move(j)); },
                   std::move(sender), std::move(work));
}

void App::start_install() {
    patch_state = PatchState::Unchecked;
    ProgressSender sender = begin_job(JobKind::Install);
    WorkerJob work{endpoints.archive_url, config.install_dir, cancel};
    spawn_detached([](ProgressSender s, WorkerJob j) { run_install_worker(std::move(s), std::move(j)); },
                   std::move(sender), std::move(work));
}

void launch_game(App& app) { app.status = start_game(app.config, app.platform.shell_start); }

}  // namespace launcher
