// Where the real window draws what a test clicks: the window's own drawing
// (App::ui) run headless over an App in the situation the test names, so the
// points follow the layout code and its constants instead of guessed pixels.
#pragma once

#include "app.hpp"

#include <functional>
#include <string_view>

namespace launcher::testing {

// The middle of the text `label` as App::ui draws it, in window coordinates
// (points; the virtual display's scale is 1). `prepare` puts the App, made
// with empty settings and no client, into the situation to draw. Throws when
// the frame shows no such text.
[[nodiscard]] ImVec2 label_centre(std::string_view label, const std::function<void(App&)>& prepare = {});

// The App's situation once a check has passed: a client there, Play shown.
void ready_to_play(App& app);

}  // namespace launcher::testing
