/*
 * Checks relocate_launcher, which puts the running launcher's file, located through an injected
 * CurrentExe callback built by exe_at, into an install folder. It reports Stayed when the folder
 * is already the launcher's own, even under other spellings or when neither exists. It reports
 * Moved after creating the folder and replacing a same-named file while leaving other files alone.
 * Failures name the step and the path, and the launcher stays where it was. Paths that are not
 * valid text still appear readably in errors.
 */
#include "relocate.hpp"

#include "log.hpp"
#include "utf8.hpp"
#include "support/names.hpp"
#include "support/relocate_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::exe_at;
using testing::kLauncher;
using testing::put_launcher;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(RelocateTest, SameFolderSpelledDifferentlyStays) {
    TempDir tmp;
    const fs::path dir = tmp / "install";
    put_launcher(dir / "velmora-launcher");
    // Kept in an optional so the old working directory can be restored with reset at the end of
    // the test.
    std::optional<testing::ScopedCwd> cwd(std::in_place, tmp.path());

    // Every spelling names the same folder: relative ones resolve against tmp, and a trailing
    // separator, ".", or a ".." step all fold away; each must give Stayed with the file untouched.
    std::vector<fs::path> spellings = {dir, dir.string() + "/", dir / ".", "install", "./install/",
                                       tmp / "install/../install"};
#ifdef _WIN32
    // The file system ignores case; links take a privilege to make here.
    spellings.push_back(tmp / "INSTALL");
#else
    fs::create_directory_symlink(dir, tmp / "link");
    spellings.push_back(tmp / "link");
#endif
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.string());
        auto r = relocate_launcher(spelling, exe_at(dir / "velmora-launcher"));
        ASSERT_TRUE(r.has_value()) << r.error().long_form();
        EXPECT_EQ(*r, Relocation::Stayed);
        EXPECT_EQ(read_file(dir / "velmora-launcher"), kLauncher);
    }
    cwd.reset();
}

TEST(RelocateTest, SameFolderWithoutCanonicalFormsComparesTheRawComponents) {
    // Neither folder exists, so only the spelling can tell; "." and a
    // trailing separator make no difference.
    TempDir tmp;
    // Neither path exists, so equality comes from comparing components: "gone/./" matches the
    // launcher's parent "gone", and Stayed means no folder is created.
    auto r = relocate_launcher(tmp / "gone/./", exe_at(tmp / "gone/launcher"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Relocation::Stayed);
    EXPECT_FALSE(fs::exists(tmp / "gone"));
}

TEST(RelocateTest, MovesIntoAFolderThatDoesNotExistYet) {
    TempDir tmp;
    put_launcher(tmp / "Downloads/velmora-launcher");
    log::Capture cap;
    // The missing Games/velmora chain is created, the original is removed, and nothing is logged.
    auto r = relocate_launcher(tmp / "Games/velmora", exe_at(tmp / "Downloads/velmora-launcher"));
    ASSERT_TRUE(r.has_value()) << r.error().long_form();
    EXPECT_EQ(*r, Relocation::Moved);
    EXPECT_FALSE(fs::exists(tmp / "Downloads/velmora-launcher"));
    EXPECT_EQ(read_file(tmp / "Games/velmora/velmora-launcher"), kLauncher);
    EXPECT_TRUE(cap.events().empty());
}

TEST(RelocateTest, ReplacesAnOlderLauncherAndKeepsItsOwnName) {
    TempDir tmp;
    put_launcher(tmp / "dl/my launcher (2)");
    write_file(tmp / "install/my launcher (2)", "older launcher");
    write_file(tmp / "install/velmora-launcher", "other name, untouched");
    // The launcher keeps its own file name, spaces and parentheses included, and overwrites only
    // the file of that exact name.
    auto r = relocate_launcher(tmp / "install", exe_at(tmp / "dl/my launcher (2)"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Relocation::Moved);
    EXPECT_EQ(read_file(tmp / "install/my launcher (2)"), kLauncher);
    EXPECT_EQ(read_file(tmp / "install/velmora-launcher"), "other name, untouched");
}

TEST(RelocateTest, ClientInASubfolderDoesNotChangeTheTarget) {
    TempDir tmp;
    put_launcher(tmp / "dl/launcher");
    write_file(tmp / "install/client/system/l2.exe", "game");
    // Existing content of the install folder, even a nested client, does not change the target:
    // the launcher goes straight into the install folder.
    auto r = relocate_launcher(tmp / "install", exe_at(tmp / "dl/launcher"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Relocation::Moved);
    EXPECT_TRUE(fs::is_regular_file(tmp / "install/launcher"));
}

TEST(RelocateTest, FailuresNameWhatCouldNotBeDone) {
    TempDir tmp;
    put_launcher(tmp / "dl/launcher");
    write_file(tmp / "file", "x");
    fs::create_directories(tmp / "install-with-dir/launcher/inside");
    struct Case {
        const char* name;
        platform::CurrentExe exe;
        fs::path install_dir;
        std::string error;
    };
    // "dl/" ends in a separator, so it has an empty file name; a bare "launcher" has no parent;
    // and "file" is a regular file, so a folder cannot be created below it.
    const Case cases[] = {
        {"no executable path",
         [] { return Result<fs::path>(std::unexpected(Error::os(ENOENT))); },
         tmp / "install",
         "cannot determine current executable: No such file or directory (os error 2)"},
        {"no file name", exe_at(tmp / "dl/"), tmp / "install", "executable path has no file name"},
        {"no parent", exe_at("launcher"), tmp / "install", "executable path has no parent"},
        {"install folder not creatable", exe_at(tmp / "dl/launcher"), tmp / "file/install",
         "cannot create " + (tmp / "file/install").string() + ": Not a directory (os error 20)"},
        {"launcher vanished", exe_at(tmp / "dl/gone"), tmp / "install",
         "cannot copy launcher to " + (tmp / "install" / "gone").string() + ": No such file or directory (os error 2)"},
        {"target is a folder", exe_at(tmp / "dl/launcher"), tmp / "install-with-dir", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = relocate_launcher(c.install_dir, c.exe);
        ASSERT_FALSE(r.has_value());
        // For the folder-target case only the outermost message is fixed; the others compare the
        // whole chain of context and OS error.
        if (!c.error.empty()) EXPECT_EQ(r.error().long_form(), c.error);
        else EXPECT_EQ(r.error().outermost(), "cannot copy launcher to " + (c.install_dir / "launcher").string());
        // Whatever failed, the launcher is where it was.
        EXPECT_EQ(read_file(tmp / "dl/launcher"), kLauncher);
    }
}

TEST(RelocateTest, AFolderWhoseNameIsNotTextIsMovedIntoAndNamedReadably) {
    TempDir tmp;
    const fs::path odd = tmp.path() / testing::name_not_text();
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    const std::string odd_shown = path_text(tmp.path()) + sep + testing::kNameNotTextShown;
    put_launcher(tmp / "dl/launcher");
    // When the file system cannot hold the name, creation fails and the outermost message shows
    // the path readably, leaving the launcher untouched.
    if (!testing::can_hold_name_not_text(tmp.path())) {
        // Wine: the folder cannot be made, and the failure says which.
        auto r = relocate_launcher(odd, exe_at(tmp / "dl/launcher"));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().outermost(), "cannot create " + odd_shown);
        EXPECT_EQ(read_file(tmp / "dl/launcher"), kLauncher);
        return;
    }
    auto moved = relocate_launcher(odd, exe_at(tmp / "dl/launcher"));
    ASSERT_TRUE(moved.has_value()) << moved.error().long_form();
    EXPECT_EQ(*moved, Relocation::Moved);
    EXPECT_EQ(read_file(odd / "launcher"), kLauncher);

    // The folder now exists, so this failure comes at the copy step, and its message also names
    // the target readably.
    auto failed = relocate_launcher(odd, exe_at(tmp / "dl/gone"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().outermost(), "cannot copy launcher to " + odd_shown + sep + "gone");
}

}  // namespace
}  // namespace launcher
