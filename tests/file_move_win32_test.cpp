// Moving files into place on Windows: the move never copies, even across
// volumes, and a refusal that only lasts while another program holds a file
// open is waited out for a bounded time.
#include "file_io.hpp"
#include "patch.hpp"
#include "platform_win32.hpp"
#include "relocate.hpp"

#include "support/relocate_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::exe_at;
using testing::kLauncher;
using testing::put_launcher;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A second handle on a file that lets others read and write it but not
// rename or delete it: what a virus scanner or the indexer holds on a newly
// written file for a moment, and what a running program's image amounts to
// for a delete.
class Holder {
public:
    explicit Holder(const fs::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
        if (releaser_.joinable()) releaser_.join();
    }

    [[nodiscard]] bool is_open() const { return handle_.get() != INVALID_HANDLE_VALUE; }
    void let_go_after(std::chrono::milliseconds delay) {
        releaser_ = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            handle_.reset();
        });
    }

private:
    platform::win32::UniqueHandle handle_;
    std::thread releaser_;  // joined before the handle goes
};

constexpr auto kLetGoAfter = 300ms;

bool is_transient_refusal(const Error& e) {
    return e.os_code() == ERROR_SHARING_VIOLATION || e.os_code() == ERROR_ACCESS_DENIED;
}

// ---- a stand-in for the system's move, to see what reaches it -----------------------

struct MoveCall {
    fs::path from;
    fs::path to;
    DWORD flags;
};
std::vector<MoveCall> g_calls;
std::vector<DWORD> g_refusals;  // the first calls fail with these codes, one each

void record(LPCWSTR from, LPCWSTR to, DWORD flags) { g_calls.push_back({fs::path(from), fs::path(to), flags}); }

// Refuses the first calls as scripted, then moves for real.
BOOL WINAPI scripted_move(LPCWSTR from, LPCWSTR to, DWORD flags) {
    record(from, to, flags);
    if (g_calls.size() <= g_refusals.size()) {
        SetLastError(g_refusals[g_calls.size() - 1]);
        return FALSE;
    }
    return MoveFileExW(from, to, flags);
}

// Each folder a volume of its own, as Windows treats C: and D:: a move
// between two folders is refused, unless copying is allowed; then, as
// Windows does, the file is copied, the original's delete may fail (a
// running program), and the move still reports success.
BOOL WINAPI move_across_volumes(LPCWSTR from, LPCWSTR to, DWORD flags) {
    record(from, to, flags);
    if (fs::path(from).parent_path() == fs::path(to).parent_path()) return MoveFileExW(from, to, flags);
    if ((flags & MOVEFILE_COPY_ALLOWED) == 0) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    if (!CopyFileW(from, to, FALSE)) return FALSE;
    DeleteFileW(from);
    return TRUE;
}

class StandInMove {
public:
    explicit StandInMove(platform::win32::MoveFileCall call, std::vector<DWORD> refusals = {}) {
        g_calls.clear();
        g_refusals = std::move(refusals);
        previous_ = platform::win32::exchange_move_file_call(call);
    }
    ~StandInMove() { platform::win32::exchange_move_file_call(previous_); }
    StandInMove(const StandInMove&) = delete;
    StandInMove& operator=(const StandInMove&) = delete;

private:
    platform::win32::MoveFileCall previous_;
};

void expect_no_copying_move() {
    for (const MoveCall& c : g_calls) {
        EXPECT_EQ(c.flags & MOVEFILE_COPY_ALLOWED, 0u) << c.from << " -> " << c.to;
        EXPECT_NE(c.flags & MOVEFILE_REPLACE_EXISTING, 0u) << c.from << " -> " << c.to;
    }
}

TEST(MoveFileWin32Test, OnlyASharingRefusalIsTriedAgain) {
    struct Case {
        const char* name;
        std::vector<DWORD> refusals;
        bool folder_at_target;
        std::size_t calls;
        int error;  // 0: moved
    };
    const Case cases[] = {
        {"sharing violation, then free", {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
         false, 4, 0},
        {"access denied, then free", {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}, false, 3, 0},
        {"file not found", {ERROR_FILE_NOT_FOUND}, false, 1, ERROR_FILE_NOT_FOUND},
        {"another volume", {ERROR_NOT_SAME_DEVICE}, false, 1, ERROR_NOT_SAME_DEVICE},
        {"disk full", {ERROR_DISK_FULL}, false, 1, ERROR_DISK_FULL},
        // Windows says access denied for a folder in the way, which waiting
        // does not change.
        {"a folder at the target", {}, true, 1, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        write_file(tmp / "new", "new");
        if (c.folder_at_target) fs::create_directories(tmp / "file");
        else write_file(tmp / "file", "old");
        StandInMove stand_in(&scripted_move, c.refusals);

        const auto moved = rename_over(tmp / "new", tmp / "file");
        EXPECT_EQ(g_calls.size(), c.calls);
        expect_no_copying_move();
        if (c.error == 0) {
            ASSERT_TRUE(moved.has_value()) << moved.error().long_form();
            EXPECT_EQ(read_file(tmp / "file"), "new");
            EXPECT_FALSE(fs::exists(tmp / "new"));
        } else {
            ASSERT_FALSE(moved.has_value());
            EXPECT_EQ(moved.error().os_code(), c.error);
            const std::string text = c.error == EISDIR ? Error::os(EISDIR).long_form()
                                                       : platform::os_error(c.error).long_form();
            EXPECT_EQ(moved.error().long_form(), text);
            EXPECT_EQ(read_file(tmp / "new"), "new");
        }
    }
}

TEST(MoveFileWin32Test, ARefusalThatLastsIsReportedAsItCameOnceThePatienceIsUsedUp) {
    TempDir tmp;
    write_file(tmp / "new", "new");
    write_file(tmp / "file", "old");
    StandInMove stand_in(&scripted_move, std::vector<DWORD>(10'000, ERROR_SHARING_VIOLATION));

    const auto start = Clock::now();
    const auto moved = rename_over(tmp / "new", tmp / "file");
    const auto took = Clock::now() - start;
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().long_form(), platform::os_error(ERROR_SHARING_VIOLATION).long_form());
    EXPECT_GE(took, kMovePatience);
    // Backing off: a few dozen tries, not a busy loop.
    EXPECT_GT(g_calls.size(), 3u);
    EXPECT_LT(g_calls.size(), 100u);
    EXPECT_EQ(read_file(tmp / "file"), "old");
}

// Wine moves across volumes honestly; real Windows copies and may call it a
// move. The stand-in answers as Windows would, so the relocation shows what
// it does with each answer.
TEST(MoveFileWin32Test, RelocationToAnotherVolumeCopiesOnItsOwnRoadAndSaysSo) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "the downloaded launcher cannot be deleted" : "the downloaded launcher can be deleted");
        TempDir tmp;
        const fs::path exe = tmp / "Downloads/velmora-launcher.exe";
        const fs::path target = tmp.path() / "Games" / "velmora-launcher.exe";
        put_launcher(exe);
        write_file(target, "older launcher");
        std::optional<Holder> image;
        if (running) {
            image.emplace(exe);
            ASSERT_TRUE(image->is_open());
        }
        StandInMove stand_in(&move_across_volumes);

        const auto r = relocate_launcher(tmp / "Games", exe_at(exe));
        ASSERT_TRUE(r.has_value()) << r.error().long_form();
        EXPECT_EQ(*r, running ? Relocation::Copied : Relocation::Moved);
        EXPECT_EQ(read_file(target), kLauncher);
        EXPECT_EQ(fs::exists(exe), running);
        // The launcher's own move reached the system's call, without leave
        // to copy.
        ASSERT_FALSE(g_calls.empty());
        EXPECT_EQ(g_calls.front().from, exe);
        EXPECT_EQ(g_calls.front().to, target);
        expect_no_copying_move();
        // The copy went beside the target first.
        for (const auto& entry : fs::directory_iterator(tmp / "Games"))
            EXPECT_EQ(entry.path().filename(), target.filename());
    }
}

// ---- a second handle that holds a file open, under the real system ----------------

enum class Held { Source, Target };

struct HeldCase {
    const char* name;
    Held held;
    bool lets_go;
};

constexpr HeldCase kHeldCases[] = {
    {"the new file, let go", Held::Source, true},
    {"the old file, let go", Held::Target, true},
    {"the new file, never let go", Held::Source, false},
    {"the old file, never let go", Held::Target, false},
};

TEST(HeldFileWin32Test, ReplacingAFileWaitsForAHolderToLetGo) {
    for (const HeldCase& c : kHeldCases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        write_file(tmp / "new", "new");
        write_file(tmp / "file", "old");
        Holder holder(c.held == Held::Source ? tmp / "new" : tmp / "file");
        ASSERT_TRUE(holder.is_open());
        if (c.lets_go) holder.let_go_after(kLetGoAfter);

        const auto start = Clock::now();
        const auto moved = rename_over(tmp / "new", tmp / "file");
        if (c.lets_go) {
            ASSERT_TRUE(moved.has_value()) << moved.error().long_form();
            EXPECT_EQ(read_file(tmp / "file"), "new");
            EXPECT_FALSE(fs::exists(tmp / "new"));
        } else {
            EXPECT_GE(Clock::now() - start, kMovePatience);
            ASSERT_FALSE(moved.has_value());
            EXPECT_TRUE(is_transient_refusal(moved.error())) << moved.error().long_form();
            EXPECT_EQ(moved.error().long_form(), platform::os_error(moved.error().os_code()).long_form());
            EXPECT_EQ(read_file(tmp / "file"), "old");
            EXPECT_EQ(read_file(tmp / "new"), "new");
        }
    }
}

TEST(HeldFileWin32Test, APatchedFileTakesItsPlaceOnceTheHolderLetsGo) {
    for (const HeldCase& c : kHeldCases) {
        if (c.held != Held::Target) continue;  // the part is ours alone until it moves
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path part = tmp / "system/l2.exe.part";
        const fs::path target = tmp / "system/l2.exe";
        write_file(part, "patched");
        write_file(target, "old");
        Holder scanner(target);
        ASSERT_TRUE(scanner.is_open());
        if (c.lets_go) scanner.let_go_after(kLetGoAfter);

        const auto moved = move_into_place(part, target);
        if (c.lets_go) {
            ASSERT_TRUE(moved.has_value()) << moved.error().long_form();
            EXPECT_EQ(read_file(target), "patched");
            EXPECT_FALSE(fs::exists(part));
        } else {
            ASSERT_FALSE(moved.has_value());
            EXPECT_EQ(moved.error().outermost(), "cannot write " + target.string());
            EXPECT_TRUE(is_transient_refusal(moved.error())) << moved.error().long_form();
            EXPECT_EQ(read_file(target), "old");
        }
    }
}

TEST(HeldFileWin32Test, RelocationWaitsForAHolderAndOtherwiseTakesTheCopyRoad) {
    for (const HeldCase& c : kHeldCases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path exe = tmp / "Downloads/velmora-launcher.exe";
        const fs::path target = tmp.path() / "Games" / "velmora-launcher.exe";
        put_launcher(exe);
        write_file(target, "older launcher");
        Holder holder(c.held == Held::Source ? exe : target);
        ASSERT_TRUE(holder.is_open());
        if (c.lets_go) holder.let_go_after(kLetGoAfter);

        const auto r = relocate_launcher(tmp / "Games", exe_at(exe));
        if (c.lets_go) {
            ASSERT_TRUE(r.has_value()) << r.error().long_form();
            EXPECT_EQ(*r, Relocation::Moved);
            EXPECT_EQ(read_file(target), kLauncher);
            EXPECT_FALSE(fs::exists(exe));
        } else if (c.held == Held::Source) {
            // Read, copied, but not deletable while held.
            ASSERT_TRUE(r.has_value()) << r.error().long_form();
            EXPECT_EQ(*r, Relocation::Copied);
            EXPECT_EQ(read_file(target), kLauncher);
            EXPECT_EQ(read_file(exe), kLauncher);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().outermost(), "cannot copy launcher to " + target.string());
            EXPECT_EQ(read_file(target), "older launcher");
            EXPECT_EQ(read_file(exe), kLauncher);
        }
    }
}

}  // namespace
}  // namespace launcher
