#include "support/window_points.hpp"

#include "support/fake_platform.hpp"
#include "support/headless_gui.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <stdexcept>
#include <string>

namespace launcher::testing {

ImVec2 label_centre(std::string_view label, const std::function<void(App&)>& prepare) {
    TempDir tmp;
    ScopedEnv env;
    // The settings of the machine running the tests take no part.
    env.set("HOME", (tmp / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp / "config").string());
    env.set("XDG_DATA_HOME", (tmp / "data").string());
    FakePlatform os;
    HeadlessGui headless;
    App app(headless.gui(), os.services(), Endpoints{"http://127.0.0.1:9/m.json", "http://127.0.0.1:9/c.zip"});
    app.config.install_dir = tmp / "install";
    if (prepare) prepare(app);
    // Dear ImGui hides a child area on the frame it first appears.
    const Frame frame = headless.frames(3, [&] { app.ui(); });
    const Text* text = frame.text(label);
    if (text == nullptr) {
        std::string shown;
        for (const auto& t : frame.all_texts()) shown += " \"" + t + "\"";
        throw std::runtime_error("the window shows no \"" + std::string(label) + "\"; it shows" + shown);
    }
    return text->box.centre();
}

void ready_to_play(App& app) {
    // The game file must exist while the frame is drawn; the label's place
    // does not depend on where it lies.
    const auto exe = app.config.install_dir / "system/l2.exe";
    write_file(exe, "game");
    app.config.game_exe = exe;
    app.patch_state = PatchState::UpToDate;
    app.progress = progress::Done{};
}

}  // namespace launcher::testing
