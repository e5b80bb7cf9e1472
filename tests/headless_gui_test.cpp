// The harness reads draw lists back into shapes; the window's tests lean on
// it, so it gets tests of its own.
#include "support/headless_gui.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

namespace launcher::testing {
namespace {

// Valid only inside a frame callback, where ImGui has a current window.
ImDrawList& draw_list() { return *ImGui::GetWindowDrawList(); }

// Fills are read back with their box, colour and whether their colour is uniform; a rounded fill
// is still reported by the box it was drawn in.
TEST(HeadlessGuiTest, ReadsFillsAndOutlinesExactly) {
    HeadlessGui h;
    const Frame f = h.frame([] {
        ImDrawList& dl = draw_list();
        dl.AddRectFilled({10, 20}, {110, 60}, IM_COL32(1, 2, 3, 255));
        dl.AddRectFilled({200, 20}, {390, 66}, IM_COL32(4, 5, 6, 128), 10.0f);
        dl.AddRect({10, 100}, {110, 140}, IM_COL32(7, 8, 9, 255), 0.0f, 0, 1.0f);
        dl.AddRect({200, 100}, {390, 146}, IM_COL32(10, 11, 12, 255), 8.0f, 0, 3.0f);
        // Two rectangles side by side in one colour stay two fills.
        dl.AddRectFilled({10, 200}, {20, 210}, IM_COL32(1, 1, 1, 255));
        dl.AddRectFilled({20, 200}, {30, 210}, IM_COL32(1, 1, 1, 255));
    });
    // Four fills: the outlines are reported separately as strokes, and the two touching
    // same-colour rectangles are not merged into one.
    ASSERT_EQ(f.fills.size(), 4u);
    EXPECT_TRUE(near(f.fills[0].box, {10, 20, 110, 60}));
    EXPECT_EQ(f.fills[0].colour, (Rgba{1, 2, 3, 255}));
    EXPECT_TRUE(f.fills[0].uniform);
    EXPECT_TRUE(near(f.fills[1].box, {200, 20, 390, 66}));
    EXPECT_EQ(f.fills[1].colour, (Rgba{4, 5, 6, 128}));
    EXPECT_TRUE(near(f.fills[2].box, {10, 200, 20, 210}));
    EXPECT_TRUE(near(f.fills[3].box, {20, 200, 30, 210}));

    // The thicker outline's path is inset by the same half point as the thin one, while its
    // thickness is reported as 3.
    ASSERT_EQ(f.strokes.size(), 2u);
    // Dear ImGui lays an outline's path half a point inside the rectangle.
    EXPECT_TRUE(near(f.strokes[0].path, {10.5f, 100.5f, 109.5f, 139.5f}, 0.02f));
    EXPECT_NEAR(f.strokes[0].thickness, 1.0f, 1e-3f);
    EXPECT_EQ(f.strokes[0].colour, (Rgba{7, 8, 9, 255}));
    EXPECT_TRUE(near(f.strokes[1].path, {200.5f, 100.5f, 389.5f, 145.5f}, 0.02f));
    EXPECT_NEAR(f.strokes[1].thickness, 3.0f, 1e-3f);

    // Paint order across kinds.
    EXPECT_LT(f.fills[1].order, f.strokes[0].order);
    EXPECT_LT(f.strokes[1].order, f.fills[2].order);
}

// Through a splitter the text is recorded first, in channel 1, but channel 0 is drawn beneath it
// once merged. The reader must give the outline an order before the text, following merged paint
// order rather than call order.
TEST(HeadlessGuiTest, ReadsAnOutlinePaintedBeneathLaterContentsThroughAChannelSplit) {
    HeadlessGui h;
    const Frame f = h.frame([] {
        ImDrawList& dl = draw_list();
        ImDrawListSplitter splitter;
        splitter.Split(&dl, 2);
        splitter.SetCurrentChannel(&dl, 1);
        ImGui::SetCursorPos({60, 200});
        ImGui::TextUnformatted("above");
        splitter.SetCurrentChannel(&dl, 0);
        dl.AddRect({34, 184}, {866, 446}, IM_COL32(7, 8, 9, 46), 14.0f, 0, 1.0f);
        splitter.Merge(&dl);
    });
    // On failure the number of fills is printed, to show whether the outline was mistaken for
    // fills.
    ASSERT_EQ(f.strokes.size(), 1u) << f.fills.size() << " fills";
    // outer() gives back the rectangle passed to AddRect: the path, inset by half a point, widened
    // again by half the thickness of 1.
    EXPECT_TRUE(near(f.strokes[0].outer(), {34, 184, 866, 446}, 0.02f));
    ASSERT_NE(f.text("above"), nullptr);
    EXPECT_LT(f.strokes[0].order, f.text("above")->order);
}

// Each text is read with its position, size, the size its font was baked at, and its colour.
TEST(HeadlessGuiTest, ReadsTextsWithTheirSpacesPlaceSizeAndColour) {
    HeadlessGui h;
    const Frame f = h.frame([] {
        ImGui::SetCursorPos({40, 30});
        ImGui::TextUnformatted("Client is up to date.");
        ImGui::PushFont(font_at(11.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(181, 172, 163, 255));
        ImGui::TextUnformatted("INSTALL  FOLDER");
        ImGui::PopStyleColor();
        ImGui::PopFont();
        draw_list().AddText(font_at(19.0f), 19.0f, {300, 200}, IM_COL32(1, 2, 3, 255), "Play");
    });
    // On failure every text found is printed.
    ASSERT_EQ(f.texts.size(), 3u) << ::testing::PrintToString(f.all_texts());
    EXPECT_EQ(f.texts[0].text, "Client is up to date.");
    EXPECT_EQ(f.texts[0].pos.x, 40.0f);
    EXPECT_EQ(f.texts[0].pos.y, 30.0f);
    // 14.375 is the default font size of the harness.
    EXPECT_EQ(f.texts[0].size, 14.375f);
    EXPECT_EQ(f.texts[0].colour, drawn(TEXT));
    EXPECT_EQ(f.texts[1].text, "INSTALL  FOLDER");
    EXPECT_EQ(f.texts[1].size, 11.0f);
    EXPECT_EQ(f.texts[1].baked_size, 11.0f);
    EXPECT_EQ(f.texts[1].colour, (Rgba{181, 172, 163, 255}));
    EXPECT_EQ(f.texts[2].text, "Play");
    EXPECT_EQ(f.texts[2].pos.x, 300.0f);
    EXPECT_EQ(f.texts[2].pos.y, 200.0f);
    EXPECT_EQ(f.texts[2].size, 19.0f);
    // text() matches whole strings only, so "Pla" does not find "Play".
    EXPECT_NE(f.text("Play"), nullptr);
    EXPECT_EQ(f.text("Pla"), nullptr);
}

// A text cut by RenderTextEllipsis is read as one text that keeps its start and ends with the
// ellipsis, without going past the right edge at 120.
TEST(HeadlessGuiTest, ReadsATextCutWithAnEllipsis) {
    HeadlessGui h;
    const Frame f = h.frame([] {
        const ImVec2 min{20, 20};
        const ImVec2 max{120, 40};
        ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), min, max, max.x, max.x,
                                  "C:/Games/velmora/a very long folder name", nullptr, nullptr);
    });
    ASSERT_EQ(f.texts.size(), 1u) << ::testing::PrintToString(f.all_texts());
    const std::string& text = f.texts[0].text;
    EXPECT_EQ(text.rfind("C:/Games", 0), 0u) << text;
    // U+2026 takes three bytes in UTF-8, hence the last three characters.
    EXPECT_EQ(text.substr(text.size() - 3), "\u2026") << text;
    EXPECT_LE(f.texts[0].box.x1, 120.0f);
}

TEST(HeadlessGuiTest, ReadsImagesWithTheirTextures) {
    HeadlessGui h;
    // The texture id is only compared for identity.
    const auto texture = reinterpret_cast<ImTextureID>(std::intptr_t{0x2000});
    const Frame f = h.frame([&] {
        ImDrawList& dl = draw_list();
        dl.AddImageRounded(texture, {0, 0}, {900, 520}, {0, 0}, {1, 1}, IM_COL32_WHITE, 16.0f);
        dl.AddImage(texture, {170, 8}, {730, 168.16f});
    });
    ASSERT_EQ(f.images.size(), 2u);
    EXPECT_EQ(f.images[0].texture, texture);
    // AddImageRounded is reported as rounded and AddImage as not; images never appear among the
    // fills.
    EXPECT_TRUE(f.images[0].rounded);
    EXPECT_TRUE(near(f.images[0].box, {0, 0, 900, 520}));
    EXPECT_TRUE(near(f.images[0].uv, {0, 0, 1, 1}));
    EXPECT_EQ(f.images[0].tint, (Rgba{255, 255, 255, 255}));
    EXPECT_FALSE(f.images[1].rounded);
    EXPECT_TRUE(near(f.images[1].box, {170, 8, 730, 168.16f}));
    EXPECT_LT(f.images[0].order, f.images[1].order);
    EXPECT_TRUE(f.fills.empty());
}

// Each shape keeps the clip area that was active when it was drawn, recorded beside its own box.
TEST(HeadlessGuiTest, RecordsClipAreas) {
    HeadlessGui h;
    const Frame f = h.frame([] {
        ImGui::PushClipRect({0, 0}, {50, 50}, false);
        draw_list().AddRectFilled({10, 10}, {100, 100}, IM_COL32(1, 2, 3, 255));
        ImGui::PopClipRect();
    });
    ASSERT_EQ(f.fills.size(), 1u);
    EXPECT_TRUE(near(f.fills[0].clip, {0, 0, 50, 50}));
}

}  // namespace
}  // namespace launcher::testing
