#include "app_layout.hpp"

#include "gui.hpp"
#include "utf8.hpp"

// The one file of the window that needs Dear ImGui's internals: labels cut
// with an ellipsis (RenderTextEllipsis) have no public form in 1.86.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

namespace launcher::layout {

namespace {
// Widest a tooltip's text runs before it wraps, in points from the
// tooltip's own left edge.
constexpr float kTooltipWidth = 600.0f;
}  // namespace

Column::Column()
    : left_(ImGui::GetCursorScreenPos().x),
      top_(ImGui::GetCursorScreenPos().y),
      width_(ImGui::GetContentRegionAvail().x),
      y_(top_) {}

Rect Column::next(float height) {
    const Rect r{ImVec2(left_, y_), ImVec2(left_ + width_, y_ + height)};
    y_ += height + ImGui::GetStyle().ItemSpacing.y;
    return r;
}

void Column::take_last_item() { y_ = ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y; }

void Column::end(float min_height) {
    const float used = std::max(y_ - ImGui::GetStyle().ItemSpacing.y - top_, 0.0f);
    ImGui::SetCursorScreenPos(ImVec2(left_, top_));
    // An item without an id: it neither takes hover from what lies in it nor
    // clicks.
    ImGui::Dummy(ImVec2(width_, std::max(used, min_height)));
}

float interaction_height() { return text_style_size(TextStyle::Button) + ImGui::GetStyle().FramePadding.y * 2.0f; }

float text_width(ImFont* font, std::string_view text) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

std::string_view first_characters(std::string_view text, std::size_t most) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < most && at < text.size(); ++n) at += utf8::next(text.substr(at)).length;
    return text.substr(0, at);
}

std::string_view shown_part(ImFont* font, std::string_view text, float width) {
    // Characters past the width still get laid out up to the cap when lines
    // break, so the cap comes first; a cut text carries a few characters past
    // the edge, which is what tells Dear ImGui's ellipsis that it was cut.
    constexpr std::size_t kPastTheEdge = 4;
    const std::string_view capped = first_characters(text, kMostShownCharacters);
    const char* fits_end = capped.data();
    (void)font->CalcTextSizeA(font->FontSize, std::max(width, 0.0f), 0.0f, capped.data(),
                              capped.data() + capped.size(), &fits_end);
    const std::size_t fits = static_cast<std::size_t>(fits_end - capped.data());
    return capped.substr(0, fits + first_characters(capped.substr(fits), kPastTheEdge).size());
}

void paint_text(ImVec2 pos, ImFont* font, Colour colour, std::string_view text) {
    if (text.empty()) return;
    text = shown_part(font, text, ImGui::GetWindowDrawList()->GetClipRectMax().x - pos.x);
    ImGui::GetWindowDrawList()->AddText(font, font->FontSize, gui::snap_to_pixels(pos), to_imgui(colour),
                                        text.data(), text.data() + text.size());
}

void one_line(const Rect& box, std::string_view text, ImFont* font, Colour colour, Align align, Tooltip tooltip) {
    const std::string_view shown = shown_part(font, text, box.width());
    const char* begin = shown.data();
    const char* end = shown.data() + shown.size();
    const float width = text_width(font, shown);
    const bool cut = width > box.width() || shown.size() < text.size();
    float x = box.min.x;
    if (align == Align::Centre && !cut) x += (box.width() - width) / 2.0f;
    const ImVec2 pos = gui::snap_to_pixels(
        ImVec2(x, box.min.y + (box.height() - font->FontSize) / 2.0f));
    x = pos.x;
    const float y = pos.y;

    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(colour));
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), ImVec2(x, y), ImVec2(box.max.x, y + font->FontSize),
                              box.max.x, box.max.x, begin, end, nullptr);
    ImGui::PopStyleColor();
    ImGui::PopFont();

    if (tooltip == Tooltip::WhenCut && !cut) return;
    // The label's own extent is what the pointer has to rest on.
    const Rect label{ImVec2(x, y), ImVec2(std::min(x + width, box.max.x), y + font->FontSize)};
    const Rect& sensed = align == Align::Centre ? box : label;
    if (ImGui::IsMouseHoveringRect(sensed.min, sensed.max) && ImGui::IsWindowHovered()) {
        // Dear ImGui's tooltips do not wrap by themselves; a long path
        // would run off the window. A text longer than any tooltip could
        // hold is shown from its start, its end marked cut.
        const std::string_view whole = first_characters(text, kMostTooltipCharacters);
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(kTooltipWidth);
        if (whole.size() < text.size()) {
            ImGui::TextUnformatted((std::string(whole) + "…").c_str());
        } else {
            ImGui::TextUnformatted(whole.data(), whole.data() + whole.size());
        }
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

}  // namespace launcher::layout
