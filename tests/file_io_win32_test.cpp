// Files on Windows: names reach the system as UTF-16, offsets are 64 bits
// wide, and a replacement takes the place of an existing file.
#include "config.hpp"
#include "file_io.hpp"
#include "sha256.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <iterator>
#include <span>
#include <string_view>
#include <optional>
#include <string>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct NameCase {
    const char* label;
    std::u8string_view folder;
};

const NameCase kNames[] = {
    {"blanks", u8"My Games/velmora client"},
    {"outside the ANSI code page", u8"Игры/Spiele ü 日本"},
    {"above U+FFFF", u8"games 🎮"},
};

TEST(FileIoWin32Test, ReplacesAndReadsFilesWhateverTheirNames) {
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const fs::path dir = tmp.path() / fs::path(c.folder);
        fs::create_directories(dir);
        const fs::path target = dir / fs::path(u8"launcher ✓.json");

        ASSERT_TRUE(replace_with_bytes(target, "first")) << "a new file";
        EXPECT_EQ(testing::read_file(target), "first");
        // Over an existing file: the C runtime's rename would refuse.
        const auto again = replace_with_bytes(target, "second, longer");
        ASSERT_TRUE(again) << again.error().long_form();
        EXPECT_EQ(testing::read_file(target), "second, longer");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << "no temporary file left beside the target";

        const auto digest = sha256_file(target);
        ASSERT_TRUE(digest) << digest.error().long_form();
        EXPECT_EQ(*digest, "11031f8593b7f71a417e938750b4f5e38f68bc83c707ea33821d4988e54baac7");
    }
}

TEST(FileIoWin32Test, OffsetsPastFourGibibytesReachTheirPlace) {
    // Resumed downloads and zip entries beyond 4 GiB: a 32-bit seek would
    // wrap round to the start of the file. The file is sparse on the host.
    constexpr std::uint64_t kFar = (5ULL << 30) + 7;
    TempDir tmp;
    const fs::path file = tmp / "big.part";
    testing::write_file(file, "head");
    {
        auto writer = BufferedWriter::resume(file, kFar);
        ASSERT_TRUE(writer) << writer.error().long_form();
        ASSERT_TRUE(writer->write(std::as_bytes(std::span(std::string_view("tail")))));
        ASSERT_TRUE(writer->finish());
    }
    EXPECT_EQ(fs::file_size(file), kFar + 4);

    const UniqueFd fd = open_file(file, O_RDONLY);
    ASSERT_TRUE(fd);
    const auto end = seek_to_end(fd.get());
    ASSERT_TRUE(end) << end.error().long_form();
    EXPECT_EQ(*end, kFar + 4);
    ASSERT_TRUE(seek_to(fd.get(), kFar));
    std::byte tail[4];
    const auto n = read_some(fd.get(), tail);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail), *n), "tail");
    ASSERT_TRUE(seek_to(fd.get(), 0));
    const auto m = read_some(fd.get(), tail);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail), *m), "head");
}

// The settings go to the roaming folder that SHGetKnownFolderPath names, in
// this build's own Wine prefix; whatever was there is put back.
TEST(ConfigWin32Test, SettingsWithNamesOutsideTheAnsiCodePageSurviveASaveAndALoad) {
    const fs::path file = config_dir() / "launcher.json";
    ASSERT_NE(config_dir(), fs::path(".")) << "no roaming folder";
    const std::optional<std::string> before =
        fs::exists(file) ? std::optional(testing::read_file(file)) : std::nullopt;

    const Config saved{.install_dir = fs::path(u8R"(C:\Игры\velmora 🎮)"),
                       .game_exe = fs::path(u8R"(C:\Игры\velmora 🎮\system\l2.exe)")};
    const auto written = saved.save();
    const Config loaded = Config::load();

    if (before) {
        testing::write_file(file, *before);
    } else {
        fs::remove(file);
    }
    ASSERT_TRUE(written) << written.error().long_form();
    EXPECT_EQ(loaded, saved);
}

}  // namespace
}  // namespace launcher
