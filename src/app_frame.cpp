// The window's frame and body: the backdrop with its rounded corners, the
// title strip that moves the window, the close and minimise glyphs, the logo,
// and the card's glass and outline beneath its contents.
#include "app.hpp"

#include "imgui_math.hpp"
#include "theme.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <tuple>

namespace launcher {

namespace {

constexpr float kBackdropRounding = 16.0f;
constexpr float kStripHeight = 38.0f;
constexpr float kGlyphRowInsetX = 12.0f;
constexpr float kGlyphRowInsetY = 6.0f;
constexpr float kGlyphSize = 15.0f;
const ImVec2 kGlyphButtonMin{26.0f, 26.0f};
constexpr float kGlyphHoverSeconds = 0.12f;
constexpr float kGlyphHoverFade = 0.22f;
constexpr float kGlyphHoverRounding = 6.0f;
// Left, right, top, bottom.
constexpr float kBodyMarginX = 34.0f;
constexpr float kBodyMarginY = 8.0f;
const ImVec2 kLogoSize{560.0f, 560.0f * 286.0f / 1000.0f};
constexpr float kGapAfterLogo = 6.0f;
const ImVec2 kCardMargin{16.0f, 14.0f};
constexpr float kCardRounding = 14.0f;
constexpr float kCardOutline = 1.0f;
constexpr std::uint8_t kCardOutlineAlpha = 46;

constexpr std::uint32_t kGlyphHoverSalt = 0x67687672;  // "ghvr"
constexpr std::uint32_t kDragSalt = 0x64726167;        // "drag"

const ImVec2 kUv0{0.0f, 0.0f};
const ImVec2 kUv1{1.0f, 1.0f};
constexpr ImU32 kWhite = IM_COL32_WHITE;

// The top strip of the window: pressing and dragging anywhere in it outside
// the glyph buttons moves the window. The buttons are registered before the
// strip: Dear ImGui gives the pointer to the first item submitted under it,
// so the buttons stay on top of the strip, as they lie on screen.
void title_strip(const Rect& strip, Gui& gui) {
    // Takes no space: the cursor goes back to where it was.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(strip.min);
    const ImGuiID id = ImGui::GetID("##title strip");
    ImGui::InvisibleButton("##title strip", strip.size());
    const bool held = ImGui::IsItemActive();
    ImGui::SetCursorScreenPos(cursor);

    // A drag begins once the pointer has moved past Dear ImGui's drag
    // threshold while the strip is held; a plain click moves nothing.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID drag_key = gui::salted(id, kDragSalt);
    const bool dragging = held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    if (dragging) {
        if (storage->GetBool(drag_key)) {
            gui.continue_window_drag();
        } else {
            gui.begin_window_drag();
        }
    }
    storage->SetBool(drag_key, dragging);
}

// Its glyph's laid-out size plus the theme's padding inside buttons, and at
// least the glyph buttons' least size.
ImVec2 glyph_button_size(const char* glyph) {
    ImFont* font = font_at(kGlyphSize);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const ImVec2 label = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, glyph);
    return {std::max(kGlyphButtonMin.x, label.x + padding.x * 2.0f),
            std::max(kGlyphButtonMin.y, label.y + padding.y * 2.0f)};
}

// Top left of a button of `size` whose right edge is at `right`, centred
// vertically in `row`.
ImVec2 right_aligned(const Rect& row, float right, ImVec2 size) {
    return {right - size.x, row.min.y + (row.height() - size.y) / 2.0f};
}

// One glyph of the title bar at the cursor, showing only the glyph; a tint of
// `colour` fades in over it while hovered.
ButtonResponse title_bar_button(const char* glyph, Colour colour) {
    ImGui::PushFont(font_at(kGlyphSize));
    // Only the glyph shows: no fill in any state, and no outline (the theme
    // outlines every frame).
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(TEXT));
    const bool clicked = ImGui::Button(glyph, glyph_button_size(glyph));
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    ImGui::PopFont();

    ButtonResponse response;
    response.id = ImGui::GetID(glyph);
    response.min = ImGui::GetItemRectMin();
    response.max = ImGui::GetItemRectMax();
    response.hovered = ImGui::IsItemHovered();
    response.clicked = clicked;

    const float hover =
        gui::animate_bool(gui::salted(response.id, kGlyphHoverSalt), response.hovered, kGlyphHoverSeconds);
    if (hover > 0.0f) {
        ImGui::GetWindowDrawList()->AddRectFilled(response.min, response.max,
                                                  to_imgui(faded(colour, kGlyphHoverFade * hover)),
                                                  kGlyphHoverRounding);
    }
    return response;
}

// The logo at the cursor, 560 × 160.16 points, sensing nothing.
void logo_ui(const App& app) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Hover only: no id, so it never takes the pointer from the strip.
    ImGui::Dummy(kLogoSize);
    ImGui::GetWindowDrawList()->AddImage(app.logo.id(), at, at + kLogoSize, kUv0, kUv1, kWhite);
}

}  // namespace

std::array<float, 4> App::clear_color() { return {0.0f, 0.0f, 0.0f, 0.0f}; }

void App::ui() {
    const Rect whole{ImGui::GetWindowPos(), ImGui::GetWindowPos() + ImGui::GetWindowSize()};
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddImageRounded(backdrop.id(), whole.min, whole.max, kUv0, kUv1, kWhite, kBackdropRounding);

    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const Rect strip{whole.min, ImVec2(whole.max.x, whole.min.y + kStripHeight)};
    const Rect glyph_row{strip.min + ImVec2(kGlyphRowInsetX, kGlyphRowInsetY),
                         strip.max - ImVec2(kGlyphRowInsetX, kGlyphRowInsetY)};

    // Right to left: "×" at the row's right end, "—" before it.
    float right = glyph_row.max.x;
    ImGui::PushID("title bar");
    for (const auto& [glyph, colour, command] :
         {std::tuple{"×", DANGER, &Gui::close_window}, std::tuple{"—", MUTED, &Gui::minimise_window}}) {
        const ImVec2 size = glyph_button_size(glyph);
        ImGui::SetCursorScreenPos(right_aligned(glyph_row, right, size));
        if (title_bar_button(glyph, colour).clicked) ((*gui).*command)();
        right -= size.x + ImGui::GetStyle().ItemSpacing.x;
    }
    ImGui::PopID();
    title_strip(strip, *gui);

    // The body starts at the window's top-left corner: nothing above took
    // space, so its top 30 points share the strip's band.
    ImGui::SetCursorScreenPos(cursor + ImVec2(kBodyMarginX, kBodyMarginY));
    body_ui(ImGui::GetCursorScreenPos(), whole.max - ImVec2(kBodyMarginX, kBodyMarginY));
}

void App::body_ui(ImVec2 top_left, ImVec2 bottom_right) {
    const Rect area{top_left, bottom_right};
    ImGui::SetCursorScreenPos(ImVec2(area.min.x + (area.width() - kLogoSize.x) / 2.0f, area.min.y));
    logo_ui(*this);
    ImGui::SetCursorScreenPos(ImVec2(area.min.x, ImGui::GetCursorScreenPos().y + kGapAfterLogo));

    // The card's frame is a child as wide as the body and as tall as what is
    // left of it; the card itself ends where its contents do.
    const ImVec2 card_min = ImGui::GetCursorScreenPos();
    const ImVec2 frame_size(area.width(), std::max(area.max.y - card_min.y, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kCardMargin);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_AlwaysUseWindowPadding;
    const bool open = ImGui::BeginChild("card", frame_size, false, flags);
    ImGui::PopStyleVar();
    if (open) {
        // The glass and outline belong beneath the contents, but their size
        // is known only once the contents are laid out: channel 0 holds
        // them, filled in after channel 1 has the contents.
        ImDrawListSplitter splitter;
        ImDrawList* painter = ImGui::GetWindowDrawList();
        splitter.Split(painter, 2);
        splitter.SetCurrentChannel(painter, 1);
        status_card_ui(kCardMinHeight);
        const Rect card{card_min, ImVec2(card_min.x + area.width(), ImGui::GetItemRectMax().y + kCardMargin.y)};

        splitter.SetCurrentChannel(painter, 0);
        // The child clips what it draws half its padding inside its edge;
        // the glass and the outline reach the edge itself.
        painter->PushClipRect(card.min, card.max, false);
        painter->AddImageRounded(glass.id(), card.min, card.max, kUv0, kUv1, kWhite, kCardRounding);
        // Dear ImGui already runs a 1-point outline half a point inside the
        // rectangle it is given, so the stroke lies within the card's edge.
        painter->AddRect(card.min, card.max, to_imgui(translucent(WARM_LINE, kCardOutlineAlpha)), kCardRounding, 0,
                         kCardOutline);
        painter->PopClipRect();
        splitter.Merge(painter);
    }
    ImGui::EndChild();
}

}  // namespace launcher
