// The action area at the card's foot and the folder button: the buttons that
// fit the player's situation, acting on their clicks at once, and the status
// line.
#include "app.hpp"

#include "app_layout.hpp"
#include "imgui_math.hpp"
#include "theme.hpp"

#include <algorithm>

namespace launcher {

namespace {

constexpr float kRowWidth = 340.0f;
const ImVec2 kMainButton{190.0f, 46.0f};
const ImVec2 kSideButton{140.0f, 46.0f};
constexpr float kMainTextSize = 19.0f;
constexpr float kGapBeforeStatus = 6.0f;
constexpr float kStatusHeight = 20.0f;
constexpr float kStatusTextSize = 13.0f;
// 19-point strong labels for the main buttons, the button text style for the others.
Label main_label(std::string text) { return Label{std::move(text), kMainTextSize, true}; }
Label plain_label(std::string text) { return Label{std::move(text), std::nullopt, false}; }

// One button of `size`, centred across `area`.
ButtonResponse centred_button(const Rect& area, ImVec2 size, const Label& label, const ButtonPalette& palette) {
    ImGui::SetCursorScreenPos(ImVec2(area.min.x + (area.width() - size.x) / 2.0f, area.min.y));
    return themed_button(size, label, palette, true);
}

// The main button and Reinstall, `row_width` wide together and centred in
// `area` (at its left edge when it is narrower). Reports the clicks only.
RowClicks play_row(const Rect& area, float row_width, const std::string& main_text, bool ready_to_play,
                   PatchState patch_state) {
    const float lead = std::max(0.0f, (area.width() - row_width) / 2.0f);
    RowClicks clicks;
    ImGui::SetCursorScreenPos(ImVec2(area.min.x + lead, area.min.y));
    clicks.main = themed_button(kMainButton, main_label(main_text), ButtonPalette::primary(),
                                ready_to_play || patch_state == PatchState::Failed)
                      .clicked;
    ImGui::SetCursorScreenPos(ImVec2(area.min.x + lead + kMainButton.x + ImGui::GetStyle().ItemSpacing.x, area.min.y));
    clicks.reinstall = themed_button(kSideButton, plain_label("Reinstall"), ButtonPalette::secondary(), true).clicked;
    return clicks;
}

}  // namespace

void App::actions_ui() {
    layout::Column column;
    if (is_busy(progress)) {
        const Rect row = column.next(kSideButton.y);
        // Only the flag: the job stays current until its worker's last word.
        if (centred_button(row, kSideButton, plain_label("Cancel"), ButtonPalette::secondary()).clicked)
            launcher::cancel(cancel);
    } else if (is_game_file(config.game_exe)) {
        const bool ready = patch_state == PatchState::UpToDate && is_game_file(config.game_exe);
        const RowClicks clicks = play_row(column.next(kMainButton.y), kRowWidth, ready ? "Play###main" : "Update###main",
                                          ready, patch_state);
        on_row_clicks(clicks, ready);
    } else {
        const Rect row = column.next(kMainButton.y);
        const char* text = is_failed(progress) ? "Retry###install" : "Install###install";
        if (centred_button(row, kMainButton, main_label(text), ButtonPalette::primary()).clicked) start_install();
    }

    // Drawn from the state after this frame's clicks.
    column.gap(kGapBeforeStatus);
    const Rect strip = column.next(kStatusHeight);
    if (status) {
        layout::one_line(strip, *status, font_at(kStatusTextSize), is_failed(progress) ? DANGER : MUTED,
                         layout::Align::Centre, layout::Tooltip::Always);
    }
    column.end();
}

void App::on_row_clicks(RowClicks clicks, bool ready_to_play) {
    if (clicks.main) {
        if (ready_to_play) launch_game(*this);
        else start_patch();
        return;
    }
    if (clicks.reinstall) start_install();
}

}  // namespace launcher
