/*
 * Tests the lookup of the game client, system/l2.exe, under a folder. locate_game_exe tries the
 * folder itself first, then each subfolder one level down in the order the file system lists them.
 * Folder and file names match when they differ only in ASCII case, and the result keeps the
 * spelling found on disk. Cases that need names told apart by case, or symbolic links, run only on
 * POSIX. The unreadable-folder case runs the search in a helper process as the user nobody.
 */
#include "game_lookup.hpp"

#include "support/posix_only.hpp"
#include "support/subprocess.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

void exe(const fs::path& p) { write_file(p, "game"); }

// Names of the folder's entries in the order the file system lists them.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    // directory_iterator gives no set order, so tests that depend on which entry comes first read
    // it from here instead of assuming alphabetical order.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

TEST(GameLookupTest, FindsTheClientInTheFolderItself) {
    TempDir tmp;
    exe(tmp / "system/l2.exe");
    EXPECT_EQ(locate_game_exe(tmp.path()), tmp / "system/l2.exe");
    EXPECT_EQ(find_game_exe_in(tmp.path()), tmp / "system/l2.exe");
}

TEST(GameLookupTest, MatchesNamesIgnoringAsciiCaseAndSpellsThemAsListed) {
    POSIX_ONLY("needs a file system that tells names apart by case; Windows' finds a file whatever the case of its name");
    // Folder and file are both spelled differently from system/l2.exe, so the lookup must return
    // the disk's spelling, e.g. SYSTEM/L2.Exe, for both parts of the path.
    const char* spellings[][2] = {{"SYSTEM", "L2.Exe"}, {"System", "l2.EXE"}, {"sYsTeM", "L2.exe"}};
    for (const auto& [system, l2] : spellings) {
        SCOPED_TRACE(std::string(system) + "/" + l2);
        TempDir tmp;
        exe(tmp / system / l2);
        EXPECT_EQ(locate_game_exe(tmp.path()), tmp / system / l2);
    }
}

TEST(GameLookupTest, ExactNameWinsWithoutLookingAtTheListing) {
    TempDir tmp;
    exe(tmp / "system/L2.EXE");
    exe(tmp / "system/l2.exe");
    // Both L2.EXE and l2.exe exist; the exact name is returned even when the listing would yield
    // L2.EXE first.
    EXPECT_EQ(find_entry_ignore_case(tmp / "system", "l2.exe"), tmp / "system/l2.exe");
    // Any kind of entry counts, and the result keeps the caller's spelling.
    EXPECT_EQ(find_entry_ignore_case(tmp.path(), "system"), tmp / "system");
    // A missing folder gives nullopt rather than an error.
    EXPECT_EQ(find_entry_ignore_case(tmp / "absent", "x"), std::nullopt);
}

TEST(GameLookupTest, NamesThatDifferBeyondAsciiCaseDoNotMatch) {
    POSIX_ONLY("needs a file system that tells names apart by case; Windows' finds a file whatever the case of its name");
    // Each differs by a blank, a missing or extra character, a suffix, or an accented letter that
    // ASCII case folding leaves alone.
    const char* names[] = {"system ", " system", "systém", "SYSTÉM", "syste", "systems", "system.d"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir tmp;
        exe(tmp / name / "l2.exe");
        EXPECT_EQ(find_entry_ignore_case(tmp.path(), "system"), std::nullopt);
        EXPECT_EQ(locate_game_exe(tmp.path()), std::nullopt);
    }
}

TEST(GameLookupTest, NonAsciiLettersMustBeEqualUnchanged) {
    POSIX_ONLY("needs a file system that tells names apart by case; Windows' finds a file whatever the case of its name");
    TempDir tmp;
    write_file(tmp / "KLIENT-Ł", "");
    // KLIENT matches klient by ASCII folding while Ł is compared as it stands, so only the query
    // with the same Ł succeeds.
    EXPECT_EQ(find_entry_ignore_case(tmp.path(), "klient-Ł"), tmp / "KLIENT-Ł");
    EXPECT_EQ(find_entry_ignore_case(tmp.path(), "klient-ł"), std::nullopt);
}

TEST(GameLookupTest, AFileNamedSystemHidesAFolderSpelledOtherwise) {
    POSIX_ONLY("needs a file system that tells names apart by case; Windows' finds a file whatever the case of its name");
    TempDir tmp;
    write_file(tmp / "system", "a file");
    exe(tmp / "SYSTEM/l2.exe");
    // The exact name wins even though it is a plain file. The lookup then stops there and never
    // reaches the SYSTEM folder.
    EXPECT_EQ(find_entry_ignore_case(tmp.path(), "system"), tmp / "system");
    EXPECT_EQ(find_game_exe_in(tmp.path()), std::nullopt);
}

TEST(GameLookupTest, GameExecutableThatIsAFolderIsNotTheGame) {
    POSIX_ONLY("needs a file system that tells names apart by case; Windows' finds a file whatever the case of its name");
    TempDir tmp;
    // The exact l2.exe is a folder, so it is not a game, and the L2.EXE file beside it is not
    // tried instead.
    fs::create_directories(tmp / "system/l2.exe");
    exe(tmp / "system/L2.EXE");
    EXPECT_EQ(find_game_exe_in(tmp.path()), std::nullopt);
}

TEST(GameLookupTest, LinksAreFollowed) {
    POSIX_ONLY("makes symbolic links, which take a privilege on Windows");
    TempDir tmp;
    exe(tmp / "elsewhere/system/real.bin");
    fs::create_directories(tmp / "client/system");
    fs::create_symlink(tmp / "elsewhere/system/real.bin", tmp / "client/system/l2.exe");
    // The link counts as the game, and the result keeps the link's path, not real.bin.
    EXPECT_EQ(find_game_exe_in(tmp / "client"), tmp / "client/system/l2.exe");

    TempDir other;
    fs::create_directory_symlink(tmp / "elsewhere", other / "linked");
    exe(tmp / "elsewhere/system/l2.exe");
    // A subfolder that is a directory link is searched like any other, and the result goes through
    // the link.
    EXPECT_EQ(locate_game_exe(other.path()), other / "linked/system/l2.exe");
}

TEST(GameLookupTest, SearchesOneLevelDownAndNoFurther) {
    TempDir tmp;
    exe(tmp / "client/system/l2.exe");
    EXPECT_EQ(locate_game_exe(tmp.path()), tmp / "client/system/l2.exe");

    TempDir deep;
    exe(deep / "a/b/system/l2.exe");
    // a/b/system is two levels below the folder, one more than the search goes.
    EXPECT_EQ(locate_game_exe(deep.path()), std::nullopt);

    TempDir hidden;
    exe(hidden / ".launcher-cache/system/l2.exe");
    // Folders whose names start with a dot are not skipped.
    EXPECT_EQ(locate_game_exe(hidden.path()), hidden / ".launcher-cache/system/l2.exe");
}

TEST(GameLookupTest, TheFolderItselfWinsOverItsSubfolders) {
    TempDir tmp;
    exe(tmp / "aaa/system/l2.exe");
    exe(tmp / "system/l2.exe");
    exe(tmp / "zzz/system/l2.exe");
    EXPECT_EQ(locate_game_exe(tmp.path()), tmp / "system/l2.exe");
}

TEST(GameLookupTest, FirstSubfolderInListingOrderWins) {
    TempDir tmp;
    // A plain file sits among the subfolders; it is passed over and cannot be the first match.
    for (const char* name : {"one", "two", "three", "four", "five", "six"}) exe(tmp / name / "system/l2.exe");
    write_file(tmp / "a-file", "x");
    std::string first;
    for (const auto& name : listing(tmp.path()))
        if (name != "a-file") {
            first = name;
            break;
        }
    EXPECT_EQ(locate_game_exe(tmp.path()), tmp / first / "system/l2.exe");
}

TEST(GameLookupTest, RelativeFoldersGiveRelativeResults) {
    POSIX_ONLY("needs a file system that tells names apart by case; Windows' finds a file whatever the case of its name");
    TempDir tmp;
    exe(tmp / "velmora/sub/SYSTEM/l2.exe");
    // The optional lets the working folder be restored before the checks. The result stays
    // relative, as ./velmora/sub/SYSTEM/l2.exe, not absolute.
    std::optional<testing::ScopedCwd> cwd(std::in_place, tmp.path());
    const auto hit = locate_game_exe("./velmora");
    cwd.reset();
    EXPECT_EQ(hit, fs::path("./velmora/sub/SYSTEM/l2.exe"));
}

TEST(GameLookupTest, MissingFolderOrFileGivesNothing) {
    TempDir tmp;
    EXPECT_EQ(locate_game_exe(tmp / "absent"), std::nullopt);
    write_file(tmp / "plain", "x");
    EXPECT_EQ(locate_game_exe(tmp / "plain"), std::nullopt);
    // An empty folder has no client.
    EXPECT_EQ(locate_game_exe(tmp.path()), std::nullopt);
}

// Permission bits do not stop root: the search runs as nobody in a probe.
TEST(GameLookupTest, UnreadableSubfolderIsSkipped) {
    POSIX_ONLY("runs a step as the user nobody, whom permission bits stop");
    TempDir tmp;
    // 0755 lets nobody enter the temp folder; 0700 on a subfolder then shuts nobody out of it.
    fs::permissions(tmp.path(), fs::perms(0755));
    for (const char* name : {"alpha", "beta"}) exe(tmp / name / "system/l2.exe");
    // Whichever the file system lists first is made unreadable for nobody,
    // so the search has to go past it to find the other.
    const auto order = listing(tmp.path());
    ASSERT_EQ(order.size(), 2u);
    fs::permissions(tmp / order[0], fs::perms(0700));

    // The helper prints the path found, or "(none)", followed by a newline.
    const auto r = testing::run(testing::as_nobody({testing::helper_path("shell_probe"), "locate", tmp.path().string()}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, (tmp / order[1] / "system/l2.exe").string() + "\n");

    // And with both unreadable, nothing.
    fs::permissions(tmp / order[1], fs::perms(0700));
    const auto none = testing::run(testing::as_nobody({testing::helper_path("shell_probe"), "locate", tmp.path().string()}));
    EXPECT_EQ(none.output, "(none)\n");
}

}  // namespace
}  // namespace launcher
