/*
 * Tests the gui helpers that run inside an ImGui frame: animate_bool, which moves a per-key value
 * between 0 and 1 at a fixed pace, salted key derivation, per-session temporary times, and a
 * Session's one-shot repaint flag. HeadlessGui runs frames with a chosen time step and reports
 * whether a frame asked for another repaint. Session state is tied to the current ImGui context,
 * so which session is current decides what the calls see.
 */
#include "gui.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/headless_gui.hpp"

namespace launcher {
namespace {

using testing::HeadlessGui;

// With a step of 0.05 s and a duration of 0.2 s, each frame moves the value by 0.05 / 0.2 = 0.25,
// so 0 reaches 1 in four frames. A repaint is requested only while the value has not yet reached
// its target after that frame's step.
TEST(GuiAnimationTest, MovesLinearlyAndAsksForFramesOnTheWay) {
    HeadlessGui h;
    h.set_step(0.05f);
    bool condition = false;
    float value = -1;
    const auto draw = [&] { value = gui::animate_bool(42, condition, 0.2f); };

    struct Step {
        bool condition;
        float value;
        bool repaint;
    };
    const Step steps[] = {
        {false, 0.0f, false},  // first met: starts at its condition
        {true, 0.25f, true},   {true, 0.5f, true}, {true, 0.75f, true}, {true, 1.0f, false},
        {true, 1.0f, false},   // stays
        {false, 0.75f, true},  // and comes back down at the same pace
        {false, 0.5f, true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        condition = steps[i].condition;
        const auto frame = h.frame(draw);
        EXPECT_FLOAT_EQ(value, steps[i].value);
        EXPECT_EQ(frame.repaint_requested, steps[i].repaint);
    }
}

// A key seen for the first time takes its condition's value directly, 1 for true, and needs no
// repaint because it is already at its target.
TEST(GuiAnimationTest, AKeyMetWhileItsConditionHoldsStartsAtOne) {
    HeadlessGui h;
    float value = -1;
    const auto f = h.frame([&] { value = gui::animate_bool(7, true, 0.15f); });
    EXPECT_EQ(value, 1.0f);
    EXPECT_FALSE(f.repaint_requested);
}

// Two reads of one key in the same frame both return 0.25, not 0.25 then 0.5: the step is applied
// once per frame, not once per call.
TEST(GuiAnimationTest, ReadingTwiceInOneFrameStepsOnce) {
    HeadlessGui h;
    h.set_step(0.05f);
    std::vector<float> seen;
    (void)h.frame([&] { (void)gui::animate_bool(9, false, 0.2f); });
    (void)h.frame([&] {
        seen.push_back(gui::animate_bool(9, true, 0.2f));
        seen.push_back(gui::animate_bool(9, true, 0.2f));
    });
    EXPECT_EQ(seen, (std::vector<float>{0.25f, 0.25f}));
}

// salted is deterministic, and changing either input or omitting the salt gives a different id.
TEST(GuiAnimationTest, SaltedKeysAreDistinct) {
    const ImGuiID a = gui::salted(1234, 1);
    EXPECT_NE(a, gui::salted(1234, 2));
    EXPECT_NE(a, gui::salted(1235, 1));
    EXPECT_NE(a, 1234u);
    EXPECT_EQ(a, gui::salted(1234, 1));
}

// Temporary times live in the current session, so a second HeadlessGui that becomes current sees
// none of the first one's entries, and its own write of 9.0 does not reach the first.
TEST(GuiSessionTest, TempTimesAreKeptPerSession) {
    HeadlessGui first;
    gui::set_temp_time(5, 1.25);
    EXPECT_EQ(gui::temp_time(5), 1.25);
    EXPECT_EQ(gui::temp_time(6), std::nullopt);
    {
        HeadlessGui second;  // becomes current
        EXPECT_EQ(gui::temp_time(5), std::nullopt);
        gui::set_temp_time(5, 9.0);
    }
    // The first session's context is made current again by hand before its value is read back.
    ImGui::SetCurrentContext(first.session().context());
    EXPECT_EQ(gui::temp_time(5), 1.25);
    gui::remove_temp_time(5);
    EXPECT_EQ(gui::temp_time(5), std::nullopt);
}

// take_repaint_request returns the pending request and clears it, so a second take without a new
// request returns false.
TEST(GuiSessionTest, ARepaintRequestIsTakenOnce) {
    gui::Session session;
    EXPECT_FALSE(session.take_repaint_request());
    gui::request_repaint();
    EXPECT_TRUE(session.take_repaint_request());
    EXPECT_FALSE(session.take_repaint_request());
}

// Constructing a Session makes it current, turns off ImGui's settings file by setting IniFilename
// to null, and enables keyboard navigation.
TEST(GuiSessionTest, NoSettingsFileAndKeyboardNavigation) {
    gui::Session session;
    EXPECT_EQ(&gui::Session::current(), &session);
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
    EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
}

}  // namespace
}  // namespace launcher
