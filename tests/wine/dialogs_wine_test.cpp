// The Windows build's native dialogs (IFileOpenDialog, MessageBoxW), each
// opened by the Windows helper dialog_probe under Wine on a display of
// the test's own, and answered through xdotool as a player would.
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"
#include "wine/wine_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Subprocess;
using testing::TempDir;
using testing::VirtualDisplay;
using testing::WineSession;

const std::string kPickerTitle = "Choose install folder";
const std::string kCaption = "velmora Launcher";
const std::string kText = "The launcher is already running — check your taskbar.";

// One dialog_probe run in the session: what it prints.
class Probe {
public:
    Probe(const WineSession& wine, const std::vector<std::string>& args)
        : proc_(wine.command(testing::windows_build() / "test-helpers/dialog_probe.exe", args), "/dev/null") {}

    std::optional<std::string> line(std::chrono::milliseconds timeout = 60s) { return proc_.read_line(timeout); }

    // Closes its standard input, on which it waits after the dialog; its
    // exit code.
    std::optional<int> finish() {
        proc_.close_stdin();
        return proc_.wait_for(30s);
    }

private:
    Subprocess proc_;
};

class WineDialogTest : public ::testing::Test {
protected:
    TempDir tmp;
    VirtualDisplay display;
    WineSession wine{display, testing::windows_build() / "wine-prefix-display"};
};

TEST_F(WineDialogTest, FolderPickerOpensAtTheStartFolderAndGivesBackWhatThePlayerChose) {
    struct Case {
        const char* what;
        const char* start;  // under the test's folder
        const char* typed;  // a name in the folder it opens at, then Return; null: Escape
        const char* picked; // under the test's folder; null: cancelled
    };
    // A name typed in the dialog is looked up in the folder it shows, so
    // "client" coming back from under the start folder shows where it
    // opened. Typed names keep to lower-case ASCII: xdotool types other
    // characters through a remapped key, which a busy machine can misread.
    const Case cases[] = {
        {"an existing folder", "Spiele", "client", "Spiele/client"},
        {"a folder named outside ASCII", "Übersicht Spiele 游戏", "client", "Übersicht Spiele 游戏/client"},
        {"Escape", "Spiele", nullptr, nullptr},
        {"Escape, at a start folder that does not exist", "Spiele/nowhere/deeper", nullptr, nullptr},
    };
    fs::create_directories(tmp / "Spiele/client");
    fs::create_directories(tmp / "Übersicht Spiele 游戏/client");
    bool shot = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Probe probe(wine, {"pick", kPickerTitle, testing::windows_path(tmp / c.start)});
        const auto window = display.wait_for_window(kPickerTitle, 60s);
        ASSERT_TRUE(window) << "no window titled \"" << kPickerTitle << "\"";
        if (!shot) {
            (void)display.screenshot("wine-folder-picker");
            shot = true;
        }
        if (c.typed != nullptr) {
            ASSERT_TRUE(display.type(*window, c.typed));
            ASSERT_TRUE(display.press(*window, {"Return"}));
            EXPECT_EQ(probe.line(), "picked " + testing::windows_path(tmp / c.picked));
        } else {
            ASSERT_TRUE(display.press(*window, {"Escape"}));
            EXPECT_EQ(probe.line(), "cancelled");
        }
        EXPECT_EQ(probe.finish(), 0);
        EXPECT_FALSE(display.has_window(kPickerTitle));
    }
}

TEST_F(WineDialogTest, MessageBoxShowsTheTextWithAnInformationIconAndWaitsForOk) {
    Probe probe(wine, {"message", kCaption, kText});
    const auto window = display.wait_for_window(kCaption, 60s);
    ASSERT_TRUE(window) << "no window titled \"" << kCaption << "\"";
    EXPECT_EQ(probe.line(), "shows caption=" + kCaption + " text=" + kText + " icon=information buttons=OK");
    (void)display.screenshot("wine-message-box");
    // It stays until answered.
    EXPECT_EQ(probe.line(1s), std::nullopt);
    EXPECT_TRUE(display.has_window(kCaption));
    ASSERT_TRUE(display.press(*window, {"Return"}));
    EXPECT_EQ(probe.line(), "returned");
    EXPECT_EQ(probe.finish(), 0);
    EXPECT_FALSE(display.has_window(kCaption));
}

}  // namespace
}  // namespace launcher
