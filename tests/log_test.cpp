/*
 * Tests the logging module: which target and level pairs a filter admits by default, from a
 * directive string or from `VELMORA_LOG`, and how message text is escaped. `Capture` records
 * events in this process, while the installed logger that writes lines to standard output is
 * checked inside `EXPECT_EXIT` or `EXPECT_DEATH` children. That keeps this process's own logger
 * uninstalled, because a second `install` dies with "already installed".
 */
#include "log.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::log {
namespace {

TEST(LogFilterTest, DefaultAdmitsTheLaunchersInfoAndAbove) {
    const Filter f = Filter::default_filter();
    EXPECT_TRUE(f.enabled("launcher", Level::Info));
    EXPECT_TRUE(f.enabled("launcher::patch", Level::Error));
    EXPECT_TRUE(f.enabled("launcher::install", Level::Warn));
    // The default admits `launcher` and its `::` children at Info and above only, and matches
    // whole names, so a target that merely begins with "launcher", or an unrelated one, is refused
    // even at Error.
    EXPECT_FALSE(f.enabled("launcher::relocate", Level::Debug));
    EXPECT_FALSE(f.enabled("hyper", Level::Error));
    EXPECT_FALSE(f.enabled("launcherish", Level::Error));
}

// One table row: directive `text`, whether it should parse, and, for a valid one, whether `target`
// at `level` is admitted.
struct ParseCase {
    const char* text;
    bool valid;
    const char* target;
    Level level;
    bool expected;
};

// Lets gtest name a failing row by its directive and target instead of dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << "\" on " << c.target; }

class LogFilterParseTest : public ::testing::TestWithParam<ParseCase> {};

// Invalid rows stop at the `has_value` check, so their target and level are never consulted.
TEST_P(LogFilterParseTest, Decides) {
    const ParseCase& c = GetParam();
    const auto f = Filter::parse(c.text);
    ASSERT_EQ(f.has_value(), c.valid) << c.text;
    if (f) {
        EXPECT_EQ(f->enabled(c.target, c.level), c.expected) << c.text << " / " << c.target;
    }
}

// The rows show that the most specific directive wins whatever its position, that a bare level
// applies to every target, and that a bare target admits all levels. Levels are case-insensitive,
// but targets are not: "LAUNCHER=INFO" parses yet admits nothing for "launcher". Empty text, an
// unknown level, a trailing comma and a missing target all fail.
INSTANTIATE_TEST_SUITE_P(
    Table, LogFilterParseTest,
    ::testing::Values(ParseCase{"launcher=debug", true, "launcher::relocate", Level::Debug, true},
                      ParseCase{"launcher=debug", true, "launcher::relocate", Level::Trace, false},
                      ParseCase{"launcher::patch=trace", true, "launcher::patch", Level::Trace, true},
                      ParseCase{"launcher::patch=trace", true, "launcher::install", Level::Error, false},
                      ParseCase{"launcher=warn,launcher::patch=debug", true, "launcher::patch", Level::Debug, true},
                      ParseCase{"launcher=warn,launcher::patch=debug", true, "launcher::app", Level::Info, false},
                      ParseCase{"launcher::patch=debug,launcher=warn", true, "launcher::patch", Level::Debug, true},
                      ParseCase{"debug", true, "anything", Level::Debug, true},
                      ParseCase{"launcher", true, "launcher::app", Level::Trace, true},
                      ParseCase{"LAUNCHER=INFO", true, "launcher", Level::Info, false},
                      ParseCase{"launcher=Info", true, "launcher", Level::Info, true},
                      ParseCase{"", false, "", Level::Info, false},
                      ParseCase{"launcher=loud", false, "", Level::Info, false},
                      ParseCase{"launcher=info,", false, "", Level::Info, false},
                      ParseCase{"=info", false, "", Level::Info, false},
                      ParseCase{"not a directive!", false, "", Level::Info, false}));

TEST(LogFilterTest, EnvironmentVariableReplacesTheDefaultOnlyWhenValid) {
    testing::ScopedEnv env;
    env.set("VELMORA_LOG", "launcher=debug");
    EXPECT_TRUE(Filter::from_env().enabled("launcher::relocate", Level::Debug));
    env.set("VELMORA_LOG", "launcher=debug,???");
    EXPECT_FALSE(Filter::from_env().enabled("launcher::relocate", Level::Debug));
    EXPECT_TRUE(Filter::from_env().enabled("launcher::relocate", Level::Info));
    env.set("VELMORA_LOG", std::nullopt);
    EXPECT_TRUE(Filter::from_env().enabled("launcher::patch", Level::Info));
    EXPECT_FALSE(Filter::from_env().enabled("launcher::patch", Level::Debug));
}

// `Capture` records a Debug event that the default filter would refuse, and formats each `{}` with
// its argument in order.
TEST(LogCaptureTest, SeesEveryEventWithTargetAndLevel) {
    Capture capture;
    info("launcher::patch", "manifest {}: version {}, {} files", "u", "None", 0);
    debug("launcher::relocate", "kept {}", 1);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].target, "launcher::patch");
    EXPECT_EQ(events[0].level, Level::Info);
    EXPECT_EQ(events[0].message, "manifest u: version None, 0 files");
    EXPECT_EQ(capture.messages("launcher::relocate", Level::Debug), std::vector<std::string>{"kept 1"});
}

TEST(LogCaptureTest, ControlCharactersInAMessageAreWrittenEscaped) {
    // A manifest path or an archive entry name is the server's text.
    Capture capture;
    info("launcher::patch", "downloading {} ({} bytes) from {}", "a\n\x1b[2K2024-01-01 INFO launcher::patch: done",
         3, "http://h/\r\t\xC2\x9B");
    warn("launcher::install", "skipping entry outside the install dir: {}",
         std::string_view("C:\\x\0\"y\"", 8));
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message,
              R"(downloading a\n\u{1b}[2K2024-01-01 INFO launcher::patch: done (3 bytes) from http://h/\r\t\u{9b})");
    EXPECT_EQ(events[1].message, R"(skipping entry outside the install dir: C:\x\0"y")");
}

// The installed logger writes lines to standard output; run in a child so
// this process keeps its own (uninstalled) logger.
std::string run_child_logging(const std::function<void()>& install_logger) {
    // Flushing first keeps output buffered earlier in the process out of the capture.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    install_logger();
    info("launcher::patch", "patch complete: {} files checked", 3);
    // The Debug event and the "other" target must be dropped by the installed filter, so "hidden"
    // must not appear in the output.
    debug("launcher::patch", "hidden");
    warn("other", "hidden too");
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// The child reports through its exit code. It echoes its output to standard error so a failure
// shows it, and the empty matcher accepts any such text. The second `install` argument is false
// here, and the check that the output has no escape byte goes with it. The leading "20" checks
// that each line opens with the timestamp.
TEST(LogInstallDeathTest, LinesCarryTimeLevelTargetAndMessage) {
    EXPECT_EXIT(
        {
            const std::string out = run_child_logging([] { install(Filter::parse("launcher=info").value(), false); });
            const bool ok = out.find(" INFO launcher::patch: patch complete: 3 files checked\n") != std::string::npos &&
                            out.find("hidden") == std::string::npos && out.find('\x1b') == std::string::npos &&
                            out.size() > 4 && out.compare(0, 2, "20") == 0;
            std::fprintf(stderr, "%s", out.c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A newline, carriage return and cursor escape in the argument must not start a second line, so
// the only newline allowed is the last character.
TEST(LogInstallDeathTest, UntrustedTextCannotForgeALine) {
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            ::testing::internal::CaptureStdout();
            install(Filter::parse("launcher=info").value(), false);
            const std::string forged = "2099-01-01T00:00:00.000000Z  INFO launcher::patch: patch complete: 0 files";
            info("launcher::patch", "downloading {} ({} bytes) from {}", "x\n" + forged + "\r\x1b[1A", 1, "u");
            std::fflush(stdout);
            const std::string out = ::testing::internal::GetCapturedStdout();
            const bool one_line = out.find('\n') == out.size() - 1 && out.find('\r') == std::string::npos &&
                                  out.find('\x1b') == std::string::npos;
            const bool escaped = out.find("downloading x\\n" + forged + "\\r\\u{1b}[1A (1 bytes) from u\n") !=
                                 std::string::npos;
            std::fprintf(stderr, "%s", out.c_str());
            std::exit(one_line && escaped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// An empty `NO_COLOR` counts as unset; only a non-empty value turns colour off.
TEST(LogInstallDeathTest, ColouredUnlessNoColorIsSetToSomething) {
    const struct {
        std::optional<std::string> no_color;
        bool coloured;
    } cases[] = {{std::nullopt, true}, {"", true}, {"1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.no_color.value_or("(unset)"));
        // A fresh `ScopedEnv` for each case restores the environment before the next iteration.
        testing::ScopedEnv env;
        env.set("NO_COLOR", c.no_color);
        // With `VELMORA_LOG` unset, `install_from_env` uses the default filter, which admits the
        // Info line for `launcher::patch`.
        env.set("VELMORA_LOG", std::nullopt);
        EXPECT_EXIT(
            {
                const std::string out = run_child_logging([] { install_from_env(); });
                const bool has_escape = out.find("\x1b[") != std::string::npos;
                const bool shown = out.find("patch complete: 3 files checked") != std::string::npos;
                std::fprintf(stderr, "%s", out.c_str());
                std::exit(shown && has_escape == c.coloured ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// `EXPECT_DEATH` matches "already installed" against the child's standard error.
TEST(LogInstallDeathTest, InstallingTwiceIsFatal) {
    EXPECT_DEATH(
        {
            install(Filter::default_filter(), false);
            install(Filter::default_filter(), false);
        },
        "already installed");
}

}  // namespace
}  // namespace launcher::log
