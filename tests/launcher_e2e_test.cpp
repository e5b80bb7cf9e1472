// The program itself on a virtual display, driven as a player drives it:
// xdotool clicks at the points where the window's drawing puts its buttons,
// against the sample client served by nginx on 127.0.0.1. Assertions are on
// files, logs, exit codes and a few pixels of screenshots (kept in the build
// tree's screenshots folder for a look).
#include "support/launcher_process.hpp"
#include "support/window_points.hpp"

#include "build_config.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::backdrop;
using testing::eventually;
using testing::LauncherProcess;
using testing::LauncherWorld;
using testing::painted;
using testing::Rgb;

// Every file the manifest lists is under `root` with the published bytes.
void expect_client_matches(const LauncherWorld& world, const fs::path& root) {
    EXPECT_EQ(world.host().differences(root), std::vector<std::string>{});
}

// The published client, as an earlier install left it under `root`.
void put_installed_client(const LauncherWorld& world, const fs::path& root) {
    fs::create_directories(root);
    fs::copy(world.host().tree(), root, fs::copy_options::recursive);
}

// A click at `point` of the window (its own coordinates, points).
void click(const LauncherWorld& world, const std::string& window, ImVec2 point) {
    const auto at = world.display().geometry(window);
    ASSERT_TRUE(at);
    ASSERT_TRUE(world.display().click(at->x + static_cast<int>(point.x), at->y + static_cast<int>(point.y)));
}

// What the program wrote, for a failure's message.
std::string output(const LauncherProcess& launcher) {
    std::string out = "log:\n";
    for (const auto& line : launcher.log()) out += "  " + line + "\n";
    return out + "standard error:\n" + launcher.errors();
}

std::string game_log(const LauncherWorld& world) {
    return fs::exists(world.game_log()) ? testing::read_file(world.game_log()) : std::string();
}

constexpr int kWidth = 900;
constexpr int kHeight = 520;

// The launcher's window once it shows its backdrop, kept as screenshot
// `name`; nullopt when it never did.
std::optional<std::string> window_of(const LauncherWorld& world, LauncherProcess& launcher, const std::string& name) {
    auto window = launcher.wait_for_window();
    if (!window || !painted(world.display(), *window, name)) return std::nullopt;
    return window;
}

// ctest-label display: LauncherRoadTest
TEST(LauncherRoadTest, FirstRunInstallsRelocatesChecksAndPlays) {
    LauncherWorld world;
    const fs::path downloads = world.folder("downloads");
    const fs::path exe = world.place_launcher(downloads);
    LauncherProcess launcher(world, exe);
    // Nothing installed: no check starts by itself.
    const auto window = window_of(world, launcher, "first-run-1-install");
    ASSERT_TRUE(window) << output(launcher);

    click(world, *window, testing::label_centre("Install"));
    ASSERT_TRUE(launcher.wait_for_log("patch complete:")) << "no check after the install\n" << output(launcher);
    const fs::path install = world.default_install();
    expect_client_matches(world, install);
    EXPECT_FALSE(fs::exists(install / ".launcher-cache/client.zip"));
    // Moved beside the client, as the player's next start will find it.
    EXPECT_TRUE(fs::is_regular_file(install / "velmora-launcher"));
    EXPECT_FALSE(fs::exists(exe));
    EXPECT_EQ(testing::read_file(install / "velmora-launcher"), testing::read_file(VELMORA_E2E_LAUNCHER));
    const std::string settings = testing::read_file(world.settings_file());
    EXPECT_NE(settings.find("\"install_dir\": \"" + install.string() + "\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"game_exe\": \"" + (install / "system/l2.exe").string() + "\""), std::string::npos)
        << settings;
    const auto entries = world.host().published_files();
    EXPECT_TRUE(launcher.wait_for_log("patch complete: " + std::to_string(entries.size()) +
                                      " files checked, 0 downloaded, 0 bytes"));
    (void)world.display().screenshot("first-run-2-ready");

    click(world, *window, testing::label_centre("Play", testing::ready_to_play));
    ASSERT_TRUE(eventually([&] { return !game_log(world).empty(); }, 30s)) << launcher.errors();
    EXPECT_EQ(game_log(world), "l2.exe started with 1 argument(s): IP=" + std::string(build_config::GAME_SERVER_IP) +
                                   " in " + (install / "system").string() + "\n");
    // Play leaves the launcher open.
    EXPECT_FALSE(launcher.wait_for_exit(0ms));
}

TEST(LauncherRoadTest, StartBesideDamagedClientRepairsIt) {
    LauncherWorld world;
    const fs::path root = world.folder("games/velmora");
    put_installed_client(world, root);
    const fs::path damaged = root / "system/engine.dll";
    const fs::path missing = root / fs::u8path("music/Überwelt.ogg");
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1000);
        f.put('x');  // a byte the published file does not hold there
    }
    ASSERT_NE(testing::read_file(damaged), testing::read_file(world.host().tree() / "system/engine.dll"));
    fs::remove(missing);
    const fs::path unlisted = root / "system/user.ini";
    testing::write_file(unlisted, "the player's own");

    LauncherProcess launcher(world, world.place_launcher(root));
    const auto entries = world.host().published_files();
    const std::uint64_t bytes = fs::file_size(world.host().tree() / "system/engine.dll") +
                                fs::file_size(world.host().tree() / fs::u8path("music/Überwelt.ogg"));
    EXPECT_TRUE(launcher.wait_for_log("patch complete: " + std::to_string(entries.size()) + " files checked, 2 downloaded, " +
                                      std::to_string(bytes) + " bytes"))
        << output(launcher);
    expect_client_matches(world, root);
    EXPECT_EQ(testing::read_file(unlisted), "the player's own");
    // Only the two stale files were fetched.
    const auto fetched = world.host().server().access_log("/client/files/");
    EXPECT_EQ(fetched.size(), 2u) << ::testing::PrintToString(fetched);
    (void)world.display().screenshot("repair-done");
}

// Killed in the middle of a download, the next start asks only for the rest
// of the file.
TEST(LauncherRoadTest, KilledMidDownloadResumesThePartFile) {
    // Slow enough that the kill lands inside the 2 MiB file.
    LauncherWorld world(LauncherWorld::Options{.compositor = false, .limit_rate = "256k"});
    const fs::path root = world.folder("client");
    put_installed_client(world, root);
    const std::string big = "textures/interface.utx";
    fs::remove(root / big);
    const std::uint64_t size = fs::file_size(world.host().tree() / big);
    const fs::path exe = world.place_launcher(root);

    std::uint64_t kept = 0;
    {
        LauncherProcess first(world, exe);
        const fs::path scratch = root / ".launcher-patch";
        auto part_size = [&]() -> std::uint64_t {
            std::error_code ec;
            if (!fs::is_directory(scratch, ec)) return 0;
            for (const auto& e : fs::directory_iterator(scratch, ec))
                if (e.path().extension() == ".part") return fs::file_size(e.path(), ec);
            return 0;
        };
        ASSERT_TRUE(eventually([&] { return part_size() >= 256 * 1024; }, 60s)) << output(first);
        first.kill(SIGKILL);
        ASSERT_EQ(first.wait_for_exit(), 128 + SIGKILL);
        kept = part_size();
        ASSERT_GT(kept, 0u);
        ASSERT_LT(kept, size) << "the download ended before the kill";
    }

    LauncherProcess second(world, exe);
    const auto entries = world.host().published_files();
    ASSERT_TRUE(second.wait_for_log("patch complete: " + std::to_string(entries.size()) + " files checked, 1 downloaded",
                                    120s))
        << output(second);
    expect_client_matches(world, root);
    const auto requests = world.host().server().access_log("/client/files/" + big);
    ASSERT_EQ(requests.size(), 2u) << ::testing::PrintToString(requests);
    EXPECT_NE(requests[0].find("\" 200 "), std::string::npos) << requests[0];
    // nginx logs: request, status, body bytes sent, the Range header.
    EXPECT_EQ(requests[1], "\"GET /client/files/" + big + " HTTP/1.1\" 206 " + std::to_string(size - kept) +
                               " \"bytes=" + std::to_string(kept) + "-\"");
}

// ---- the window itself ----

// ctest-label display: LauncherFrameTest
TEST(LauncherFrameTest, ShowsBackdropLogoCardAndButtonsWithTransparentCorners) {
    LauncherWorld world(LauncherWorld::Options{.compositor = true, .limit_rate = ""});
    LauncherProcess launcher(world, world.place_launcher(world.folder("downloads")));
    const auto window = launcher.wait_for_window();
    ASSERT_TRUE(window) << output(launcher);
    const auto shown = painted(world.display(), *window, "window-composited");
    ASSERT_TRUE(shown) << "the window never showed its backdrop\n" << output(launcher);
    EXPECT_EQ(shown->at.width, kWidth);
    EXPECT_EQ(shown->at.height, kHeight);

    // What lies behind the window, well outside it.
    const Rgb behind = LauncherWorld::kBehind;
    ASSERT_LE(shown->screen.at(shown->screen.width() - 5, shown->screen.height() - 5).distance(behind), 3)
        << "nothing known behind the window";
    // Outside the 16-point arcs the window is transparent: what is behind shows.
    for (const auto& [x, y] : {std::pair{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}, {2, 2}}) {
        SCOPED_TRACE(::testing::Message() << "corner pixel " << x << "," << y);
        EXPECT_LE(shown->at_window(x, y).distance(behind), 3) << shown->at_window(x, y);
    }
    // Inside them, the backdrop: along the edges and in the body's margins.
    for (const auto& [x, y] : {std::pair{16, 1}, {1, 16}, {kWidth - 17, kHeight - 2}, {12, 300}, {880, 470}}) {
        SCOPED_TRACE(::testing::Message() << "backdrop pixel " << x << "," << y);
        EXPECT_LE(shown->at_window(x, y).distance(backdrop().at(x, y)), 4) << shown->at_window(x, y);
    }
    // The logo, 560 × 160.16 centred over the body, 8 below the top: gold
    // letters over the dark backdrop.
    EXPECT_GT(largest_difference(*shown, 170, 8, 730, 168), 80) << "no logo";
    // The card's outline, inside its edges: 34 from either side, its top
    // below the logo, the theme's 10-point item spacing and the 6-point gap,
    // and 262 tall (its least height) with nothing but Install to show.
    const int card_top = static_cast<int>(8 + 160.16f + 10 + 6);
    for (const auto& [x, y] : {std::pair{34, 300}, {kWidth - 35, 300}, {450, card_top}, {450, card_top + 261}}) {
        SCOPED_TRACE(::testing::Message() << "card edge pixel " << x << "," << y);
        EXPECT_GT(shown->at_window(x, y).distance(backdrop().at(x, y)), 8) << shown->at_window(x, y);
    }
    const ImVec2 install = testing::label_centre("Install");
    EXPECT_GT(shown->at_window(static_cast<int>(install.x) - 70, static_cast<int>(install.y))
                  .distance(backdrop().at(static_cast<int>(install.x) - 70, static_cast<int>(install.y))),
              60)
        << "no Install button";
}

TEST(LauncherFrameTest, DraggingTheTitleStripMovesTheWindow) {
    LauncherWorld world;
    LauncherProcess launcher(world, world.place_launcher(world.folder("downloads")));
    const auto window = window_of(world, launcher, "drag-before");
    ASSERT_TRUE(window) << output(launcher);
    const auto before = world.display().geometry(*window);
    ASSERT_TRUE(before);

    // In the strip, left of the glyph buttons, over the logo's top.
    ASSERT_TRUE(world.display().drag({before->x + 300, before->y + 20}, {120, 70}));
    std::optional<testing::VirtualDisplay::Geometry> after;
    EXPECT_TRUE(eventually([&] {
        after = world.display().geometry(*window);
        return after && after->x == before->x + 120 && after->y == before->y + 70;
    }, 10s)) << "from " << before->x << "," << before->y << " to " << (after ? after->x : -1) << ","
             << (after ? after->y : -1);
    (void)world.display().screenshot("drag-after");

    // A drag below the strip moves nothing.
    ASSERT_TRUE(world.display().drag({before->x + 120 + 60, before->y + 70 + 480}, {100, 40}));
    const auto unmoved = world.display().geometry(*window);
    ASSERT_TRUE(unmoved);
    EXPECT_EQ(unmoved->x, before->x + 120);
    EXPECT_EQ(unmoved->y, before->y + 70);
}

}  // namespace
}  // namespace launcher
