#include "config.hpp"

#include "log.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Points the per-user folders into a temp folder.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", (tmp_ / "home").string());
        env_.set("XDG_CONFIG_HOME", (tmp_ / "config-home").string());
        env_.set("XDG_DATA_HOME", (tmp_ / "data-home").string());
    }
    fs::path file() const { return tmp_ / "config-home/velmora/config/launcher.json"; }

    TempDir tmp_;
    ScopedEnv env_;
};

TEST(ConfigDirTest, NeedsBothApplicationDataFolders) {
    struct Case {
        const char* name;
        std::optional<std::string> home, config_home, data_home;
        fs::path dir;
    };
    const Case cases[] = {
        {"both XDG folders", std::nullopt, "/c", "/d", "/c/velmora/config"},
        {"from HOME", "/home/p", std::nullopt, std::nullopt, "/home/p/.config/velmora/config"},
        {"no local folder", std::nullopt, "/c", std::nullopt, "."},
        {"no roaming folder", std::nullopt, std::nullopt, "/d", "."},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, "."},
        {"relative HOME", "home", std::nullopt, std::nullopt, "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        env.set("HOME", c.home);
        env.set("XDG_CONFIG_HOME", c.config_home);
        env.set("XDG_DATA_HOME", c.data_home);
        EXPECT_EQ(config_dir(), c.dir);
    }
}

TEST(ConfigDefaultsTest, ProfileFolderJoinedWithVelmoraElseDot) {
    ScopedEnv env;
    env.set("HOME", "/home/player");
    EXPECT_EQ(Config::defaults(), (Config{"/home/player/velmora", std::nullopt}));
    env.set("HOME", std::nullopt);
    const Config fallback = Config::defaults();
    EXPECT_EQ(fallback.install_dir.native(), "./velmora");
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
         {"/home/Игрок/🎮", std::nullopt},
         "{\n  \"install_dir\": \"/home/Игрок/🎮\",\n  \"game_exe\": null\n}"},
        {"empty path", {"", std::nullopt}, "{\n  \"install_dir\": \"\",\n  \"game_exe\": null\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = config_to_json(c.config);
        ASSERT_TRUE(text.has_value()) << text.error().long_form();
        EXPECT_EQ(*text, c.text);
    }
}

TEST_F(ConfigTest, SaveWritesTheFileAndCreatesItsFolder) {
    log::Capture cap;
    const Config config{"C:\\Games\\velmora", std::nullopt};
    auto saved = config.save();
    ASSERT_TRUE(saved.has_value()) << saved.error().long_form();
    EXPECT_EQ(read_file(file()), "{\n  \"install_dir\": \"C:\\\\Games\\\\velmora\",\n  \"game_exe\": null\n}");
    // Nothing but the file is left in the folder (no temp file).
    std::vector<fs::path> entries(fs::directory_iterator(file().parent_path()), fs::directory_iterator());
    EXPECT_EQ(entries, std::vector<fs::path>{file()});
    EXPECT_TRUE(cap.events().empty());
}

TEST_F(ConfigTest, SaveReplacesAnOlderFile) {
    write_file(file(), std::string(5000, 'x'));
    ASSERT_TRUE(Config({"/new", "/new/system/l2.exe"}).save().has_value());
    EXPECT_EQ(read_file(file()), "{\n  \"install_dir\": \"/new\",\n  \"game_exe\": \"/new/system/l2.exe\"\n}");
}

TEST_F(ConfigTest, SaveRefusesPathsThatAreNotUnicode) {
    for (const Config& config : {Config{"/bad\xff/dir", std::nullopt}, Config{"/ok", "/bad\xed\xa0\x80/l2.exe"}}) {
        write_file(file(), "old");
        auto saved = config.save();
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().long_form(), "path contains invalid UTF-8 characters");
        EXPECT_EQ(read_file(file()), "old");
    }
}

TEST_F(ConfigTest, SaveIntoAFolderThatCannotBeCreatedReturnsTheOsError) {
    // The application-data folder is a regular file, so nothing can be created under it.
    write_file(tmp_ / "config-home", "not a folder");
    auto saved = Config{"/x", std::nullopt}.save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().long_form(), "Not a directory (os error 20)");
    EXPECT_EQ(read_file(tmp_ / "config-home"), "not a folder");
}

TEST_F(ConfigTest, SaveThatFailsWhileWritingLeavesTheOldFileWhole) {
    // A real write failure: the probe may not write files larger than 64 bytes.
    const std::string old = "{\n  \"install_dir\": \"/old\",\n  \"game_exe\": null\n}";
    write_file(file(), old);
    const auto r = testing::run({testing::helper_path("shell_probe"), "save-limited", (tmp_ / "config-home").string(),
                                 "64", "/a/rather/long/install/folder/that/does/not/fit/in/sixty/four/bytes"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "error: File too large (os error 27)\n");
    EXPECT_EQ(read_file(file()), old);
    std::vector<fs::path> entries(fs::directory_iterator(file().parent_path()), fs::directory_iterator());
    EXPECT_EQ(entries, std::vector<fs::path>{file()});
}

}  // namespace
}  // namespace launcher
