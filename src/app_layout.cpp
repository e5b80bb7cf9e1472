#include "app_layout.hpp"

#include "gui.hpp"
#include "utf8.hpp"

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

ImRect Column::next(float height) {
    const ImRect r(ImVec2(left_, y_), ImVec2(left_ + width_, y_ + height));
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

void paint_text(ImVec2 pos, ImFont* font, Colour colour, std::string_view text) {
    if (text.empty()) return;
    ImGui::GetWindowDrawList()->AddText(font, font->FontSize, gui::snap_to_pixels(pos), to_imgui(colour),
                                        text.data(), text.data() + text.size());
}

void one_line(const ImRect& box, std::string_view text, ImFont* font, Colour colour, Align align, Tooltip tooltip) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const float width = text_width(font, text);
    const bool cut = width > box.GetWidth();
    float x = box.Min.x;
    if (align == Align::Centre && !cut) x += (box.GetWidth() - width) / 2.0f;
    const ImVec2 pos = gui::snap_to_pixels(
        ImVec2(x, box.Min.y + (box.GetHeight() - font->FontSize) / 2.0f));
    x = pos.x;
    const float y = pos.y;

    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(colour));
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), ImVec2(x, y), ImVec2(box.Max.x, y + font->FontSize),
                              box.Max.x, box.Max.x, begin, end, nullptr);
    ImGui::PopStyleColor();
    ImGui::PopFont();

    if (tooltip == Tooltip::WhenCut && !cut) return;
    // The label's own extent is what the pointer has to rest on.
    const ImRect label(ImVec2(x, y), ImVec2(std::min(x + width, box.Max.x), y + font->FontSize));
    const ImRect& sensed = align == Align::Centre ? box : label;
    if (ImGui::IsMouseHoveringRect(sensed.Min, sensed.Max) && ImGui::IsWindowHovered()) {
        // Dear ImGui's tooltips do not wrap by themselves; a long path
        // would run off the window.
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(kTooltipWidth);
        ImGui::TextUnformatted(begin, end);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

}  // namespace launcher::layout
