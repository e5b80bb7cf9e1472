// The patch pass's moves across file systems: a part on /dev/shm, a memory
// file system apart from the temp folder's, and a copy killed by SIGKILL.
#include "patch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "support/shm_file.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(PatchTest, MoveIntoPlaceCopiesAcrossFileSystems) {
    // /dev/shm is a memory file system, so the rename fails and the copy runs.
    testing::TempDir tmp;
    std::optional<testing::ShmFile> part(std::in_place, "verified bytes");
    const fs::path part_path = part->path();
    ASSERT_TRUE(testing::on_different_file_systems(part_path, tmp.path()));
    write_file(tmp / "t", "old");
    fs::permissions(part_path, fs::perms(0640));

    const auto st = move_into_place(part_path, tmp / "t");
    const bool part_left = fs::exists(part_path);
    part.reset();
    ASSERT_TRUE(st.has_value()) << st.error().long_form();
    EXPECT_EQ(read_file(tmp / "t"), "verified bytes");
    // As a rename would leave it.
    EXPECT_EQ(fs::status(tmp / "t").permissions(), fs::perms(0640));
    EXPECT_FALSE(part_left);
    // Nothing but the target is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(PatchTest, KilledCopyAcrossFileSystemsLeavesTheOldTargetWhole) {
    // 1 GiB of zeros to read from memory: a copy that runs long enough to be
    // killed in the middle.
    testing::TempDir tmp;
    const testing::ShmFile part("", std::uint64_t{1} << 30);
    ASSERT_TRUE(testing::on_different_file_systems(part.path(), tmp.path()));
    const fs::path target = tmp / "game/l2.exe";
    const std::string old = "the player's working game file";
    write_file(target, old);

    testing::Subprocess child({testing::helper_path("move_probe"), part.path().string(), target.string()});
    // Kill it once the copy has put a mebibyte somewhere in the target's
    // folder: into a new file, or into the target itself.
    const auto copying = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(target.parent_path(), ec)) {
            const auto size = e.file_size(ec);
            if (ec) continue;
            if (e.path() == target ? size != old.size() : size >= MiB) return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!copying() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(copying()) << "the copy never started";
    child.kill(SIGKILL);
    ASSERT_EQ(child.wait(), 128 + SIGKILL) << "the copy ended before the kill";

    EXPECT_EQ(read_file(target), old);
    // What the killed copy left beside it does not stand in the way of the next move.
    write_file(tmp / "small.part", "new bytes");
    ASSERT_TRUE(move_into_place(tmp / "small.part", target).has_value());
    EXPECT_EQ(read_file(target), "new bytes");
}

}  // namespace
}  // namespace launcher
