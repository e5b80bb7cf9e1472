/*
 * Keeps per-window GUI state beside a Dear ImGui context: a Session stores itself in its context's
 * user data, and every free function here reaches it through Session::current(). Animations and
 * temporary times live in maps keyed by ImGuiID, and a repaint flag set during a frame is cleared
 * by the loop with take_repaint_request.
 */
#include "gui.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace launcher::gui {

Session::Session(float pixels_per_point, ImFontAtlas* shared_atlas) : pixels_per_point_(pixels_per_point) {
    context_ = ImGui::CreateContext(shared_atlas);
    // Made current so that GetIO below acts on this context; a newer Session takes over as the
    // current one.
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // The session is how our free functions find their state from the
    // current context, as Dear ImGui's own do.
    io.UserData = this;
    // Null paths stop Dear ImGui from reading or writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

Session::~Session() { ImGui::DestroyContext(context_); }

Session& Session::current() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    // GetIO needs a current context, so the context is checked first; no context and a foreign
    // context both abort.
    auto* session = context != nullptr ? static_cast<Session*>(ImGui::GetIO().UserData) : nullptr;
    if (session == nullptr) {
        std::fputs("fatal: drawing outside a gui::Session\n", stderr);
        std::abort();
    }
    return *session;
}

bool Session::take_repaint_request() { return std::exchange(repaint_requested_, false); }

ImGuiID salted(ImGuiID id, std::uint32_t salt) {
    // Both mixed through a 32-bit finaliser (MurmurHash3's), so that nearby
    // ids and salts land far apart.
    std::uint32_t h = static_cast<std::uint32_t>(id) * 0x9E3779B1u ^ salt;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

float animate_bool(ImGuiID key, bool condition, float seconds) {
    Session& session = Session::current();
    const double now = ImGui::GetTime();
    const float target = condition ? 1.0f : 0.0f;
    // try_emplace inserts only for an unseen key, so a new key starts at its target and is not
    // stepped.
    auto [it, first_time] = session.animations_.try_emplace(key, Session::Animation{target, now});
    Session::Animation& anim = it->second;
    if (!first_time) {
        // Stepped by the time since its last step, so a value read twice in
        // one frame does not move twice.
        const float step = static_cast<float>(now - anim.updated) / seconds;
        // Example: seconds 0.25 and 0.05 s since the last step give a step of 0.2, so a rising 0.9
        // becomes 1.0 after the clamp, not 1.1.
        anim.value = condition ? std::min(1.0f, anim.value + step) : std::max(0.0f, anim.value - step);
        anim.updated = now;
    }
    // At exactly 0 or 1 nothing is requested, so a settled animation lets the loop sleep.
    if (anim.value > 0.0f && anim.value < 1.0f) session.repaint_requested_ = true;
    return anim.value;
}

ImVec2 snap_to_pixels(ImVec2 p) {
    const float ppp = Session::current().pixels_per_point();
    // Rounds half up in pixels. Example: ppp 1.5 and x 10.3 give 15.45 pixels, floor(15.95) is 15,
    // and 15 / 1.5 puts x at 10.0 points.
    return {std::floor(p.x * ppp + 0.5f) / ppp, std::floor(p.y * ppp + 0.5f) / ppp};
}

void request_repaint() { Session::current().repaint_requested_ = true; }

std::optional<double> temp_time(ImGuiID key) {
    const Session& session = Session::current();
    const auto it = session.temp_times_.find(key);
    if (it == session.temp_times_.end()) return std::nullopt;
    return it->second;
}

void set_temp_time(ImGuiID key, double time) { Session::current().temp_times_[key] = time; }

void remove_temp_time(ImGuiID key) { Session::current().temp_times_.erase(key); }

void begin_root_area() {
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##root", nullptr, flags);
    // Begin has already taken the three values for this window, so popping them here leaves child
    // windows and popups at the theme's values.
    ImGui::PopStyleVar(3);
}

void end_root_area() { ImGui::End(); }

}  // namespace launcher::gui
