// Relocation where POSIX sets the scene: another file system (/dev/shm), a
// folder only root may change, and the running program moving itself.
#include "relocate.hpp"

#include "log.hpp"
#include "support/relocate_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::exe_at;
using testing::kLauncher;
using testing::put_launcher;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(RelocateTest, RenameAcrossFileSystemsFallsBackToCopyAndDelete) {
    // /dev/shm is a file system of its own, so the rename fails with EXDEV.
    TempDir tmp;
    struct stat a {}, b {};
    ASSERT_EQ(::stat("/dev/shm", &a), 0) << "this test needs /dev/shm";
    ASSERT_EQ(::stat(tmp.path().c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "/dev/shm must be another file system than the temp folder";
    const fs::path shm = fs::path("/dev/shm") / tmp.path().filename();
    fs::create_directories(shm);
    put_launcher(shm / "velmora-launcher");

    auto r = relocate_launcher(tmp / "install", exe_at(shm / "velmora-launcher"));
    const bool old_left = fs::exists(shm / "velmora-launcher");
    fs::remove_all(shm);
    ASSERT_TRUE(r.has_value()) << r.error().long_form();
    EXPECT_EQ(*r, Relocation::Moved);
    EXPECT_FALSE(old_left);
    EXPECT_EQ(read_file(tmp / "install/velmora-launcher"), kLauncher);
    EXPECT_EQ(fs::status(tmp / "install/velmora-launcher").permissions(), fs::perms(0755));
}

// Root may delete anything: the relocation runs as nobody, who may read the
// launcher and write the install folder but not change the launcher's folder.
TEST(RelocateTest, UndeletableOriginalIsCopiedAndLeftInPlace) {
    TempDir tmp;
    fs::permissions(tmp.path(), fs::perms(0755));
    put_launcher(tmp / "readonly/velmora-launcher");
    fs::permissions(tmp / "readonly", fs::perms(0755));
    fs::create_directories(tmp / "install");
    write_file(tmp / "install/velmora-launcher", "older launcher");
    ASSERT_EQ(::chown((tmp / "install").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((tmp / "install/velmora-launcher").c_str(), 65534, 65534), 0);

    const auto r = testing::run(testing::as_nobody({testing::helper_path("shell_probe"), "relocate",
                                                    (tmp / "readonly/velmora-launcher").string(),
                                                    (tmp / "install").string()}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "Copied\ndebug: left original launcher at " + (tmp / "readonly/velmora-launcher").string() +
                            ": Permission denied (os error 13)\n");
    EXPECT_EQ(read_file(tmp / "readonly/velmora-launcher"), kLauncher);
    EXPECT_EQ(read_file(tmp / "install/velmora-launcher"), kLauncher);
}

// ---- the running program relocating itself ------------------------------------

// A folder on /dev/shm, a file system of its own, removed with the test.
class ShmDir {
public:
    explicit ShmDir(const TempDir& tmp) : path_(fs::path("/dev/shm") / tmp.path().filename()) {
        fs::create_directories(path_);
    }
    ~ShmDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ShmDir(const ShmDir&) = delete;
    ShmDir& operator=(const ShmDir&) = delete;
    [[nodiscard]] fs::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    fs::path path_;
};

dev_t device_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_dev;
}

// A copy of the probe program at `path`, to be started from there.
void put_probe(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(testing::helper_path("shell_probe"), path);
    fs::permissions(path, fs::perms(0755));
}

// Several installs in one session relocate the same running launcher: after a
// move it must know where its file now lies, although the kernel's own link
// then reads "<old path> (deleted)" when the move crossed file systems.
TEST(RelocateSelfTest, LauncherKnowsWhereItLiesAfterEachMove) {
    TempDir tmp;
    const ShmDir shm(tmp);
    ASSERT_NE(device_of("/dev/shm"), device_of(tmp.path())) << "/dev/shm must be another file system";
    struct Step {
        fs::path install_dir;
        const char* outcome;
    };
    struct Case {
        const char* name;
        fs::path start;  // where the probe is started from
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"from tmpfs, then into the same folder", shm / "dl/probe",
         {{tmp / "a", "Moved"}, {tmp / "a", "Stayed"}}},
        {"onto tmpfs, then into the same folder", tmp / "dl/probe",
         {{shm / "a", "Moved"}, {shm / "a", "Stayed"}}},
        {"renamed on one file system, then into the same folder", tmp / "dl2/probe",
         {{tmp / "b", "Moved"}, {tmp / "b", "Stayed"}}},
        {"back and forth across file systems", shm / "dl2/probe",
         {{tmp / "c", "Moved"}, {shm / "c", "Moved"}, {tmp / "c", "Moved"}, {tmp / "c", "Stayed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_probe(c.start);
        std::vector<std::string> argv = {c.start.string(), "relocate-self"};
        std::string expected;
        for (const Step& s : c.steps) {
            argv.push_back(s.install_dir.string());
            expected += std::string(s.outcome) + " " + (s.install_dir / "probe").string() + "\n";
        }
        const auto r = testing::run(argv);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, expected);
        EXPECT_FALSE(fs::exists(c.start));
        // Every folder it passed through was left empty but the last.
        for (const Step& s : c.steps)
            EXPECT_EQ(fs::exists(s.install_dir / "probe"), s.install_dir == c.steps.back().install_dir)
                << s.install_dir;
    }
}

// A copy that could not delete its original keeps running from the original,
// so every later relocation copies again from there, never claims to have
// stayed. Run as nobody from the root-owned folder that as_nobody starts
// programs from, which nobody may read but not change.
TEST(RelocateSelfTest, CopiedLauncherStillLiesAtItsOldPlace) {
    TempDir tmp;
    fs::permissions(tmp.path(), fs::perms(0755));
    fs::create_directories(tmp / "install");
    ASSERT_EQ(::chown((tmp / "install").c_str(), 65534, 65534), 0);

    const auto argv = testing::as_nobody(
        {testing::helper_path("shell_probe"), "relocate-self", (tmp / "install").string(), (tmp / "install").string()});
    const fs::path probe = argv[argv.size() - 4];
    const auto r = testing::run(argv);
    EXPECT_EQ(r.exit_code, 0);
    const std::string line = "Copied " + probe.string() + "\n";
    EXPECT_EQ(r.output, line + line);
    EXPECT_TRUE(fs::is_regular_file(probe));
    EXPECT_TRUE(fs::is_regular_file(tmp / "install/shell_probe"));
}

}  // namespace
}  // namespace launcher
