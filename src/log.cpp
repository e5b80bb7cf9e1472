#include "log.hpp"

#include "error.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "utf8.hpp"

namespace launcher::log {
namespace {

constexpr std::string_view kEnvVar = "VELMORA_LOG";

std::optional<Level> parse_level(std::string_view s) {
    std::string lower(s);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "error") return Level::Error;
    if (lower == "warn") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::ranges::all_of(t, [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-'; });
}

// `launcher` matches `launcher` and `launcher::patch`, not `launcherx`.
bool target_matches(std::string_view prefix, std::string_view target) {
    if (prefix.empty()) return true;
    if (!target.starts_with(prefix)) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level l) {
    switch (l) {
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
        case Level::Debug: return spdlog::level::debug;
        case Level::Trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

// Our level names ("WARN", not spdlog's "warning"), so lines read the same
// as the filter directives.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name = "TRACE";
        switch (msg.level) {
            case spdlog::level::err:
            case spdlog::level::critical: name = "ERROR"; break;
            case spdlog::level::warn: name = " WARN"; break;
            case spdlog::level::info: name = " INFO"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            default: break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

struct Logger {
    std::mutex mutex;  // guards `loggers` and `captures`
    std::optional<Filter> filter;  // set once by install()
    spdlog::sink_ptr sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::vector<Capture*> captures;
    std::atomic<bool> capturing{false};
    std::atomic<bool> installed{false};
};

Logger& global() {
    static Logger* g = new Logger;  // never destroyed: detached workers may log at exit
    return *g;
}

}  // namespace

struct Capture::State {
    mutable std::mutex mutex;
    std::vector<Event> events;
};

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?";
}

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    while (true) {
        const auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item.empty()) return std::nullopt;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(item)) {
                f.directives_.push_back({"", *level});
            } else if (valid_target(item)) {
                f.directives_.push_back({std::string(item), Level::Trace});
            } else {
                return std::nullopt;
            }
        } else {
            const std::string_view target = item.substr(0, eq);
            const auto level = parse_level(item.substr(eq + 1));
            if (!valid_target(target) || !level) return std::nullopt;
            f.directives_.push_back({std::string(target), *level});
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return f;
}

Filter Filter::default_filter() {
    Filter f;
    f.directives_.push_back({"launcher", Level::Info});
    return f;
}

Filter Filter::from_env() {
    const char* value = std::getenv(kEnvVar.data());
    if (value == nullptr) return default_filter();
    return parse(value).value_or(default_filter());
}

bool Filter::enabled(std::string_view target, Level level) const {
    // The most specific directive whose target matches decides.
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (!target_matches(d.target, target)) continue;
        if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
    return best != nullptr && level <= best->level;
}

void install(Filter filter, bool color) {
    Logger& g = global();
    if (g.installed.exchange(true)) fatal("fatal: the process-wide logger is already installed");
    // Colours are escape sequences on every OS. spdlog's Windows sink colours
    // by console attribute instead, and writes coloured lines only to a
    // console: redirected, which is the only way anyone sees our lines, every
    // coloured line would be lost.
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(color ? spdlog::color_mode::always
                                                                               : spdlog::color_mode::never);
    // A bare line feed: on Windows the C runtime's text mode makes it the
    // system's line end on its way out, as for any other line we print.
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    sink->set_formatter(std::move(formatter));
    std::lock_guard lock(g.mutex);
    g.sink = std::move(sink);
    g.filter = std::move(filter);
}

void install_from_env() {
    const char* no_color = std::getenv("NO_COLOR");
    install(Filter::from_env(), no_color == nullptr || *no_color == '\0');
}

bool enabled(std::string_view target, Level level) {
    Logger& g = global();
    if (g.capturing.load(std::memory_order_relaxed)) return true;
    if (!g.installed.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(g.mutex);
    return g.filter && g.filter->enabled(target, level);
}

void write(std::string_view target, Level level, std::string message) {
    // Messages carry the server's texts (manifest paths, URLs, entry names):
    // a line feed or a terminal escape among them must not start a line of
    // its own or restyle the console, so nothing that does not print is
    // written as it is.
    const auto plain = [](char c) { return c >= 0x20 && c < 0x7F; };
    if (!std::ranges::all_of(message, plain)) {
        std::string escaped;
        escaped.reserve(message.size() + 16);
        utf8::append_escaped(escaped, message, utf8::Escape::Unprintable);
        message = std::move(escaped);
    }
    Logger& g = global();
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(g.mutex);
        for (Capture* c : g.captures) {
            std::lock_guard clock(c->state_->mutex);
            c->state_->events.push_back({level, std::string(target), message});
        }
        if (!g.sink || !g.filter || !g.filter->enabled(target, level)) return;
        auto it = g.loggers.find(target);
        if (it == g.loggers.end()) {
            auto made = std::make_shared<spdlog::logger>(std::string(target), g.sink);
            made->set_level(spdlog::level::trace);
            it = g.loggers.emplace(std::string(target), std::move(made)).first;
        }
        logger = it->second;
    }
    logger->log(to_spdlog(level), "{}", message);
}

Capture::Capture() : state_(std::make_unique<State>()) {
    Logger& g = global();
    std::lock_guard lock(g.mutex);
    g.captures.push_back(this);
    g.capturing.store(true, std::memory_order_relaxed);
}

Capture::~Capture() {
    Logger& g = global();
    {
        std::lock_guard lock(g.mutex);
        std::erase(g.captures, this);
        g.capturing.store(!g.captures.empty(), std::memory_order_relaxed);
    }
}

std::vector<Event> Capture::events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

std::vector<std::string> Capture::messages(std::string_view target, Level level) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& e : state_->events)
        if (e.target == target && e.level == level) out.push_back(e.message);
    return out;
}

void Capture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->events.clear();
}

}  // namespace launcher::log
