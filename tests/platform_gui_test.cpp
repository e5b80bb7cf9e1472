// The native dialogs, each opened by a helper process (dialog_probe) on a
// display of the test's own and answered through xdotool as a player would.
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::helper_path;
using testing::Subprocess;
using testing::TempDir;
using testing::VirtualDisplay;

const std::string kPickerTitle = "Choose install folder";
const std::string kCaption = "velmora Launcher";
const std::string kText = "The launcher is already running — check your taskbar.";
const std::string kCNumbers = "number 14.375 14.375";

// Everything GTK reads besides the display lies in the test's folder, so that
// nothing of the machine's desktop (its settings, recent files, a Wayland
// session) takes part.
std::vector<std::string> gtk_env(const TempDir& tmp) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {
        "HOME=" + (tmp / "home").string(),
        "XDG_CONFIG_HOME=" + (tmp / "home/.config").string(),
        "XDG_DATA_HOME=" + (tmp / "home/.local/share").string(),
        "XDG_CACHE_HOME=" + (tmp / "home/.cache").string(),
        "GSETTINGS_BACKEND=memory",
        // What GTK, fontconfig and D-Bus allocate once per process and never
        // free is no fault of ours.
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
    };
}

// One dialog_probe run: what it prints, and its standard error in a file.
class Probe {
public:
    Probe(const TempDir& tmp, const VirtualDisplay* display, const std::vector<std::string>& args,
          std::vector<std::string> env = {})
        : errors_(tmp / "probe-errors.txt"), proc_(command(tmp, display, args, std::move(env)), errors_) {}

    std::optional<std::string> line(std::chrono::milliseconds timeout = 20s) { return proc_.read_line(timeout); }

    // Closes its standard input, on which it waits after the dialog; its
    // exit code.
    std::optional<int> finish() {
        proc_.close_stdin();
        return proc_.wait_for(20s);
    }

    // GTK's own complaints (criticals, warnings) about how it was called.
    [[nodiscard]] std::string complaints() const {
        std::string out;
        std::istringstream in(testing::read_file(errors_));
        for (std::string l; std::getline(in, l);)
            if (l.find("CRITICAL **") != std::string::npos || l.find("WARNING **") != std::string::npos) out += l + "\n";
        return out;
    }

private:
    static std::vector<std::string> command(const TempDir& tmp, const VirtualDisplay* display,
                                            const std::vector<std::string>& args, std::vector<std::string> env) {
        std::vector<std::string> argv = {helper_path("dialog_probe")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto full_env = gtk_env(tmp);
        full_env.insert(full_env.end(), env.begin(), env.end());
        return display ? display->command(argv, full_env) : testing::with_clean_env(full_env, argv);
    }

    fs::path errors_;
    Subprocess proc_;
};

// Does `act` to a dialog until the probe reports how it ended. A dialog that
// is already mapped can still drop keys (GTK fills in the folder after
// showing the window), so `act` goes again after a pause; every `act` here
// does the same however often it arrives, and reaches nothing once the
// dialog has closed.
std::optional<std::string> answer(Probe& probe, const std::function<void()>& act) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        act();
        if (auto line = probe.line(2s)) return line;
    }
    return std::nullopt;
}

// After the dialog has answered: its window is gone at once, though the
// program goes on (the launcher's window stays and never runs GTK's loop),
// numbers are still written the C way, and GTK had nothing to complain of.
void expect_closed_cleanly(Probe& probe, const VirtualDisplay& display, const std::string& title) {
    EXPECT_EQ(probe.line(), kCNumbers);
    EXPECT_FALSE(display.has_window(title));
    EXPECT_EQ(probe.finish(), 0);
    EXPECT_EQ(probe.complaints(), "");
}

// ctest-label display: NativeDialogTest
TEST(NativeDialogTest, FolderPickerOpensAtTheStartFolderOrTheNearestFolderAboveIt) {
    struct Case {
        const char* what;
        const char* start;     // under the test's folder
        const char* opens_at;  // what Return picks straight away
    };
    const Case cases[] = {
        {"an existing folder", "Spiele", "Spiele"},
        {"a folder named outside ASCII", "Übersicht Spiele 游戏", "Übersicht Spiele 游戏"},
        {"a folder whose name is not UTF-8", "Spiele-\xfc", "Spiele-\xfc"},
        {"a missing folder two levels below one that exists", "Spiele/velmora/client", "Spiele"},
        {"a file", "Spiele/readme.txt", "Spiele"},
    };
    TempDir tmp;
    testing::write_file(tmp / "Spiele/readme.txt", "");
    fs::create_directories(tmp / "Übersicht Spiele 游戏");
    fs::create_directories(tmp / "Spiele-\xfc");
    VirtualDisplay display;
    bool shot = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Probe probe(tmp, &display, {"pick", kPickerTitle, (tmp / c.start).string()});
        auto window = display.wait_for_window(kPickerTitle, 30s);
        ASSERT_TRUE(window) << "no window titled \"" << kPickerTitle << "\"";
        if (!shot) {
            std::this_thread::sleep_for(500ms);  // let it draw the folder, for the eye only
            display.screenshot("folder-picker");
            shot = true;
        }
        EXPECT_EQ(answer(probe, [&] { display.press(*window, {"Return"}); }), "picked " + (tmp / c.opens_at).string());
        expect_closed_cleanly(probe, display, kPickerTitle);
    }
}

TEST(NativeDialogTest, FolderPickerGivesBackWhatThePlayerChose) {
    struct Case {
        const char* what;
        const char* start;  // under the test's folder; empty: none
        const char* typed;  // under the test's folder; null: Escape
    };
    // Typed names keep to the keyboard map: xdotool types other characters
    // by remapping a key for a moment, and under load GTK reads some of them
    // with the wrong map. Names outside ASCII come back from the start
    // folder instead.
    const Case cases[] = {
        {"a folder typed in", "Spiele", "Spiele/client"},
        {"a folder typed in that does not exist yet (GTK makes it)", "Spiele", "neu"},
        {"Escape", "Spiele", nullptr},
        {"Escape, without a start folder", "", nullptr},
    };
    TempDir tmp;
    fs::create_directories(tmp / "Spiele/client");
    VirtualDisplay display;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string start = *c.start ? (tmp / c.start).string() : "";
        Probe probe(tmp, &display, {"pick", kPickerTitle, start});
        auto window = display.wait_for_window(kPickerTitle, 30s);
        ASSERT_TRUE(window);
        if (c.typed) {
            const std::string path = (tmp / c.typed).string();
            // The location field, emptied, then the path: the same field
            // whether or not an earlier attempt got through.
            auto outcome = answer(probe, [&] {
                display.press(*window, {"ctrl+l", "ctrl+a"});
                display.type(*window, path);
                display.press(*window, {"Return"});
            });
            EXPECT_EQ(outcome, "picked " + path);
            EXPECT_TRUE(fs::is_directory(path));
        } else {
            EXPECT_EQ(answer(probe, [&] { display.press(*window, {"Escape"}); }), "cancelled");
        }
        expect_closed_cleanly(probe, display, kPickerTitle);
    }
}

TEST(NativeDialogTest, MessageBoxShowsItsCaptionAndTextAndReturnsOnOk) {
    TempDir tmp;
    VirtualDisplay display;
    Probe probe(tmp, &display, {"message", kCaption, kText});
    auto window = display.wait_for_window(kCaption, 30s);
    ASSERT_TRUE(window) << "no window titled \"" << kCaption << "\"";
    std::this_thread::sleep_for(300ms);  // for the eye only
    display.screenshot("message-box");
    // It stays until answered.
    EXPECT_EQ(probe.line(1s), std::nullopt);
    EXPECT_EQ(answer(probe, [&] { display.press(*window, {"Return"}); }), "returned");
    expect_closed_cleanly(probe, display, kCaption);
}

TEST(NativeDialogTest, NumbersKeepTheCLocaleAfterADialogOnAGermanDesktop) {
    TempDir tmp;
    // A German locale of our own, wherever this machine has none installed.
    fs::create_directories(tmp / "locales");
    auto made = testing::run({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (tmp / "locales/de_DE.UTF-8").string()});
    ASSERT_EQ(made.exit_code, 0) << "localedef could not build de_DE.UTF-8 (Debian package locales)";
    const std::vector<std::string> german = {"LOCPATH=" + (tmp / "locales").string(), "LANG=de_DE.UTF-8"};

    {
        SCOPED_TRACE("a program that adopts the locale, as gtk_init does by default");
        Probe probe(tmp, nullptr, {"user-locale"}, german);
        EXPECT_EQ(probe.line(), "number 14,375 14");
        EXPECT_EQ(probe.finish(), 0);
    }
    {
        SCOPED_TRACE("after a message box");
        VirtualDisplay display;
        Probe probe(tmp, &display, {"message", kCaption, kText}, german);
        auto window = display.wait_for_window(kCaption, 30s);
        ASSERT_TRUE(window);
        EXPECT_EQ(answer(probe, [&] { display.press(*window, {"Return"}); }), "returned");
        expect_closed_cleanly(probe, display, kCaption);
    }
    {
        SCOPED_TRACE("after GTK found no display");
        Probe probe(tmp, nullptr, {"message", kCaption, kText}, german);
        EXPECT_EQ(probe.line(), "returned");
        EXPECT_EQ(probe.line(), kCNumbers);
        EXPECT_EQ(probe.finish(), 0);
    }
}

// Without a display GTK cannot open: the dialogs give up at once, and the
// process carries on.
TEST(NativeDialogHeadlessTest, WithoutADisplayThePickerCancelsAndTheMessageBoxReturns) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"no DISPLAY", {}},
        {"a DISPLAY that nobody serves", {"DISPLAY=:64999"}},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Probe probe(tmp, nullptr, {"pick", kPickerTitle, tmp.path().string()}, c.env);
            EXPECT_EQ(probe.line(), "cancelled");
            EXPECT_EQ(probe.line(), kCNumbers);
            EXPECT_EQ(probe.finish(), 0);
        }
        {
            Probe probe(tmp, nullptr, {"message", kCaption, kText}, c.env);
            EXPECT_EQ(probe.line(), "returned");
            EXPECT_EQ(probe.finish(), 0);
        }
    }
}

}  // namespace
}  // namespace launcher
