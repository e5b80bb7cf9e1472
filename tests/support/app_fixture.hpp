// What the window's tests share: per-user folders in a temp folder, a
// launcher executable in a downloads folder, the platform stand-in, a
// download host publishing a small client, the headless GUI, and frames run
// until a real worker has got somewhere.
#pragma once

#include "app.hpp"
#include "log.hpp"
#include "support/fake_platform.hpp"
#include "support/headless_gui.hpp"
#include "support/http_server.hpp"
#include "support/manifest_builder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/worker_probe.hpp"
#include "support/zip_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace launcher::testing {

inline const std::string kGame = "the game";
inline const std::string kData = "client data";
inline const std::string kLauncherBytes = "launcher build 7";

class AppFixture : public ::testing::Test {
public:  // tables of cases reach in through lambdas
    void SetUp() override {
        env.set("HOME", home().string());
        env.set("XDG_CONFIG_HOME", (home() / ".config").string());
        env.set("XDG_DATA_HOME", (home() / ".local/share").string());
        os.exe = tmp / "downloads/velmora-launcher";
        write_file(*os.exe, kLauncherBytes);
    }

    void TearDown() override {
        // No worker outlives the test's folders and server.
        if (app && app->rx) {
            EXPECT_TRUE(frames_until([&] { return !app->rx.has_value(); })) << "a job never ended";
        }
    }

    std::filesystem::path home() const { return tmp / "home"; }
    std::filesystem::path default_install() const { return home() / "velmora"; }
    std::filesystem::path settings_file() const { return home() / ".config/velmora/config/launcher.json"; }

    Endpoints urls() const { return {server.url("/client/manifest.json"), server.url("/client/client.zip")}; }

    App& make_app() {
        app = std::make_unique<App>(gui, os.services(), urls());
        return *app;
    }

    // Frames until `done` holds, sleeping on the workers' repaint requests in
    // between; false when 30 s pass first. `frame` runs one frame.
    bool run_until(const std::function<bool()>& done, const std::function<void()>& frame) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            frame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            gui->wait_for_repaint(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
        }
    }
    // Frames of the logic alone.
    bool frames_until(const std::function<bool()>& done) {
        return run_until(done, [&] { app->logic(); });
    }

    // ---- the drawn window, as far as the status card goes ----

    // Where the card's content area lies in the 900 × 520 window.
    static inline const ImVec2 kCardOrigin{50.0f, 198.0f};
    float card_width = 800.0f;
    float card_height = 0.0f;  // as the last frame laid it out

    // What the toolkit does each frame: the logic, then the drawing. Without
    // the logic for situations that it would move on from at once (a client
    // there and unchecked starts a check).
    void draw_window(bool with_logic = true) {
        if (with_logic) app->logic();
        ImGui::SetCursorScreenPos(kCardOrigin);
        ImGui::BeginChild("card", ImVec2(card_width, 300.0f), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        app->status_card_ui(kCardMinHeight);
        card_height = ImGui::GetItemRectSize().y;
        ImGui::EndChild();
    }
    Frame frame(bool with_logic = true) {
        return headless.frame([&] { draw_window(with_logic); });
    }
    // Drawn frames until `done`; the last one.
    Frame screen_until(const std::function<bool()>& done) {
        Frame last;
        EXPECT_TRUE(run_until(done, [&] { last = frame(); })) << "the window never got there";
        return last;
    }
    // A click on the middle of the text `label` as `shown` drew it; the frame
    // on which it reports.
    Frame click(const Frame& shown, std::string_view label, bool with_logic = true) {
        const Text* t = shown.text(label);
        EXPECT_NE(t, nullptr) << "no " << label << " on screen";
        if (t == nullptr) return shown;
        Frame f = headless.click(t->box.centre(), [&] { draw_window(with_logic); });
        headless.move_away();
        return f;
    }

    // The client the host publishes: the archive and a manifest that agrees
    // with it.
    void publish_client(const std::string& prefix = "") {
        zip::Archive archive;
        archive.entries = {zip::stored(prefix + "system/l2.exe", kGame),
                           zip::deflated(prefix + "data/a.dat", kData)};
        server.serve("/client/client.zip", archive.build());
        publish_manifest();
    }
    void publish_manifest() {
        server.serve("/client/manifest.json", manifest_json({entry_for("system/l2.exe", kGame),
                                                                      entry_for("data/a.dat", kData)}));
    }

    // A client already on disk under `root`.
    static std::filesystem::path put_client(const std::filesystem::path& root) {
        write_file(root / "system/l2.exe", kGame);
        write_file(root / "data/a.dat", kData);
        return root / "system/l2.exe";
    }

    TempDir tmp;
    ScopedEnv env;
    FakePlatform os;
    HttpServer server;
    HeadlessGui headless;
    std::shared_ptr<FakeGui> gui = headless.gui();
    log::Capture cap;
    std::unique_ptr<App> app;
};

}  // namespace launcher::testing
