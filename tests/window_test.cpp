// The real launcher on a display of the test's own: its window's title, size
// and look, "×" ending it, a second launcher's message box, and the error
// without a display.
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testing::Picture;
using testing::Rgb;
using testing::Subprocess;
using testing::TempDir;
using testing::VirtualDisplay;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const std::string kTitle = "velmora Launcher";

int brightest(Rgb c) { return std::max({c.r, c.g, c.b}); }

class LauncherWindowTest : public ::testing::Test {
public:
    // A launcher on the display with its settings and install folders in
    // the test's folder; its standard error goes to a file of its own.
    std::unique_ptr<Subprocess> start_launcher(const std::string& name, bool with_display = true) {
        const auto errors = tmp / (name + "-errors.txt");
        std::vector<std::string> env = {
            "HOME=" + (tmp / "home").string(),
            "XDG_CONFIG_HOME=" + (tmp / "home/.config").string(),
            "XDG_DATA_HOME=" + (tmp / "home/.local/share").string(),
            "XDG_CACHE_HOME=" + (tmp / "home/.cache").string(),
            "GSETTINGS_BACKEND=memory",
            "NO_COLOR=1",
            // GTK, fontconfig and Mesa keep what they allocate once per
            // process until the end; that is no leak of ours.
            std::string("ASAN_OPTIONS=") + asan_options() + ":detect_leaks=0",
        };
        const std::vector<std::string> argv = {VELMORA_LAUNCHER_PATH};
        auto command = with_display ? display.command(argv, env) : testing::with_clean_env(env, argv);
        return std::make_unique<Subprocess>(command, errors);
    }
    std::string errors_of(const std::string& name) const { return testing::read_file(tmp / (name + "-errors.txt")); }

    struct Running {
        std::unique_ptr<Subprocess> process;
        std::string window;
        VirtualDisplay::Geometry where;
    };
    // A launcher whose main window has shown.
    Running start_window(const std::string& name) {
        Running r{start_launcher(name), {}, {}};
        const auto window = main_window();
        EXPECT_TRUE(window.has_value()) << "no window; its errors: " << errors_of(name);
        if (window) std::tie(r.window, r.where) = *window;
        return r;
    }

    // The launcher's main window once it shows, and where it lies.
    std::optional<std::pair<std::string, VirtualDisplay::Geometry>> main_window() const {
        if (!display.wait_for_window(kTitle, 30s)) return std::nullopt;
        for (const auto& id : display.windows(kTitle)) {
            auto g = display.geometry(id);
            if (g && g->width == 900 && g->height == 520) return std::pair{id, *g};
        }
        return std::nullopt;
    }

    // Clicks "×" of the window at `g`: its middle lies about 32 points in
    // from the right, in the strip's middle row; `scale` pixels a point.
    void click_close(const VirtualDisplay::Geometry& g, float scale = 1.0f) const {
        ASSERT_TRUE(display.click(g.x + g.width - static_cast<int>(32 * scale), g.y + static_cast<int>(19 * scale)));
    }

    // The first screenshot in which the install button's warm fill shows at
    // `x`, `y` of the window at `g`, or the last one taken within 30 s.
    Picture drawn_window(const std::string& name, const VirtualDisplay::Geometry& g, int x, int y) const {
        Picture shot(display.screenshot(name));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (shot.at(g.x + x, g.y + y).r < 200 && std::chrono::steady_clock::now() < deadline)
            shot = Picture(display.screenshot(name));
        return shot;
    }

    static std::string asan_options() {
        const char* v = std::getenv("ASAN_OPTIONS");
        return v != nullptr ? v : "";
    }

    TempDir tmp;
    VirtualDisplay display;
};

// ctest-label display: LauncherWindowTest
TEST_F(LauncherWindowTest, OpensItsWindowDrawsItAndEndsWhenCloseIsClicked) {
    auto [launcher, id, g] = start_window("first");
    ASSERT_FALSE(HasFailure());
    EXPECT_THAT(display.windows(kTitle), ElementsAre(id));

    // The icon: 256 × 256 ARGB, opaque in the middle of its tile and clear at
    // its corner. xprop cuts long values short unless told otherwise.
    const auto icon = testing::run(display.command({"/usr/bin/xprop", "-len", "1000000", "-id", id, "-notype", "32c", "_NET_WM_ICON"}));
    ASSERT_EQ(icon.exit_code, 0);
    std::vector<unsigned long> values;
    std::istringstream numbers(icon.output.substr(icon.output.find('=') + 1));
    for (std::string item; std::getline(numbers, item, ',');) values.push_back(std::stoul(item));
    ASSERT_EQ(values.size(), 2u + 256u * 256u);
    EXPECT_EQ(values[0], 256u);
    EXPECT_EQ(values[1], 256u);
    EXPECT_EQ(values[2 + 128 * 256 + 128] >> 24, 255u);
    EXPECT_EQ(values[2] >> 24, 0u);

    // The install button's warm fill, left of its label.
    const Picture shot = drawn_window("window", g, 380, 335);
    const Rgb install = shot.at(g.x + 380, g.y + 335);
    EXPECT_NEAR(install.r, 232, 12);
    EXPECT_NEAR(install.g, 161, 12);
    EXPECT_NEAR(install.b, 90, 12);
    // Its label "Install", drawn from the font atlas: dark strokes with the
    // fill between them, about a quarter of the label's box. An atlas that
    // does not reach the renderer draws no strokes, or solid glyph boxes.
    int dark = 0;
    int all = 0;
    for (int y = 340; y < 354; ++y) {
        for (int x = 426; x < 473; ++x, ++all) dark += brightest(shot.at(g.x + x, g.y + y)) < 150 ? 1 : 0;
    }
    EXPECT_GT(dark, all / 10) << "no strokes in the button's label";
    EXPECT_LT(dark, all / 2) << "the button's label is drawn as boxes";
    // Outside the backdrop's rounded corner nothing is painted (black with
    // no compositor to show through); just inside it, the backdrop.
    EXPECT_EQ(brightest(shot.at(g.x, g.y)), 0);
    EXPECT_GT(brightest(shot.at(g.x + 16, g.y + 16)), 0);
    // The logo's gold across the middle of its band; the backdrop's dark
    // below the card.
    int gold = 0;
    for (int x = 200; x < 700; ++x) gold += brightest(shot.at(g.x + x, g.y + 88)) >= 200 ? 1 : 0;
    EXPECT_GT(gold, 50) << "no logo across the middle of its band";
    EXPECT_LT(brightest(shot.at(g.x + 450, g.y + 500)), 100);

    click_close(g);
    const auto code = launcher->wait_for(20s);
    ASSERT_TRUE(code.has_value()) << "still running after × was clicked";
    EXPECT_EQ(*code, 0) << errors_of("first");
    EXPECT_TRUE(display.windows(kTitle).empty());
}

TEST_F(LauncherWindowTest, OnAScaledDisplayPointsStayPoints) {
    // 144 dots per inch: 1.5 pixels a point.
    ASSERT_EQ(testing::run(display.command({"/usr/bin/xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                                            "RESOURCE_MANAGER", "Xft.dpi:\t144\n"}))
                  .exit_code,
              0);
    auto launcher = start_launcher("scaled");
    const auto id = display.wait_for_window(kTitle, 30s);
    ASSERT_TRUE(id.has_value()) << errors_of("scaled");
    const auto g = display.geometry(*id);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->width, 1350);
    EXPECT_EQ(g->height, 780);

    // The layout scaled as a whole: the install button's fill where it lies
    // at 1 point a pixel, times 1.5, and the dark below the card.
    const Picture shot = drawn_window("scaled-window", *g, 570, 502);
    EXPECT_NEAR(shot.at(g->x + 570, g->y + 502).r, 232, 12);
    EXPECT_LT(brightest(shot.at(g->x + 675, g->y + 750)), 100);
    // And so does the pointer.
    click_close(*g, 1.5f);
    EXPECT_EQ(launcher->wait_for(20s), std::optional<int>(0)) << errors_of("scaled");
}

TEST_F(LauncherWindowTest, ClicksOnTheWindowWhileTheFolderPickerIsOpenAreDropped) {
    auto [launcher, id, g] = start_window("picker");
    ASSERT_FALSE(HasFailure());
    const Picture before = drawn_window("picker-before", g, 380, 335);

    // "Change…" opens the picker; it is moved off the window, and Install is
    // clicked while it is open.
    ASSERT_TRUE(display.click(g.x + 806, g.y + 213));
    const auto picker = display.wait_for_window("Choose install folder", 30s);
    ASSERT_TRUE(picker.has_value()) << errors_of("picker");
    ASSERT_TRUE(display.move_window(*picker, 950, 550));
    ASSERT_TRUE(display.click(g.x + 450, g.y + 347));
    ASSERT_TRUE(display.press(*picker, {"Escape"}));

    // Frames go on after the picker (the hover tint of "×" shows), and the
    // card is as it was: no install started.
    ASSERT_TRUE(display.point_at(g.x + 870, g.y + 30));
    const auto tinted = [&](const Picture& p) { return !p.same_in(before, g.x + 849, g.y + 5, g.x + 853, g.y + 9); };
    const auto card_unchanged = [&](const Picture& p) { return p.same_in(before, g.x + 34, g.y + 184, g.x + 866, g.y + 446); };
    Picture after(display.screenshot("picker-after"));
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!(tinted(after) && card_unchanged(after)) && std::chrono::steady_clock::now() < deadline)
        after = Picture(display.screenshot("picker-after"));
    EXPECT_TRUE(tinted(after)) << "no frame after the picker closed";
    EXPECT_TRUE(card_unchanged(after)) << "the click on Install went through";

    click_close(g);
    EXPECT_EQ(launcher->wait_for(20s), std::optional<int>(0)) << errors_of("picker");
}

TEST_F(LauncherWindowTest, ASecondLauncherShowsTheMessageBoxAndEndsWithoutAWindow) {
    auto [first, first_id, g] = start_window("first");
    ASSERT_FALSE(HasFailure());

    auto second = start_launcher("second");
    // The message box bears the same caption.
    std::optional<std::string> box;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!box && std::chrono::steady_clock::now() < deadline) {
        for (const auto& id : display.windows(kTitle))
            if (id != first_id) box = id;
    }
    ASSERT_TRUE(box.has_value()) << errors_of("second");
    display.screenshot("second-launcher");
    const auto box_size = display.geometry(*box);
    ASSERT_TRUE(box_size.has_value());
    EXPECT_FALSE(box_size->width == 900 && box_size->height == 520) << "a second main window";
    EXPECT_EQ(second->try_wait(), std::nullopt) << "it waits for the answer";

    ASSERT_TRUE(display.press(*box, {"Return"}));
    const auto code = second->wait_for(20s);
    ASSERT_TRUE(code.has_value()) << "still running after OK";
    EXPECT_EQ(*code, 0) << errors_of("second");
    EXPECT_EQ(second->read_line(1s), std::nullopt) << "it logs nothing";

    // The first goes on, alone.
    EXPECT_THAT(display.windows(kTitle), ElementsAre(first_id));
    EXPECT_EQ(first->try_wait(), std::nullopt);
    click_close(g);
    EXPECT_EQ(first->wait_for(20s), std::optional<int>(0)) << errors_of("first");
}

TEST_F(LauncherWindowTest, WithoutADisplayItSaysWhyAndEndsWithCodeOne) {
    auto launcher = start_launcher("headless", false);
    const auto code = launcher->wait_for(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    const std::string errors = errors_of("headless");
    EXPECT_THAT(errors, StartsWith("Error: "));
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
}

}  // namespace
}  // namespace launcher
