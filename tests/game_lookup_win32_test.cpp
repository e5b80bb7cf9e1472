// The game lookup on a file system that ignores case, as Windows' does.
#include "game_lookup.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Windows opens a name under any spelling of its case, so the lookup's first
// step (the wanted name as it is) already finds the client: the result keeps
// the spelling the lookup asked for, not the one on disk. That path opens the
// same file, so starting the game, its working folder and the saved settings
// all work with it; nothing compares it with the disk's own spelling.
TEST(GameLookupWin32Test, ACaseInsensitiveFileSystemKeepsTheWantedSpelling) {
    const char* spellings[][2] = {{"SYSTEM", "L2.Exe"}, {"System", "l2.EXE"}, {"sYsTeM", "L2.exe"}};
    for (const auto& [system, l2] : spellings) {
        SCOPED_TRACE(std::string(system) + "/" + l2);
        TempDir tmp;
        testing::write_file(tmp / system / l2, "game");
        ASSERT_TRUE(fs::exists(tmp / "system/l2.exe")) << "the file system must ignore case";

        const auto hit = locate_game_exe(tmp.path());
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->native(), (tmp / "system" / "l2.exe").native());
        EXPECT_EQ(find_entry_ignore_case(tmp.path(), "system")->native(), (tmp / "system").native());
        EXPECT_TRUE(fs::is_regular_file(*hit));

        // One level down the same holds, under the subfolder's own spelling.
        TempDir nested;
        testing::write_file(nested / "Client" / system / l2, "game");
        const auto deep = locate_game_exe(nested.path());
        ASSERT_TRUE(deep.has_value());
        EXPECT_EQ(deep->native(), (nested / "Client" / "system" / "l2.exe").native());
    }
}

}  // namespace
}  // namespace launcher
