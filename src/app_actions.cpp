// The action area at the card's foot and the folder button: the buttons that
// fit the player's situation, acting on their clicks at once, and the status
// line.
#include "app.hpp"

#include "app_layout.hpp"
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
constexpr const char* kChangeLabel = "Change…";

bool is_failed(const std::optional<Progress>& p) { return p && std::holds_alternative<progress::Failed>(*p); }

// 19-point strong labels for the main buttons, the button text style for the others.
Label main_label(std::string text) { return Label{std::move(text), kMainTextSize, true}; }
Label plain_label(std::string text) { return Label{std::move(text), std::nullopt, false}; }

// One button of `size`, centred across `area`.
ButtonResponse centred_button(const ImRect& area, ImVec2 size, const Label& label, const ButtonPalette& palette) {
    ImGui::SetCursorScreenPos(ImVec2(area.Min.x + (area.GetWidth() - size.x) / 2.0f, area.Min.y));
    return themed_button(size, label, palette, true);
}

}  // namespace

void App::actions_ui(const std::shared_ptr<Gui>& ctx) {
    layout::Column column;
    if (is_busy(progress)) {
        const ImRect row = column.next(kSideButton.y);
        // Only the flag: the job stays current until its worker's last word.
        if (centred_button(row, kSideButton, plain_label("Cancel"), ButtonPalette::secondary()).clicked)
            launcher::cancel(cancel);
    } else if (is_game_file(config.game_exe)) {
        const bool ready = patch_state == PatchState::UpToDate && is_game_file(config.game_exe);
        const RowClicks clicks = play_row(column.next(kMainButton.y), kRowWidth, ready ? "Play###main" : "Update###main",
                                          ready, patch_state);
        on_row_clicks(ctx, clicks, ready);
    } else {
        const ImRect row = column.next(kMainButton.y);
        const char* text = is_failed(progress) ? "Retry###install" : "Install###install";
        if (centred_button(row, kMainButton, main_label(text), ButtonPalette::primary()).clicked) start_install(ctx);
    }

    // Drawn from the state after this frame's clicks.
    column.gap(kGapBeforeStatus);
    const ImRect strip = column.next(kStatusHeight);
    if (status) {
        layout::one_line(strip, *status, font_at(kStatusTextSize), is_failed(progress) ? DANGER : MUTED,
                         layout::Align::Centre, layout::Tooltip::Always);
    }
    column.end();
}

void App::on_row_clicks(const std::shared_ptr<Gui>& ctx, RowClicks clicks, bool ready_to_play) {
    if (clicks.main) {
        if (ready_to_play) launch_game(*this);
        else start_patch(ctx);
        return;
    }
    if (clicks.reinstall) start_install(ctx);
}

RowClicks play_row(const ImRect& area, float row_width, const std::string& main_text, bool ready_to_play,
                   PatchState patch_state) {
    const float lead = std::max(0.0f, (area.GetWidth() - row_width) / 2.0f);
    RowClicks clicks;
    ImGui::SetCursorScreenPos(ImVec2(area.Min.x + lead, area.Min.y));
    clicks.main = themed_button(kMainButton, main_label(main_text), ButtonPalette::primary(),
                                ready_to_play || patch_state == PatchState::Failed)
                      .clicked;
    ImGui::SetCursorScreenPos(
        ImVec2(area.Min.x + lead + kMainButton.x + ImGui::GetStyle().ItemSpacing.x, area.Min.y));
    clicks.reinstall = themed_button(kSideButton, plain_label("Reinstall"), ButtonPalette::secondary(), true).clicked;
    return clicks;
}

ImVec2 change_folder_button_size() {
    const float size = text_style_size(TextStyle::Button);
    const ImVec2 text = font_at(size)->CalcTextSizeA(size, FLT_MAX, 0.0f, kChangeLabel);
    return text + ImGui::GetStyle().FramePadding * 2.0f;
}

void change_folder_button(const ImRect& area, App& app) {
    const ImVec2 size = change_folder_button_size();
    ImGui::SetCursorScreenPos(ImVec2(area.Max.x - size.x, area.Min.y + (area.GetHeight() - size.y) / 2.0f));
    if (themed_button(std::nullopt, plain_label(kChangeLabel), ButtonPalette::secondary(), !is_busy(app.progress)).clicked)
        app.choose_folder();
}

}  // namespace launcher
