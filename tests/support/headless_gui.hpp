// Dear ImGui frames without a window or a renderer: the theme and fonts of
// the real window, a 900 × 520 display, pointer and keyboard input set by the
// test, a clock stepped exactly, and what each frame drew read back from its
// draw lists as rectangles, outlines, texts and images.
//
// The frames are drawn without anti-aliasing so that every vertex lies on its
// shape's path and sizes read back exactly; nothing the window draws depends
// on it.
#pragma once

#include "gui.hpp"
#include "theme.hpp"

#include <imgui.h>
#include "imgui_math.hpp"  // ImVec2 arithmetic

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {
// Readable colours in test failures.
void PrintTo(const Colour& c, std::ostream* os);
}  // namespace launcher

namespace launcher::testing {

// ---- the GUI context double ----------------------------------------------------

class FakeGui final : public Gui {
public:
    struct Upload {
        std::string name;
        int width = 0;
        int height = 0;
        TextureOptions options;
        std::vector<std::uint8_t> rgba;  // straight alpha, as handed over
        ImTextureID id = nullptr;
    };
    enum class Command { BeginDrag, ContinueDrag, Close, Minimise };

    void request_repaint() override;
    [[nodiscard]] int repaint_requests() const { return repaints_.load(std::memory_order_relaxed); }
    // Waits until a repaint was requested since the previous wait (a real
    // worker sends one with every message), or until `deadline`; false when
    // the deadline came first.
    bool wait_for_repaint(std::chrono::steady_clock::time_point deadline);

    ImTextureID upload_texture(std::string_view name, int width, int height, std::span<const std::uint8_t> rgba,
                               const TextureOptions& options) override;
    void free_texture(ImTextureID texture) override;
    void begin_window_drag() override { record(Command::BeginDrag); }
    void continue_window_drag() override { record(Command::ContinueDrag); }
    void close_window() override { record(Command::Close); }
    void minimise_window() override { record(Command::Minimise); }

    // Every upload so far, in order, freed ones included.
    [[nodiscard]] std::vector<Upload> uploads() const;
    [[nodiscard]] const Upload* upload(std::string_view name) const;  // the last of that name
    [[nodiscard]] std::vector<ImTextureID> freed() const;
    [[nodiscard]] std::vector<ImTextureID> live_textures() const;
    [[nodiscard]] std::vector<Command> commands() const;
    void clear_commands();

private:
    void record(Command c);

    std::atomic<int> repaints_{0};
    std::mutex wait_mutex_;
    std::condition_variable repainted_;
    int repaints_seen_ = 0;
    mutable std::mutex mutex_;
    std::vector<Upload> uploads_;
    std::vector<ImTextureID> freed_;
    std::vector<Command> commands_;
    std::intptr_t next_id_ = 0x1000;
};

// ---- what a frame drew ------------------------------------------------------------

struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    [[nodiscard]] float width() const { return x1 - x0; }
    [[nodiscard]] float height() const { return y1 - y0; }
    [[nodiscard]] ImVec2 centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
    [[nodiscard]] Box expanded(float by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
    [[nodiscard]] bool contains(ImVec2 p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
    [[nodiscard]] bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    [[nodiscard]] static Box of(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }
};
void PrintTo(const Box& b, std::ostream* os);
// Every edge within `eps` points.
[[nodiscard]] bool near(const Box& a, const Box& b, float eps = 1e-3f);

// A colour as a draw list holds it: straight alpha.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
    [[nodiscard]] static Rgba from(ImU32 c);
};
void PrintTo(const Rgba& c, std::ostream* os);
// The draw-list form of one of our premultiplied colours.
[[nodiscard]] Rgba drawn(Colour c);

struct Vertex {
    ImVec2 pos;
    Rgba colour;
};

// A filled convex shape: a rectangle (rounded or not), or a mesh.
struct Fill {
    Box box;                       // its extent
    Rgba colour;                   // of its first vertex
    bool uniform = true;           // one colour on every vertex (false: a gradient)
    std::vector<Vertex> vertices;  // as emitted
    Box clip;
    int order = 0;  // position in paint order among everything drawn
};

// A closed outline, such as that of a rectangle.
struct Stroke {
    Box path;  // of its centre line
    float thickness = 0;
    Rgba colour;
    Box clip;
    int order = 0;

    [[nodiscard]] Box outer() const { return path.expanded(thickness / 2); }
    [[nodiscard]] Box inner() const { return path.expanded(-thickness / 2); }
};

struct Text {
    std::string text;  // UTF-8; spaces recovered from the glyphs' advances
    ImVec2 pos;        // top left of the line
    float size = 0;    // font size in points
    float baked_size = 0;  // size of the baked font its glyphs come from
    Rgba colour;
    Box box;  // of its visible glyphs
    Box clip;
    int order = 0;
};

struct Image {
    ImTextureID texture = nullptr;
    Box box;
    Box uv;
    Rgba tint;
    bool rounded = false;
    std::vector<ImVec2> vertices;  // as emitted
    Box clip;
    int order = 0;
};

struct Frame {
    std::vector<Fill> fills;
    std::vector<Stroke> strokes;
    std::vector<Text> texts;
    std::vector<Image> images;
    bool repaint_requested = false;  // by the frame's drawing (animations, sweeps)
    double time = 0;                 // the input clock during the frame

    // The first text that reads exactly `s`; nullptr when none.
    [[nodiscard]] const Text* text(std::string_view s) const;
    // Every text, in paint order, as one list (for a readable failure).
    [[nodiscard]] std::vector<std::string> all_texts() const;
    [[nodiscard]] std::vector<const Fill*> fills_inside(const Box& area) const;
    [[nodiscard]] std::vector<const Stroke*> strokes_inside(const Box& area) const;
    // Whether anything at all was painted overlapping `area`.
    [[nodiscard]] bool painted_over(const Box& area) const;
};

// ---- the harness ----------------------------------------------------------------------

class HeadlessGui {
public:
    static inline const ImVec2 DISPLAY{900.0f, 520.0f};
    static constexpr float DEFAULT_STEP = 1.0f / 64;  // exact in binary

    HeadlessGui();
    ~HeadlessGui();
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    // Runs one frame: `draw` inside the root area (the whole display, items
    // top to bottom from its top-left corner), then reads back what it drew.
    // The clock advances by the step before the frame.
    Frame frame(const std::function<void()>& draw);
    // Runs `n` frames and returns the last.
    Frame frames(int n, const std::function<void()>& draw);

    // Input for the next frames.
    void move_to(ImVec2 pos);
    void move_away();  // off the display
    void press();      // primary button down
    void release();
    void key_down(ImGuiKey key);
    void key_up(ImGuiKey key);
    // Moves to `pos`, runs a press frame and a release frame; returns the
    // release frame, on which the click reports.
    Frame click(ImVec2 pos, const std::function<void()>& draw);

    // Seconds the clock advances before each later frame (default 1/64).
    void set_step(float seconds) { step_ = seconds; }
    [[nodiscard]] double time();

    // Gives keyboard focus to the item just submitted (call inside `draw`),
    // as arrow keys would.
    static void focus_last_item();

    [[nodiscard]] gui::Session& session() { return *session_; }
    [[nodiscard]] const std::shared_ptr<FakeGui>& gui() const { return gui_; }

private:
    // This harness's context made current: tests may hold several.
    ImGuiIO& io();

    std::unique_ptr<gui::Session> session_;
    std::shared_ptr<FakeGui> gui_ = std::make_shared<FakeGui>();
    float step_ = DEFAULT_STEP;
};

}  // namespace launcher::testing
