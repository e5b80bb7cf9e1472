// The status card: install folder, the job's phase with its bar, and the
// action area at its foot.
#include "app.hpp"

#include "app_layout.hpp"
#include "imgui_math.hpp"
#include "overloaded.hpp"
#include "theme.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cfloat>

namespace launcher {

namespace {

constexpr float kCaptionSize = 11.0f;
constexpr float kTextSize = 13.0f;
constexpr float kGapAfterCaption = 2.0f;
constexpr float kGapAfterFolder = 12.0f;
constexpr float kGapInsteadOfPhase = 34.0f;
constexpr float kGapBeforeBar = 6.0f;
constexpr float kGapAfterBar = 14.0f;
constexpr const char* kChangeLabel = "Change…";

// A row holds its tallest item, and is never less than an interactive item.
float row_height(float content) { return std::max(layout::interaction_height(), content); }

std::optional<float> share(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return std::nullopt;
    return static_cast<float>(done) / static_cast<float>(total);
}

std::string bytes_of_total(std::uint64_t done, std::uint64_t total) {
    return fmt::format("{} / {}", format_bytes(done), format_bytes(total));
}

// "Change…" at the right end of `area`; picks a new install folder when
// clicked (enabled only while idle).
void change_folder_button(const Rect& area, App& app) {
    const ImVec2 size = change_folder_button_size();
    ImGui::SetCursorScreenPos(ImVec2(area.max.x - size.x, area.min.y + (area.height() - size.y) / 2.0f));
    if (themed_button(std::nullopt, Label{kChangeLabel, std::nullopt, false}, ButtonPalette::secondary(),
                      !is_busy(app.progress))
            .clicked)
        app.choose_folder();
}

// "INSTALL FOLDER" at the left of `row`, "Change…" at its right end.
void folder_caption_row(const Rect& row, App& app) {
    ImFont* caption = font_at(kCaptionSize);
    layout::paint_text(ImVec2(row.min.x, row.min.y + (row.height() - caption->FontSize) / 2.0f), caption, MUTED,
                       "INSTALL FOLDER");
    change_folder_button(row, app);
}

// `detail` ending at the right end of `area`, centred vertically.
void detail_label(const Rect& area, std::string_view detail) {
    ImFont* text = font_at(kTextSize);
    const float width = layout::text_width(text, detail);
    layout::paint_text(ImVec2(area.max.x - width, area.min.y + (area.height() - text->FontSize) / 2.0f), text,
                       MUTED, detail);
}

// The phase's heading at the left of `row`, its detail at the right end.
void phase_caption_row(const Rect& row, std::string_view heading, std::string_view detail) {
    ImFont* text = font_at(kTextSize);
    // Neither text is cut: a long heading runs on.
    layout::paint_text(ImVec2(row.min.x, row.min.y + (row.height() - text->FontSize) / 2.0f), text, TEXT, heading);
    detail_label(row, detail);
}

}  // namespace

ImVec2 change_folder_button_size() {
    const float size = text_style_size(TextStyle::Button);
    const ImVec2 text = font_at(size)->CalcTextSizeA(size, FLT_MAX, 0.0f, kChangeLabel);
    return text + ImGui::GetStyle().FramePadding * 2.0f;
}

Phase describe_progress(const Progress& message) {
    return std::visit(
        Overloaded{
            [](const progress::Connecting&) { return Phase{"Connecting", "", std::nullopt}; },
            [](const progress::Downloading& m) {
                if (!m.total) return Phase{"Downloading", format_bytes(m.done), std::nullopt};
                return Phase{"Downloading", bytes_of_total(m.done, *m.total), share(m.done, *m.total)};
            },
            [](const progress::Checking& m) {
                return Phase{"Checking files", fmt::format("{} / {}", m.done, m.total), share(m.done, m.total)};
            },
            [](const progress::Updating& m) {
                return Phase{fmt::format("Updating {}", m.file), bytes_of_total(m.done, m.total),
                             share(m.done, m.total)};
            },
            [](const progress::Unpacking& m) {
                return Phase{"Unpacking", bytes_of_total(m.done, m.total), share(m.done, m.total)};
            },
            [](const progress::Done&) { return Phase{"Ready to play", "", 1.0f}; },
            // The failure's text belongs to the status line, not the card.
            [](const progress::Failed&) { return Phase{"Failed", "", 0.0f}; },
        },
        message);
}

void App::status_card_ui(float min_height) {
    layout::Column column;

    ImFont* caption = font_at(kCaptionSize);
    ImFont* text = font_at(kTextSize);
    folder_caption_row(column.next(row_height(std::max(caption->FontSize, change_folder_button_size().y))), *this);
    column.gap(kGapAfterCaption);

    layout::one_line(column.next(text->FontSize), path_text(config.install_dir), text, TEXT,
                     layout::Align::Left, layout::Tooltip::WhenCut);
    column.gap(kGapAfterFolder);

    if (!progress) {
        column.gap(kGapInsteadOfPhase);
    } else {
        // The heading is made anew every frame: a file name longer than any
        // line could show is cut first, so a hostile one costs no more.
        const auto* updating = std::get_if<progress::Updating>(&*progress);
        const Phase phase =
            updating != nullptr && updating->file.size() > layout::kMostShownCharacters
                ? describe_progress(progress::Updating{
                      std::string(layout::first_characters(updating->file, layout::kMostShownCharacters)),
                      updating->done, updating->total})
                : describe_progress(*progress);
        phase_caption_row(column.next(row_height(text->FontSize)), phase.heading, phase.detail);
        column.gap(kGapBeforeBar);
        column.place_cursor();
        progress_bar(phase.fraction);
        column.take_last_item();
    }
    column.gap(kGapAfterBar);

    column.place_cursor();
    actions_ui();
    column.take_last_item();
    column.end(min_height);
}

std::string format_bytes(std::uint64_t n) {
    if (n < 1024) return fmt::format("{} B", n);
    constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(n) / 1024.0;
    std::size_t unit = 0;
    while (unit + 1 < units.size() && v >= 1024.0) {
        v /= 1024.0;
        ++unit;
    }
    // fmt rounds the exact binary value, ties to even, as the display wants.
    return fmt::format("{:.1f} {}", v, units[unit]);
}

}  // namespace launcher
