#include "gui_window.hpp"

#include "gui_gl.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#ifdef _WIN32
#include <windows.h>  // GL/gl.h needs its calling conventions
#endif
#include <GL/gl.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <future>
#include <mutex>
#include <utility>

namespace launcher::gui {

namespace {

// While something animates, frames come at most this often: vertical sync
// does not cap them everywhere (not under Xvfb, not on every driver).
constexpr double kFrameInterval = 1.0 / 60.0;

// GLFW reports its errors through a callback; the last one on this thread
// explains a failed call.
thread_local std::string last_glfw_error;

void remember_glfw_error(int /*code*/, const char* description) {
    last_glfw_error = description != nullptr ? description : "unknown GLFW error";
}

Error glfw_error(std::string what) {
    std::string cause = std::exchange(last_glfw_error, {});
    if (cause.empty()) cause = "no reason given";
    return Error(std::move(cause)).context(std::move(what));
}

// The window's side of the `Gui` handle. Repaint requests may come from any
// thread, also after the window has gone: workers are not joined.
class GlfwGui final : public Gui {
public:
    explicit GlfwGui(GLFWwindow* window) : window_(window) {}

    void request_repaint() override {
        repaint_.store(true, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        if (window_ != nullptr) glfwPostEmptyEvent();
    }

    ImTextureID upload_texture(std::string_view /*name*/, int width, int height, std::span<const std::uint8_t> rgba,
                               const TextureOptions& options) override {
        return gl::upload_texture(width, height, rgba, options);
    }
    void free_texture(ImTextureID texture) override { gl::free_texture(texture); }

    // The offset kept is where the strip was pressed, not where the pointer
    // is once it has moved past the drag threshold.
    void begin_window_drag() override {
        grab_x_ = press_x_;
        grab_y_ = press_y_;
    }
    void continue_window_drag() override {
        double x = 0;
        double y = 0;
        glfwGetCursorPos(window_, &x, &y);
        int left = 0;
        int top = 0;
        glfwGetWindowPos(window_, &left, &top);
        const int dx = static_cast<int>(std::lround(x - grab_x_));
        const int dy = static_cast<int>(std::lround(y - grab_y_));
        if (dx != 0 || dy != 0) glfwSetWindowPos(window_, left + dx, top + dy);
    }
    void close_window() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }
    // Carried out after the frame, so the frame that asked is drawn whole.
    void minimise_window() override { minimise_ = true; }

    // From the mouse-button callback. Dear ImGui 1.86 reads the pointer's
    // position once per frame, after all queued events: a press followed by
    // motion before the next frame would land where the motion ended. The
    // frame after a press sees the pointer where it was pressed.
    // Asking GLFW for the pointer gives where it is now, so its position is
    // followed through the motion events.
    void moved(double x, double y) {
        pointer_x_ = x;
        pointer_y_ = y;
    }
    void pressed() {
        press_x_ = pointer_x_;
        press_y_ = pointer_y_;
        press_pending_ = true;
    }
    // After the backend's new frame, before ours.
    void place_pending_press() {
        ImGuiIO& io = ImGui::GetIO();
        if (std::exchange(press_pending_, false) && io.MousePos.x != -FLT_MAX) {
            io.MousePos = ImVec2(static_cast<float>(press_x_), static_cast<float>(press_y_));
        }
    }

    // Dear ImGui settles some input a frame late (hover that moved, a click
    // reported on the frame after its press), so a frame that took input is
    // followed by one more.
    void noted_input() { input_ = true; }
    bool take_input() { return std::exchange(input_, false); }

    // GUI thread: what a frame left to do.
    void after_frame() {
        if (std::exchange(minimise_, false)) glfwIconifyWindow(window_);
    }
    bool take_repaint_request() { return repaint_.exchange(false, std::memory_order_relaxed); }

    // While a blocking dialog is open, and for the events that queued up
    // on the window meanwhile, pointer buttons and wheel are dropped: clicks
    // the player aimed at the dialog, or made on the window while it was
    // open, must not land on what lies beneath. A dialog with a message
    // loop of its own (Windows' folder picker) hands the window's events to
    // our callbacks while it is open; one without (GTK's) leaves them queued
    // for after it has closed.
    class DialogOpen {
    public:
        explicit DialogOpen(GlfwGui& gui) : gui_(gui) { gui_.dropping_pointer_input_ = true; }
        ~DialogOpen() {
            glfwPollEvents();
            gui_.dropping_pointer_input_ = false;
        }
        DialogOpen(const DialogOpen&) = delete;
        DialogOpen& operator=(const DialogOpen&) = delete;

    private:
        GlfwGui& gui_;
    };
    [[nodiscard]] bool dropping_pointer_input() const { return dropping_pointer_input_; }

    // Before the window is destroyed: later repaint requests only set the flag.
    void detach() {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
    }

private:
    std::mutex mutex_;
    GLFWwindow* window_;  // guarded by mutex_ for request_repaint; else GUI thread
    std::atomic<bool> repaint_{false};
    double grab_x_ = 0;
    double grab_y_ = 0;
    double pointer_x_ = 0;
    double pointer_y_ = 0;
    double press_x_ = 0;
    double press_y_ = 0;
    bool press_pending_ = false;
    bool input_ = false;
    bool minimise_ = false;
    bool dropping_pointer_input_ = false;
};

GlfwGui& gui_of(GLFWwindow* window) { return *static_cast<GlfwGui*>(glfwGetWindowUserPointer(window)); }

// Our own callbacks in front of the backend's: every input is noted, and
// pointer buttons and wheel can be dropped.
void install_callbacks(GLFWwindow* window) {
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
        gui_of(w).noted_input();
        ImGui_ImplGlfw_WindowFocusCallback(w, focused);
    });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
        gui_of(w).noted_input();
        ImGui_ImplGlfw_CursorEnterCallback(w, entered);
    });
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
        gui_of(w).noted_input();
        gui_of(w).moved(x, y);
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
        GlfwGui& gui = gui_of(w);
        if (gui.dropping_pointer_input()) return;
        gui.noted_input();
        if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_PRESS) gui.pressed();
        ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double dx, double dy) {
        if (gui_of(w).dropping_pointer_input()) return;
        gui_of(w).noted_input();
        ImGui_ImplGlfw_ScrollCallback(w, dx, dy);
    });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        gui_of(w).noted_input();
        ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
        gui_of(w).noted_input();
        ImGui_ImplGlfw_CharCallback(w, c);
    });
    glfwSetMonitorCallback(ImGui_ImplGlfw_MonitorCallback);
}

// The dialogs block the GUI thread; what the player clicked on our window
// meanwhile is dropped, whenever it arrives.
platform::Services guarded_dialogs(platform::Services services, GlfwGui& gui) {
    services.pick_folder = [&gui, pick = std::move(services.pick_folder)](const std::string& title,
                                                                        const std::filesystem::path& start) {
        const GlfwGui::DialogOpen open(gui);
        return pick(title, start);
    };
    services.message_box = [&gui, show = std::move(services.message_box)](const std::string& caption,
                                                                        const std::string& text) {
        const GlfwGui::DialogOpen open(gui);
        show(caption, text);
    };
    return services;
}

// The backend follows the pointer only once the window has had the focus or
// an enter event; a window that opened under the pointer, or lost the focus
// to a dialog that has gone, has had neither.
void follow_pointer(GLFWwindow* window) {
    ImGuiIO& io = ImGui::GetIO();
    if (io.MousePos.x == -FLT_MAX && glfwGetWindowAttrib(window, GLFW_HOVERED) != GLFW_FALSE) {
        double x = 0;
        double y = 0;
        glfwGetCursorPos(window, &x, &y);
        io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
}

// Dear ImGui 1.86 takes the window's size in screen units as its display
// size. We lay out in points: the display is the window's size in points,
// the framebuffer holds `pixels_per_point` pixels per point, and the pointer
// is brought from screen units to points.
void use_points(GLFWwindow* window, ImVec2 points) {
    ImGuiIO& io = ImGui::GetIO();
    int units_w = 0;
    int units_h = 0;
    int pixels_w = 0;
    int pixels_h = 0;
    glfwGetWindowSize(window, &units_w, &units_h);
    glfwGetFramebufferSize(window, &pixels_w, &pixels_h);
    io.DisplaySize = points;
    // A minimised window has no framebuffer: keep the last scale.
    if (pixels_w > 0 && pixels_h > 0) {
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(pixels_w) / points.x,
                                            static_cast<float>(pixels_h) / points.y);
    }
    if (units_w > 0 && units_h > 0 && io.MousePos.x != -FLT_MAX) {
        io.MousePos = ImVec2(io.MousePos.x * points.x / static_cast<float>(units_w),
                             io.MousePos.y * points.y / static_cast<float>(units_h));
    }
}

struct WindowCloser {
    void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};

// Runs a shutdown step when it goes, so the steps run in reverse order of
// their set-up on every way out.
template <class Step>
class OnExit {
public:
    explicit OnExit(Step step) : step_(std::move(step)) {}
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;
    ~OnExit() { step_(); }

private:
    Step step_;
};

void draw_frame(GLFWwindow* window, const WindowOptions& options, const DrawFrame& draw, GlfwGui& native) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    follow_pointer(window);
    native.place_pending_press();
    use_points(window, options.size);
    ImGui::NewFrame();
    begin_root_area();
    draw();
    end_root_area();
    ImGui::Render();

    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const auto& clear = options.clear_color;
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

}  // namespace

WindowOptions WindowOptions::launcher(std::function<IconImage()> icon) {
    return WindowOptions{.title = std::string(kAppName), .size = ImVec2(900.0f, 520.0f), .icon = std::move(icon)};
}

Status run_window(const WindowOptions& options, platform::Services services, const FrameFactory& make_frame) {
    glfwSetErrorCallback(remember_glfw_error);
    if (glfwInit() == GLFW_FALSE) return fail(glfw_error("could not start the window system"));
    const OnExit library([] { glfwTerminate(); });

    // The bake starts before the window is made, at the primary monitor's
    // scale, which is where a new window opens; it is waited for only once
    // the window and its context exist.
    std::future<std::unique_ptr<ImFontAtlas>> baking;
    if (options.bake_fonts) {
        float guess = 1.0f;
        if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
            float unused = 1.0f;
            glfwGetMonitorContentScale(monitor, &guess, &unused);
        }
        baking = std::async(std::launch::async | std::launch::deferred, options.bake_fonts, guess > 0.0f ? guess : 1.0f);
    }
    std::future<void> preparing;
    if (options.prepare) preparing = std::async(std::launch::async | std::launch::deferred, options.prepare);
    std::future<IconImage> decoding_icon;
    if (options.icon) decoding_icon = std::async(std::launch::async | std::launch::deferred, options.icon);
    // Joined on every way out, before the library goes.
    const OnExit join_ahead([&baking, &preparing, &decoding_icon] {
        if (baking.valid()) baking.wait();
        if (preparing.valid()) preparing.wait();
        if (decoding_icon.valid()) decoding_icon.wait();
    });

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, options.transparent ? GLFW_TRUE : GLFW_FALSE);
    // Points stay points: the window is made larger on a scaled display.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.title.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.title.c_str());
    const std::unique_ptr<GLFWwindow, WindowCloser> window(glfwCreateWindow(
        static_cast<int>(options.size.x), static_cast<int>(options.size.y), options.title.c_str(), nullptr, nullptr));
    if (!window) return fail(glfw_error("could not open the window"));

    const auto gui = std::make_shared<GlfwGui>(window.get());
    const OnExit detach([&gui] { gui->detach(); });
    glfwSetWindowUserPointer(window.get(), gui.get());
    glfwMakeContextCurrent(window.get());
    glfwSwapInterval(1);
    if (decoding_icon.valid()) {
        IconImage decoded = decoding_icon.get();
        if (!decoded.rgba.empty()) {
            GLFWimage icon{decoded.width, decoded.height, decoded.rgba.data()};  // GLFW copies it
            glfwSetWindowIcon(window.get(), 1, &icon);
        }
    }

    float scale_x = 1.0f;
    float scale_y = 1.0f;
    glfwGetWindowContentScale(window.get(), &scale_x, &scale_y);
    const std::unique_ptr<ImFontAtlas> fonts = baking.valid() ? baking.get() : nullptr;
    Session session(scale_x > 0.0f ? scale_x : 1.0f, fonts.get());
    if (!ImGui_ImplGlfw_InitForOpenGL(window.get(), false)) return fail("could not set up the window's input");
    const OnExit platform_backend([] { ImGui_ImplGlfw_Shutdown(); });
    install_callbacks(window.get());
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return fail("could not set up the window's renderer");
    const OnExit renderer_backend([] { ImGui_ImplOpenGL3_Shutdown(); });
    if (!gl::create_renderer_objects()) return fail("could not set up the window's renderer");

    if (preparing.valid()) preparing.get();
    const DrawFrame draw = make_frame(gui, guarded_dialogs(std::move(services), *gui));
    // Once the frame factory has themed the session, which bakes the fonts
    // again if they were baked ahead at another density.
    const ImTextureID font_texture = gl::upload_font_atlas(*ImGui::GetIO().Fonts);
    const OnExit free_font_texture([font_texture] { gl::free_texture(font_texture); });

    double last_frame = -kFrameInterval;
    bool frame_due = true;
    for (;;) {
        // Idle: sleep until input or a repaint request arrives.
        if (!frame_due) glfwWaitEvents();
        for (double now = glfwGetTime(); now < last_frame + kFrameInterval; now = glfwGetTime()) {
            glfwWaitEventsTimeout(last_frame + kFrameInterval - now);
        }
        glfwPollEvents();
        if (glfwWindowShouldClose(window.get()) != GLFW_FALSE) break;

        // This frame serves what was asked and takes what came in so far.
        (void)gui->take_repaint_request();
        const bool took_input = gui->take_input();
        last_frame = glfwGetTime();
        draw_frame(window.get(), options, draw, *gui);
        gui->after_frame();
        if (glfwWindowShouldClose(window.get()) != GLFW_FALSE) break;

        frame_due = session.take_repaint_request() || gui->take_repaint_request() || took_input;
    }
    return {};
}

}  // namespace launcher::gui
