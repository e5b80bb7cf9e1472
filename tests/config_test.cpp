/*
 * Tests the launcher's settings file: where config_dir puts it for each mix of per-user folders,
 * what Config::defaults gives, the exact text config_to_json writes, how save creates the folder
 * and replaces or keeps the file, and how load turns any file content into settings. Malformed
 * JSON yields the defaults plus one warning, while a missing or unreadable file yields the
 * defaults silently. The fixture points the known folders into a fresh temp folder, so every test
 * starts with empty roaming and profile folders.
 */
#include "config.hpp"

#include "log.hpp"
#include "support/known_folders.hpp"
#include "support/posix_only.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::KnownFolders;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A path from UTF-8 text, whatever the OS's own encoding of paths.
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// What the system says when a folder cannot be made under a file.
const std::string kNotAFolder = "Not a directory (os error 20)";

// Points the per-user folders into a temp folder.
class ConfigTest : public ::testing::Test {
protected:
    // The file that save and load use while the application data folders exist: config_dir()
    // (roaming/velmora/config, as the first test shows) plus launcher.json.
    fs::path file() const { return folders_.roaming() / "velmora" / "config" / "launcher.json"; }
    // What load gives for an absent or malformed file while the profile folder exists: an install
    // folder of profile/velmora and no game executable.
    Config defaults() const { return Config{folders_.profile() / "velmora", std::nullopt}; }

    // Must stay declared before folders_: members are built in declaration order, and folders_ is
    // built from tmp_'s path, so swapping them would read a TempDir that does not exist yet.
    TempDir tmp_;
    KnownFolders folders_{tmp_.path()};
};

// The roaming folder alone is not enough. The case with roaming but no local folder still gives
// ".", and only the case with all three folders lands under roaming.
TEST(ConfigDirTest, NeedsBothApplicationDataFolders) {
    struct Case {
        const char* name;
        KnownFolders::Present present;
        bool in_roaming;  // else the working folder
    };
    const Case cases[] = {
        {"all three", {}, true},
        {"no local folder", {.roaming = true, .local = false, .profile = false}, false},
        {"no roaming folder", {.roaming = false, .local = true, .profile = false}, false},
        {"nothing", {.roaming = false, .local = false, .profile = false}, false},
    };
    // Each case gets its own TempDir and KnownFolders, so one case's folders cannot decide the
    // next case's answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        KnownFolders folders(tmp.path(), c.present);
        EXPECT_EQ(config_dir(), c.in_roaming ? folders.roaming() / "velmora" / "config" : fs::path("."));
    }
}

// The XDG folders' own rule: derived from HOME, which must be absolute.
TEST(ConfigDirTest, XdgFoldersFollowAnAbsoluteHome) {
    POSIX_ONLY("the XDG folders' rule is the POSIX side's");
    struct Case {
        const char* name;
        std::optional<std::string> home;
        fs::path dir;
    };
    // With both XDG variables unset, only HOME decides. HOME=/home/p gives
    // /home/p/.config/velmora/config, while a relative HOME such as "home" is not used, and the
    // working folder "." is the answer.
    const Case cases[] = {
        {"from HOME", "/home/p", "/home/p/.config/velmora/config"},
        {"relative HOME", "home", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        env.set("HOME", c.home);
        env.set("XDG_CONFIG_HOME", std::nullopt);
        env.set("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(config_dir(), c.dir);
    }
}

TEST(ConfigDefaultsTest, ProfileFolderJoinedWithVelmoraElseDot) {
    TempDir tmp;
    KnownFolders folders(tmp.path());
    // With every folder present, the defaults are the profile folder joined with "velmora" and no
    // game executable.
    EXPECT_EQ(Config::defaults(), (Config{folders.profile() / "velmora", std::nullopt}));
    folders.set({.roaming = false, .local = false, .profile = false});
    const Config fallback = Config::defaults();
    EXPECT_EQ(fallback.install_dir, fs::path(".") / "velmora");
    // The fallback keeps "." as a real first component, giving "./velmora", rather than a bare
    // "velmora".
    EXPECT_EQ(*fallback.install_dir.begin(), ".");
    EXPECT_TRUE(fallback.install_dir.is_relative());
    EXPECT_EQ(fallback.game_exe, std::nullopt);
}

TEST(ConfigWriteTest, WrittenFormIsFourLinesWithJsonEscapes) {
    struct Case {
        const char* name;
        Config config;
        std::string text;
    };
    const Case cases[] = {
        {"windows path, no game",
         {"C:\\Games\\velmora", std::nullopt},
         "{\n  \"install_dir\": \"C:\\\\Games\\\\velmora\",\n  \"game_exe\": null\n}"},
        {"game present",
         {"/home/p/velmora", "/home/p/velmora/system/l2.exe"},
         "{\n  \"install_dir\": \"/home/p/velmora\",\n  \"game_exe\": \"/home/p/velmora/system/l2.exe\"\n}"},
        {"escapes",
         {"q\"b\\\b\f\n\r\t\x01\x1f\x7f/", std::string("nul\0end", 7)},
         "{\n  \"install_dir\": \"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\",\n"
         "  \"game_exe\": \"nul\\u0000end\"\n}"},
        {"non-ASCII as UTF-8 bytes",
         {utf8_path("/home/Игрок/🎮"), std::nullopt},
         "{\n  \"install_dir\": \"/home/Игрок/🎮\",\n  \"game_exe\": null\n}"},
        {"empty path", {"", std::nullopt}, "{\n  \"install_dir\": \"\",\n  \"game_exe\": null\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = config_to_json(c.config);
        // On failure, the error's long form is printed before the test stops.
        ASSERT_TRUE(text.has_value()) << text.error().long_form();
        EXPECT_EQ(*text, c.text);
    }
}

TEST_F(ConfigTest, SaveWritesTheFileAndCreatesItsFolder) {
    log::Capture cap;
    const Config config{"C:\\Games\\velmora", std::nullopt};
    // No folder exists yet under roaming, so save has to create velmora/config itself.
    auto saved = config.save();
    ASSERT_TRUE(saved.has_value()) << saved.error().long_form();
    EXPECT_EQ(read_file(file()), "{\n  \"install_dir\": \"C:\\\\Games\\\\velmora\",\n  \"game_exe\": null\n}");
    // Nothing but the file is left in the folder (no temp file).
    std::vector<fs::path> entries(fs::directory_iterator(file().parent_path()), fs::directory_iterator());
    // Only launcher.json may remain: any temporary file used while writing must be gone once save
    // returns.
    EXPECT_EQ(entries, std::vector<fs::path>{file()});
    // A successful save logs nothing at all.
    EXPECT_TRUE(cap.events().empty());
}

TEST_F(ConfigTest, SaveReplacesAnOlderFile) {
    // The older file is far longer than the new text, so a save that did not truncate would leave
    // trailing x's behind.
    write_file(file(), std::string(5000, 'x'));
    ASSERT_TRUE(Config({"/new", "/new/system/l2.exe"}).save().has_value());
    EXPECT_EQ(read_file(file()), "{\n  \"install_dir\": \"/new\",\n  \"game_exe\": \"/new/system/l2.exe\"\n}");
}

TEST_F(ConfigTest, SaveRefusesPathsThatAreNotUnicode) {
    // Names the system can hold that are not Unicode text: stray bytes on
    // POSIX, unpaired surrogates on Windows.
#ifdef _WIN32
    const Config configs[] = {{fs::path(L"/bad\xD800/dir"), std::nullopt}, {"/ok", fs::path(L"/bad\xDC00/l2.exe")}};
#else
    // The second case has a valid install_dir, so its game_exe alone must trigger the refusal;
    // both fields are checked.
    const Config configs[] = {{"/bad\xff/dir", std::nullopt}, {"/ok", "/bad\xed\xa0\x80/l2.exe"}};
#endif
    for (const Config& config : configs) {
        // The file is rewritten before each attempt, so each save is shown to leave the old file
        // untouched; validation comes before any write.
        write_file(file(), "old");
        auto saved = config.save();
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().long_form(), "path contains invalid UTF-8 characters");
        EXPECT_EQ(read_file(file()), "old");
    }
}

TEST_F(ConfigTest, SaveIntoAFolderThatCannotBeCreatedReturnsTheOsError) {
    // The program's folder is a regular file, so nothing can be created under it.
    const fs::path in_the_way = folders_.roaming() / "velmora";
    // A regular file at roaming/velmora blocks creating velmora/config beneath it.
    write_file(in_the_way, "not a folder");
    auto saved = Config{"/x", std::nullopt}.save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().long_form(), kNotAFolder);
    // A chain of one means save returns the bare OS error with no context added to it.
    EXPECT_EQ(saved.error().chain().size(), 1u);
    // The file in the way is neither removed nor overwritten.
    EXPECT_EQ(read_file(in_the_way), "not a folder");
}

TEST_F(ConfigTest, SaveThatFailsWhileWritingLeavesTheOldFileWhole) {
    POSIX_ONLY("sets a file size limit (RLIMIT_FSIZE) on a child process");
    // A real write failure: the probe may not write files larger than 64 bytes.
    const std::string old = "{\n  \"install_dir\": \"/old\",\n  \"game_exe\": null\n}";
    write_file(file(), old);
    // The child saves into the given roaming folder under a 64-byte file size limit. The long
    // install folder makes the JSON exceed 64 bytes, so the write itself fails partway.
    const auto r = testing::run({testing::helper_path("shell_probe"), "save-limited", folders_.roaming().string(),
                                 "64", "/a/rather/long/install/folder/that/does/not/fit/in/sixty/four/bytes"});
    // The probe exits normally and prints save's error, so the failure comes back as an error
    // value from save.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "error: File too large (os error 27)\n");
    EXPECT_EQ(read_file(file()), old);
    std::vector<fs::path> entries(fs::directory_iterator(file().parent_path()), fs::directory_iterator());
    // Neither a partial file nor a temporary file is left beside the untouched old one.
    EXPECT_EQ(entries, std::vector<fs::path>{file()});
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// One case of reading the settings file. The problem text defaults to empty for files that parse.
struct LoadCase {
    const char* name;
    std::string text;
    // The parsed config, or nullopt for "malformed: defaults and a warning".
    std::optional<Config> config;
    // For malformed files: what the reader's description starts with.
    std::string problem = {};
};

class ConfigLoadTest : public ConfigTest {};

TEST_F(ConfigLoadTest, FileContentsToSettings) {
    const Config defaults = this->defaults();
    const LoadCase cases[] = {
        {"empty object", "{}", defaults},
        {"empty array", "[]", defaults},
        {"whitespace around", " \t\r\n{}\n\n", defaults},
        {"written form", "{\n  \"install_dir\": \"/games/velmora\",\n  \"game_exe\": null\n}",
         Config{"/games/velmora", std::nullopt}},
        {"keys in any order", R"({"game_exe": "/g/system/l2.exe", "install_dir": "/g"})",
         Config{"/g", "/g/system/l2.exe"}},
        {"only game_exe", R"({"game_exe": "/g/system/l2.exe"})", Config{defaults.install_dir, "/g/system/l2.exe"}},
        {"other keys of any kind are skipped",
         R"({"theme": {"deep": [1, 2.5, {"x": null}], "y": true}, "install_dir": "/g", "Install_Dir": 5, "n": -1})",
         Config{"/g", std::nullopt}},
        {"other keys need only be well-formed", R"({"x": 1e400, "y": ["\udc00"], "install_dir": "/g"})",
         Config{"/g", std::nullopt}},
        {"escapes and non-ASCII", R"({"install_dir": "D:\\Spiele\\Br\u00fccke \"1\"\/Игра"})",
         Config{utf8_path("D:\\Spiele\\Brücke \"1\"/Игра"), std::nullopt}},
        {"empty path", R"({"install_dir": ""})", Config{"", std::nullopt}},
        {"relative path kept verbatim", R"({"install_dir": "./a/../b/"})", Config{"./a/../b/", std::nullopt}},
        {"array with one string", R"(["D:\\Games\\Client"])", Config{"D:\\Games\\Client", std::nullopt}},
        {"array with both", R"(["/g", "/g/system/l2.exe"])", Config{"/g", "/g/system/l2.exe"}},
        {"array with null game", R"(["/g", null])", Config{"/g", std::nullopt}},

        {"install_dir twice", R"({"install_dir": "/a", "install_dir": "/b"})", std::nullopt,
         "duplicate field `install_dir`"},
        {"game_exe twice", R"({"game_exe": null, "game_exe": "/x"})", std::nullopt, "duplicate field `game_exe`"},
        {"array of three", R"(["/a", "/b", "/c"])", std::nullopt, "trailing characters"},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt, "expected value"},
        {"trailing comma in object", "{\"install_dir\": \"/a\",}", std::nullopt, "trailing comma"},
        {"trailing comma in array", "[\"/a\",]", std::nullopt, "trailing comma"},
        {"empty file", "", std::nullopt, "EOF while parsing a value"},
        {"only whitespace", " \n ", std::nullopt, "EOF while parsing a value"},
        {"trailing text", "{} x", std::nullopt, "trailing characters"},
        {"two values", "{}{}", std::nullopt, "trailing characters"},
        {"a string", R"("/g")", std::nullopt, "invalid type: string \"/g\", expected struct Config"},
        {"null", "null", std::nullopt, "invalid type: null, expected struct Config"},
        {"a number", "5", std::nullopt, "invalid type: integer `5`, expected struct Config"},
        {"true", "true", std::nullopt, "invalid type: boolean `true`, expected struct Config"},
        {"install_dir a number", R"({"install_dir": 5})", std::nullopt, "invalid type: integer `5`, expected a string"},
        {"install_dir null", R"({"install_dir": null})", std::nullopt, "invalid type: null, expected a string"},
        {"game_exe an object", R"({"game_exe": {}})", std::nullopt, "invalid type: map, expected a string"},
        {"game_exe a list in the array form", R"(["/g", []])", std::nullopt,
         "invalid type: sequence, expected a string"},
        {"unterminated", R"({"install_dir": "/a)", std::nullopt, "EOF while parsing a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, so a case's result never depends on an earlier one.
        write_file(file(), c.text);
        log::Capture cap;
        EXPECT_EQ(Config::load(), c.config.value_or(defaults));
        // Only warnings from the launcher::config target are collected; the event count checks
        // below cover everything else.
        const auto warnings = cap.messages("launcher::config", log::Level::Warn);
        if (c.config) {
            EXPECT_TRUE(cap.events().empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            const std::string head = "config at " + file().string() + " is malformed (" + c.problem;
            EXPECT_EQ(warnings[0].substr(0, head.size()), head) << warnings[0];
            EXPECT_TRUE(warnings[0].ends_with("); using defaults")) << warnings[0];
            EXPECT_EQ(cap.events().size(), 1u);
        }
        // Loading never changes the file.
        EXPECT_EQ(read_file(file()), c.text);
    }
}

TEST_F(ConfigLoadTest, UnreadableFilesGiveTheDefaultsSilently) {
    const Config defaults = this->defaults();
    log::Capture cap;
    // These three failures are unlike malformed JSON: each one is silent, and the single check of
    // the log at the end proves that none of them logged anything.
    EXPECT_EQ(Config::load(), defaults);  // no file

    // Invalid UTF-8 inside a string counts as unreadable, not malformed, so no warning is
    // expected.
    write_file(file(), "{\"install_dir\": \"/bad\xff\"}");  // not UTF-8
    EXPECT_EQ(Config::load(), defaults);
    EXPECT_EQ(read_file(file()), "{\"install_dir\": \"/bad\xff\"}");

    fs::remove(file());
    // Turns launcher.json into a folder, so opening it as a file fails.
    fs::create_directories(file());  // a folder where the file should be
    EXPECT_EQ(Config::load(), defaults);
    EXPECT_TRUE(cap.events().empty());
}

TEST_F(ConfigLoadTest, WithoutProfileFolderTheDefaultIsRelative) {
    // The application data folders still exist, so the file is found. Only the fallback for the
    // missing install_dir changes, to "./velmora".
    folders_.set({.roaming = true, .local = true, .profile = false});
    write_file(file(), R"({"game_exe": null})");
    const Config c = Config::load();
    EXPECT_EQ(c.install_dir, fs::path(".") / "velmora");
    EXPECT_EQ(*c.install_dir.begin(), ".");
    EXPECT_EQ(c.game_exe, std::nullopt);
}

TEST_F(ConfigLoadTest, WithoutApplicationDataFoldersTheFileIsInTheWorkingFolder) {
    folders_.set({.roaming = false, .local = false, .profile = false});
    // Held in an optional so the working folder can be put back right after save and load, before
    // any check runs.
    std::optional<testing::ScopedCwd> cwd(std::in_place, tmp_.path());
    const Status saved = Config{"/in/cwd", std::nullopt}.save();
    const Config loaded = Config::load();
    cwd.reset();
    ASSERT_TRUE(saved.has_value()) << saved.error().long_form();
    EXPECT_EQ(loaded, (Config{"/in/cwd", std::nullopt}));
    // With no application data folders, config_dir is ".", so the file lands directly in the
    // working folder, here the temp folder.
    EXPECT_TRUE(fs::is_regular_file(tmp_ / "launcher.json"));
}

TEST_F(ConfigLoadTest, LoadAfterSaveGivesTheSameSettings) {
    const Config configs[] = {
        {"C:\\Games\\velmora", std::nullopt},
        {utf8_path("/home/Игрок/🎮 game \"x\"\t\x01"), utf8_path("/home/Игрок/🎮 game/system/l2.exe")},
        {"", std::nullopt},
    };
    for (const auto& config : configs) {
        // Traces the case by its index, taken from the pointer difference into the array.
        SCOPED_TRACE(&config - configs);
        log::Capture cap;
        ASSERT_TRUE(config.save().has_value());
        EXPECT_EQ(Config::load(), config);
        EXPECT_TRUE(cap.events().empty());
    }
}

TEST_F(ConfigLoadTest, MalformedFileStaysUntilTheNextSave) {
    const std::string broken = "{\"install_dir\": \"/a\",}";
    write_file(file(), broken);
    // Recorded so that the two loads below can be shown to leave the modification time alone.
    const auto before = fs::last_write_time(file());
    (void)Config::load();
    (void)Config::load();
    EXPECT_EQ(read_file(file()), broken);
    EXPECT_EQ(fs::last_write_time(file()), before);
    std::vector<fs::path> entries(fs::directory_iterator(file().parent_path()), fs::directory_iterator());
    // Loading a broken file writes no backup or repaired copy beside it.
    EXPECT_EQ(entries, std::vector<fs::path>{file()});

    // The next save simply replaces the broken file, and load then reads it without a warning.
    ASSERT_TRUE(Config({"/b", std::nullopt}).save().has_value());
    EXPECT_EQ(Config::load(), (Config{"/b", std::nullopt}));
}

}  // namespace
}  // namespace launcher
