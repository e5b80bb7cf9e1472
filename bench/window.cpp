// The window benchmark, on the X server named by DISPLAY (bench/window.sh
// starts one): how long the launcher takes from process start to its first
// frame, against the bare GLFW + OpenGL 3 + Dear ImGui stack (bare_window)
// timed the same way in the same run; then the CPU an idle launcher uses,
// and the CPU and frame rate while its progress bar sweeps.
//
// "First frame drawn" is seen from outside, without touching the programs:
// the benchmark watches the root window for new top-level windows, puts an
// XDamage monitor on the program's window as soon as it is created (long
// before anything is drawn), and reads the window's middle row at each
// damage report. Mapping the window reports damage too: the X server fills
// a window that has no background of its own from the root behind it. So
// the root is painted a colour of our own first, and the frame counts as
// drawn at the first report after which that row is no longer all that
// colour. The first report of all, whatever it shows, is when the window
// was shown. Each later swap reports again, which counts the frames drawn.
//
// usage: bench_window LAUNCHER TESTS_LAUNCHER BARE_WINDOW
//   TESTS_LAUNCHER: the tests' build of the launcher (download host from the
//   environment), for the sweep against a host that never answers.
#include "bench_util.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/types.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A start of either program varies by a fifth from one to the next on a
// virtual machine (the bare stack's ran 267 to 333 ms in one run). Over 7
// rounds the ratio of the medians ran 1.09 to 1.28 from one run of the
// benchmark to the next, over 31 rounds 1.09 to 1.21.
constexpr int kRounds = 31;
constexpr auto kMeasure = std::chrono::seconds(10);
constexpr auto kSettle = std::chrono::seconds(1);

// What the root is painted, so that a window the server filled from it
// can be told from one a program drew. Nothing either program draws is this
// colour across a whole row.
constexpr unsigned long kRootRgb = 0xff00ff;

// A window may go between its creation and our questions about it.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

struct X {
    Display* dpy = XOpenDisplay(nullptr);
    int damage_event = 0;
    int damage_error = 0;

    X() {
        if (dpy == nullptr) bench::die("no X display (run through scripts/bench window)");
        if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) bench::die("no XDamage on this X server");
        XSetErrorHandler(ignore_x_errors);
        const Window root = DefaultRootWindow(dpy);
        XColor colour{};
        colour.red = static_cast<unsigned short>((kRootRgb >> 16 & 0xff) * 0x101);
        colour.green = static_cast<unsigned short>((kRootRgb >> 8 & 0xff) * 0x101);
        colour.blue = static_cast<unsigned short>((kRootRgb & 0xff) * 0x101);
        if (XAllocColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &colour) == 0)
            bench::die("cannot paint the root window");
        XSetWindowBackground(dpy, root, colour.pixel);
        XClearWindow(dpy, root);
        XSelectInput(dpy, root, SubstructureNotifyMask);
        XSync(dpy, False);
    }
    ~X() { XCloseDisplay(dpy); }
    X(const X&) = delete;
    X& operator=(const X&) = delete;

    // The next event, or nullopt once `deadline` passes.
    std::optional<XEvent> next(Clock::time_point deadline) {
        while (XPending(dpy) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        }
        XEvent e;
        XNextEvent(dpy, &e);
        return e;
    }
};

// A program started on the display, watched from its first window on.
class Run {
public:
    Run(X& x, const std::vector<std::string>& argv, const std::vector<std::string>& env) : x_(x) {
        // The child would write out whatever our stdout still holds.
        std::fflush(stdout);
        start_ = Clock::now();
        pid_ = ::fork();
        if (pid_ < 0) bench::die("fork");
        if (pid_ == 0) {
            for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            // Its log and errors are not ours to show.
            std::freopen("/dev/null", "w", stdout);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Run() {
        if (damage_ != 0) XDamageDestroy(x_.dpy, damage_);
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        XSync(x_.dpy, False);
        // Events of the window that went are of no further use.
        while (XPending(x_.dpy) != 0) {
            XEvent e;
            XNextEvent(x_.dpy, &e);
        }
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    struct FirstFrame {
        double shown = 0;  // seconds from the start to the window's first damage
        double drawn = 0;  // ... to the first frame the program drew
    };

    FirstFrame first_frame() {
        FirstFrame times;
        bool shown = false;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (auto e = x_.next(deadline)) {
            // The program's window is the 900 × 520 one: toolkits make
            // helper windows of their own (input-only, tiny, off-screen).
            const auto& c = e->xcreatewindow;
            if (e->type == CreateNotify && window_ == 0 && !c.override_redirect && c.width == 900 &&
                c.height == 520) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(x_.dpy, c.window, &attributes) == 0 || attributes.c_class != InputOutput)
                    continue;
                window_ = c.window;
                damage_ = XDamageCreate(x_.dpy, window_, XDamageReportNonEmpty);
            } else if (e->type == x_.damage_event + XDamageNotify) {
                const auto* d = reinterpret_cast<const XDamageNotifyEvent*>(&*e);
                if (d->drawable != window_) continue;
                XDamageSubtract(x_.dpy, damage_, None, None);
                const double now = std::chrono::duration<double>(Clock::now() - start_).count();
                if (!std::exchange(shown, true)) times.shown = now;
                if (drawn_by_program()) {
                    times.drawn = now;
                    return times;
                }
            }
        }
        bench::die("no frame within 60 s");
    }

    // Frames drawn during `span` from now, and the process's CPU over it as
    // a share of one core.
    std::pair<int, double> frames_and_cpu(std::chrono::seconds span) {
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        const auto deadline = t0 + span;
        int frames = 0;
        while (auto e = x_.next(deadline)) {
            if (e->type == x_.damage_event + XDamageNotify &&
                reinterpret_cast<const XDamageNotifyEvent*>(&*e)->drawable == window_) {
                ++frames;
                XDamageSubtract(x_.dpy, damage_, None, None);
            }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        return {frames, (cpu_seconds() - cpu0) / wall};
    }

    void idle_for(std::chrono::seconds span) { (void)frames_and_cpu(span); }

private:
    // Whether the window's middle row holds anything but the root's colour.
    [[nodiscard]] bool drawn_by_program() const {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x_.dpy, window_, &attributes) == 0) return false;
        XImage* row = XGetImage(x_.dpy, window_, 0, attributes.height / 2, static_cast<unsigned>(attributes.width), 1,
                                AllPlanes, ZPixmap);
        if (row == nullptr) return false;
        bool drawn = false;
        for (int x = 0; x < attributes.width && !drawn; ++x) drawn = (XGetPixel(row, x, 0) & 0xffffff) != kRootRgb;
        XDestroyImage(row);
        return drawn;
    }

    [[nodiscard]] double cpu_seconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // Fields after the command's closing parenthesis; utime and stime
        // are the 14th and 15th fields of the line.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) bench::die("cannot read the process's CPU time");
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0;
        unsigned long long stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    X& x_;
    pid_t pid_ = -1;
    Clock::time_point start_;
    Window window_ = 0;
    Damage damage_ = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A port on 127.0.0.1 that takes connections and never answers, so the
// launcher's first request waits (and its bar sweeps) for the whole
// measurement.
class SilentHost {
public:
    SilentHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            bench::die("cannot listen on 127.0.0.1");
        port_ = ntohs(a.sin_port);
    }
    ~SilentHost() { ::close(fd_); }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;
    [[nodiscard]] int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) bench::die("usage: bench_window LAUNCHER TESTS_LAUNCHER BARE_WINDOW");
    const std::string launcher = argv[1];
    const std::string tests_launcher = argv[2];
    const std::string bare = argv[3];

    bench::ScratchDir scratch;
    X x;
    // A home of its own on every start: no settings, no client, no lock of
    // the previous run in the way (it has ended by then anyway). The cache
    // folder is each program's own and outlives its starts, as a player's
    // does: the GL driver keeps its compiled shaders there, and compiling
    // them (tens of milliseconds each in software GL) is the price of a
    // machine's first start only.
    int homes = 0;
    auto env_for = [&](const std::string& program, std::vector<std::string> more = {}) {
        const fs::path home = scratch.path() / ("home" + std::to_string(++homes));
        fs::create_directories(home);
        const fs::path cache = scratch.path() / ("cache-" + fs::path(program).filename().string());
        std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                        "XDG_CACHE_HOME=" + cache.string(), "GSETTINGS_BACKEND=memory"};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    };

    // Taking turns, so that all three see the same machine; the first round
    // warms the file cache and the shader caches, and is shown on its own: a
    // first start on this machine.
    std::vector<double> ours;
    std::vector<double> anchor;
    std::vector<double> ours_shown;
    std::vector<double> anchor_shown;
    std::vector<double> empty_anchor;
    std::pair<double, double> first_start;  // launcher, bare
    for (int round = 0; round <= kRounds; ++round) {
        Run::FirstFrame a;
        Run::FirstFrame b;
        Run::FirstFrame e;
        {
            Run run(x, {bare}, env_for(bare));
            a = run.first_frame();
        }
        {
            Run run(x, {bare, "--empty"}, env_for(bare));
            e = run.first_frame();
        }
        {
            Run run(x, {launcher}, env_for(launcher));
            b = run.first_frame();
        }
        if (round == 0) {
            first_start = {b.drawn, a.drawn};
            continue;
        }
        anchor.push_back(a.drawn);
        empty_anchor.push_back(e.drawn);
        ours.push_back(b.drawn);
        anchor_shown.push_back(a.shown);
        ours_shown.push_back(b.shown);
    }
    const double ours_s = median(ours);
    const double anchor_s = median(anchor);
    std::printf("ratio=%.3f (start to first frame: launcher %.0f ms, bare GLFW + OpenGL 3 + Dear ImGui %.0f ms; "
                "medians of %d)\n",
                ours_s / anchor_s, ours_s * 1000, anchor_s * 1000, kRounds);
    const double empty_s = median(empty_anchor);
    std::printf("empty_ratio=%.3f (the same against the bare stack drawing nothing on its first frame: %.0f ms)\n",
                ours_s / empty_s, empty_s * 1000);
    const double ours_shown_s = median(ours_shown);
    const double anchor_shown_s = median(anchor_shown);
    std::printf("shown_ratio=%.3f (start to the window shown, nothing drawn yet: launcher %.0f ms, bare %.0f ms)\n",
                ours_shown_s / anchor_shown_s, ours_shown_s * 1000, anchor_shown_s * 1000);
    std::printf("first start, shader caches empty (one run each): launcher %.0f ms, bare %.0f ms\n",
                first_start.first * 1000, first_start.second * 1000);

    // After its first frame and a moment to settle, a window's frames and
    // CPU over the measurement.
    auto measure = [&](Run& run) {
        (void)run.first_frame();
        run.idle_for(kSettle);
        return run.frames_and_cpu(kMeasure);
    };
    for (const auto& [name, program] : {std::pair{"launcher", launcher}, {"bare window", bare}}) {
        Run run(x, {program}, env_for(program));
        const auto [frames, cpu] = measure(run);
        std::printf("idle %s: cpu=%.2f%% of a core over %lld s, %d frames drawn\n", name, cpu * 100,
                    static_cast<long long>(kMeasure.count()), frames);
    }
    {
        // A client beside the launcher: its check starts at once and waits
        // on a host that never answers, so the bar sweeps throughout.
        const SilentHost host;
        const fs::path folder = scratch.path() / "client";
        fs::create_directories(folder / "system");
        std::ofstream(folder / "system/l2.exe") << "game";
        const fs::path exe = folder / "velmora-launcher";
        fs::copy_file(tests_launcher, exe);
        const std::string url = "http://127.0.0.1:" + std::to_string(host.port());
        Run run(x, {exe.string()},
                env_for(exe.string(), {"VELMORA_TEST_MANIFEST_URL=" + url + "/client/manifest.json",
                         "VELMORA_TEST_ARCHIVE_URL=" + url + "/client/client.zip"}));
        const auto [frames, cpu] = measure(run);
        std::printf("sweeping bar: cpu=%.1f%% of a core, %.1f frames/s over %lld s\n", cpu * 100,
                    frames / static_cast<double>(kMeasure.count()), static_cast<long long>(kMeasure.count()));
    }
    return 0;
}
