// The window's state and what acts on it: the job starts, the per-frame
// logic, and the drawing of the status card with its action area. The state
// and the logic (app.cpp, app_logic.cpp) know nothing of drawing; the card
// (app_card.cpp) and the action area (app_actions.cpp) read the state and
// call the same methods a test calls directly.
#pragma once

#include "assets.hpp"
#include "config.hpp"
#include "endpoints.hpp"
#include "gui.hpp"
#include "platform_gui.hpp"
#include "progress.hpp"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr std::string_view kAppTarget = "launcher::app";

enum class JobKind : std::uint8_t {
    Install,
    Patch,
    None,  // before the first job only
};

// The client check.
enum class PatchState : std::uint8_t {
    Unchecked,  // at start, at each install start and after a folder change
    Running,
    UpToDate,  // the only state in which Play shows
    Failed,    // a cancelled check too; the only state in which Update is enabled
};

// The clicks one frame reported on the Play/Update and Reinstall row.
struct RowClicks {
    bool main = false;
    bool reinstall = false;
};

// Whether the game executable exists as a file now: asked anew each time, as
// the file may go while the window is open.
[[nodiscard]] bool is_game_file(const std::optional<std::filesystem::path>& exe);

// The two large images the window shows, decoded and made ready for
// upload: next to a bare window, decoding them is most of what the first
// frame waits for, so the program does it beside the window's creation.
struct AppImages {
    TextureImage logo;
    TextureImage backdrop;

    // The logo and the backdrop side by side, on two threads where there
    // are two.
    [[nodiscard]] static AppImages decode();
};

struct App {
    // Applies the theme, loads the settings, looks for the game (next to the
    // launcher first, then in the stored install folder) and uploads the
    // textures. Starts no job: the first frame does. Keeps `ctx` for the
    // textures, the jobs' repaint requests and the window commands.
    App(std::shared_ptr<Gui> ctx, platform::Services services, Endpoints urls);
    // The same, with the images decoded ahead.
    App(std::shared_ptr<Gui> ctx, platform::Services services, Endpoints urls, AppImages images);

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- per frame ----
    // Takes the job's messages, reacts to its end, and starts the client
    // check when idle, unchecked and the game is there.
    void logic();

    // ---- job control ----
    // A new channel and cancel flag for a job of `kind`, shown as Connecting
    // with the status cleared; the sender goes to the worker.
    [[nodiscard]] ProgressSender begin_job(JobKind kind);
    void start_patch();
    void start_install();

    // After an install's Done: game lookup, relocation, settings saved.
    // Returns the installation notice to show while the follow-up check runs.
    [[nodiscard]] std::string on_install_done();

    // The folder choice behind "Change…": asks the platform's picker and,
    // when a folder is picked, takes it as the install folder.
    void choose_folder();

    // ---- drawing ----
    // The whole window, into the current (root) area: backdrop, title strip
    // with its glyph buttons, and the body.
    void ui();
    // What every frame is cleared to: fully transparent, so that only what
    // ui() paints shows.
    [[nodiscard]] static std::array<float, 4> clear_color();
    // The logo, then the status card in its frame, top-down in the area
    // from `top_left` to `bottom_right`.
    void body_ui(ImVec2 top_left, ImVec2 bottom_right);
    // The status card's contents from the current window's cursor across its
    // available width, at least `min_height` tall: install folder, the job's
    // phase with its bar, and the action area.
    void status_card_ui(float min_height);
    // The buttons that fit the situation, acting on their clicks at once,
    // and the status line under them.
    void actions_ui();
    // What a frame's clicks on the Play/Update and Reinstall row do. Only one
    // acts: when both report a click in one frame, Reinstall's is dropped, so
    // that no two jobs (or the game and an install) work on one folder.
    void on_row_clicks(RowClicks clicks, bool ready_to_play);

    std::shared_ptr<Gui> gui;
    Config config;
    TextureHandle logo;
    TextureHandle backdrop;
    TextureHandle glass;
    std::optional<Progress> progress;
    std::optional<ProgressChannel::Receiver> rx;
    CancelFlag cancel = new_cancel_flag();
    std::optional<std::string> status;
    JobKind job = JobKind::None;
    PatchState patch_state = PatchState::Unchecked;

    // Seams, not state: the operating system and the download host.
    platform::Services platform;
    Endpoints endpoints;
};

// Play: starts the game of `app.config` and shows the outcome in
// `app.status` (cleared when the game started).
void launch_game(App& app);

// What the status card shows of a job's last message.
struct Phase {
    std::string heading;
    std::string detail;              // may be empty
    std::optional<float> fraction;  // share done; absent: no share can be given (a sweep shows)
};

[[nodiscard]] Phase describe_progress(const Progress& message);
// "1023 B", "1.5 KB", … up to TB, one decimal from KB on.
[[nodiscard]] std::string format_bytes(std::uint64_t n);

inline constexpr float kCardMinHeight = 234.0f;

// The size of "Change…": its label's laid-out size plus the theme's button
// padding on each side.
[[nodiscard]] ImVec2 change_folder_button_size();

// The folder a client check works on: the folder that holds `system` when a
// game executable is known, else the install folder.
[[nodiscard]] std::filesystem::path client_root(const Config& config);

}  // namespace launcher
