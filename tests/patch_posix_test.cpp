// The patch pass's moves across file systems: a part on /dev/shm, a memory
// file system apart from the temp folder's, and a copy killed by SIGKILL;
// the download digest behind a read that never ends (a FIFO).
#include "patch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "file_io.hpp"
#include "patch_digest.hpp"
#include "support/manifest_builder.hpp"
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

TEST(ArrivingDigestTest, CancelEndsAWaitForABufferBehindAStuckPrefix) {
    // The thread hashes a resumed part's prefix before the chunks that come
    // after it. While that read is stuck (here a FIFO nothing is written to yet),
    // every buffer fills up, and the next wait for one still ends when the
    // player cancels: a slow disk never holds up Cancel.
    testing::TempDir tmp;
    const fs::path fifo = tmp / "stuck.part";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> cancel{false};
    ArrivingDigest arriving;
    // Opened for reading and writing, the FIFO never waits for its other
    // side, and the thread's read of it waits until bytes come. Closed first
    // on the way out, it lets that read end.
    const UniqueFd fd = open_file(fifo, O_RDWR);
    ASSERT_TRUE(fd);
    arriving.begin(fifo, 10, true);
    for (std::size_t i = 0; i < ArrivingDigest::kBuffers; ++i) {
        const auto buffer = arriving.lend(&cancel);
        ASSERT_EQ(buffer.size(), Pump::kChunk);
        arriving.written(buffer.size());
    }
    std::thread player([&] {
        std::this_thread::sleep_for(50ms);
        cancel = true;
    });
    EXPECT_TRUE(arriving.lend(&cancel).empty());
    player.join();
    // The prefix shows up at last: the chunks waiting behind it are hashed
    // after it, in order (the buffers were never filled: zeros).
    ASSERT_TRUE(write_fully(fd.get(), std::as_bytes(std::span("0123456789", 10))));
    auto got = arriving.finish();
    ASSERT_TRUE(got) << got.error().long_form();
    EXPECT_EQ(*got, testing::digest("0123456789" + std::string(ArrivingDigest::kBuffers * Pump::kChunk, '\0')));
}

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
