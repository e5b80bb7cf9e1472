// Structured log events: a level, a target such as `launcher::patch`, and a
// message. A filter of "target=level" directives decides what is written.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

[[nodiscard]] std::string_view level_name(Level level);

struct Directive {
    std::string target;  // empty: every target
    Level level;         // the most verbose level that passes
};

class Filter {
public:
    // Comma-separated directives: "target=level", a bare "level" (every
    // target) or a bare "target" (all its levels). nullopt when any directive
    // does not parse, or when there is none.
    [[nodiscard]] static std::optional<Filter> parse(std::string_view text);
    // The single directive "launcher=info".
    [[nodiscard]] static Filter default_filter();
    // The value of VELMORA_LOG when set and valid, else the default, silently.
    [[nodiscard]] static Filter from_env();

    [[nodiscard]] bool enabled(std::string_view target, Level level) const;
    [[nodiscard]] const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

struct Event {
    Level level;
    std::string target;
    std::string message;
};

// Installs the process-wide logger: lines on standard output, coloured when
// `color`. A second call is a fatal stop.
void install(Filter filter, bool color);
// Reads VELMORA_LOG and NO_COLOR and installs the logger; what `main` calls.
void install_from_env();

[[nodiscard]] bool enabled(std::string_view target, Level level);
// Writes the message with every character that does not print escaped
// (utf8::Escape::Unprintable), so one event is always one line.
void write(std::string_view target, Level level, std::string message);

// Receives every event, whatever the filter says, while it lives; tests use
// it to assert on exact log lines. Thread-safe.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    [[nodiscard]] std::vector<Event> events() const;
    // Messages of one target at one level, in order.
    [[nodiscard]] std::vector<std::string> messages(std::string_view target, Level level) const;
    void clear();

private:
    struct State;
    friend void write(std::string_view, Level, std::string);
    std::unique_ptr<State> state_;
};

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(target, Level::Error)) write(target, Level::Error, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(target, Level::Warn)) write(target, Level::Warn, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(target, Level::Info)) write(target, Level::Info, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(target, Level::Debug)) write(target, Level::Debug, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(target, Level::Trace)) write(target, Level::Trace, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace launcher::log
