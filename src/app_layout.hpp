// What the card and the action area share for laying out and painting text:
// a top-down column placed by hand, and one-line labels that cut long texts
// with an ellipsis.
#pragma once

#include "theme.hpp"

#include <imgui.h>
#include <imgui_internal.h>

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
    ImRect next(float height);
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
// `text` painted at `pos` (its top left), taking no space.
void paint_text(ImVec2 pos, ImFont* font, Colour colour, std::string_view text);

enum class Align { Left, Centre };
enum class Tooltip { WhenCut, Always };

// One line of `text` in `box`, centred vertically: cut at the end with an
// ellipsis when wider than the box; hovering shows the whole text in a
// tooltip, always or only when it was cut. Takes no space of its own.
void one_line(const ImRect& box, std::string_view text, ImFont* font, Colour colour, Align align, Tooltip tooltip);

}  // namespace launcher::layout
