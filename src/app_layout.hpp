// What the card and the action area share for laying out and painting text:
// a top-down column placed by hand, and one-line labels that cut long texts
// with an ellipsis.
#pragma once

#include "imgui_math.hpp"
#include "theme.hpp"

#include <imgui.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher::layout {

// A top-down area over the current window's available width, from the
// cursor. Items are placed by hand: Dear ImGui's own cursor rounds every
// line down to a whole point, which the fixed gaps must not be.
class Column {
public:
    Column();

    [[nodiscard]] float left() const { return left_; }
    [[nodiscard]] float width() const { return width_; }
    [[nodiscard]] float top() const { return top_; }

    // The next item's rectangle, `height` tall across the whole width; the
    // item spacing of the theme follows it.
    Rect next(float height);
    // Space of its own, on top of the item spacing.
    void gap(float points) { y_ += points; }
    // Puts Dear ImGui's cursor at the next item, for widgets that place
    // themselves (the progress bar), then takes what they took.
    void place_cursor() const { ImGui::SetCursorScreenPos(ImVec2(left_, y_)); }
    void take_last_item();
    // Reserves the whole column, at least `min_height` tall, as one item of
    // the window, and leaves the cursor below it.
    void end(float min_height = 0.0f);

private:
    float left_;
    float top_;
    float width_;
    float y_;
};

// The frame height of the theme's button text style: the least height of a
// row that holds interactive items.
[[nodiscard]] float interaction_height();

[[nodiscard]] float text_width(ImFont* font, std::string_view text);
// `text` painted at `pos` (its top left), taking no space. Only what can
// reach the current clip area is handed to Dear ImGui, so a text of any
// length costs a frame no more than a line of it.
void paint_text(ImVec2 pos, ImFont* font, Colour colour, std::string_view text);

// Most characters a one-line label ever hands to Dear ImGui: far more than
// fit across the window at the smallest size, few enough that laying them
// out costs nothing a frame would notice.
inline constexpr std::size_t kMostShownCharacters = 1024;
// Most characters a tooltip shows; a longer text ends in "…".
inline constexpr std::size_t kMostTooltipCharacters = 2048;

// The start of `text` that can show on one line `width` points wide, and a
// few characters more, so that a text cut there still measures wider than
// `width`; never more than kMostShownCharacters characters.
[[nodiscard]] std::string_view shown_part(ImFont* font, std::string_view text, float width);
// The first `most` characters of `text` (all of it when shorter).
[[nodiscard]] std::string_view first_characters(std::string_view text, std::size_t most);

enum class Align { Left, Centre };
enum class Tooltip { WhenCut, Always };

// One line of `text` in `box`, centred vertically: cut at the end with an
// ellipsis when wider than the box; hovering shows the text in a
// tooltip (at most kMostTooltipCharacters of it), always or only when it was
// cut. Takes no space of its own.
void one_line(const Rect& box, std::string_view text, ImFont* font, Colour colour, Align align, Tooltip tooltip);

}  // namespace launcher::layout
