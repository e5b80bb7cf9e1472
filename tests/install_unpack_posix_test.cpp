// The unpack drivers where POSIX is needed to set the scene: a file size
// limit in place of a full disk, and archives made by the host's zip and 7zz.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log.hpp"
#include "support/unpack_fixture.hpp"

namespace launcher {
namespace {

using namespace unpack_test;

// Files larger than `bytes` cannot be written while it lives: a write past
// the limit fails with EFBIG, as one on a full disk fails with ENOSPC.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit{bytes, old_.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_P(UnpackTest, IoFailuresNameTheirFile) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::function<std::string(const fs::path& out)> error;
    };
    const std::vector<Case> cases{
        {"write past what the disk takes", {{"ok.txt", "fits"}, {"big.bin", repeated_noise(2 * kMiB, 1)}},
         [](const fs::path& out) { return "cannot write " + (out / "big.bin").string() + ": File too large (os error 27)"; }},
        {"entry under a file", {{"a", "a file"}, {"a/b.txt", "under it"}},
         [](const fs::path& out) { return "cannot create " + (out / "a").string() + ": Not a directory (os error 20)"; }},
        {"folder entry under a file", {{"a", "a file"}, {"a/sub", "", true}},
         [](const fs::path& out) { return "cannot create " + (out / "a/sub").string() + ": Not a directory (os error 20)"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out());
        make(c.items);
        Recorder rec;
        Status r;
        {
            const FileSizeLimit limit(kMiB);
            r = unpack(rec);
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().long_form(), failure(c.error(out())));
    }
}

TEST_F(UnpackZipTest, InfoZipArchiveWithABackslashName) {
    // Info-ZIP on Linux stores a backslash in a file name as it is; we read it
    // as a separator, as Windows tools do.
    const fs::path src = dir / "src";
    write_file(src / "sub\\file.txt", "through a backslash");
    write_file(src / "system" / "l2.exe", repeated_noise(300000, 13));
    write_file(src / "empty.txt", "");
    fs::create_directories(src / "logs");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(src.c_str()) != 0) _exit(126);
        execlp("zip", "zip", "-q", "-r", "-6", archive().c_str(), ".", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Recorder rec;
    const Status r = unpack(rec);
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_EQ(read_file(out() / "sub" / "file.txt"), "through a backslash");
    EXPECT_TRUE(read_file(out() / "system" / "l2.exe") == read_file(src / "system" / "l2.exe"));
    EXPECT_EQ(fs::file_size(out() / "empty.txt"), 0u);
    EXPECT_TRUE(fs::is_directory(out() / "logs"));
    const std::uint64_t total = 19 + 300000;
    EXPECT_EQ(unpacking_messages(rec.drain()), (std::vector<Unpacking>{{0, total}, {total, total}}));
}

TEST_F(Unpack7zTest, SolidArchiveBy7zzWithARefusedEntryInTheMiddleOfTheBlock) {
    // 7zz sorts by name within one solid LZMA2 block: a, b:mid (refused for
    // its colon), c. The entry after the refused one must get its own data.
    const fs::path src = dir / "src";
    const std::string a = testing::random_bytes(300000, 6), mid = testing::random_bytes(300000, 7), c = testing::random_bytes(300000, 8);
    write_file(src / "a.bin", a);
    write_file(src / "b:mid.bin", mid);
    write_file(src / "c.bin", c);
    write_file(src / "d" / "e.txt", "text text text");
    testing::run_7zz(archive(), src, {"a.bin", "b:mid.bin", "c.bin", "d"}, {"-m0=lzma2", "-ms=on", "-mmt=1"});

    log::Capture cap;
    Recorder rec;
    const Status unpacked = unpack(rec);
    ASSERT_TRUE(unpacked) << unpacked.error().long_form();
    EXPECT_TRUE(read_file(out() / "a.bin") == a);
    EXPECT_TRUE(read_file(out() / "c.bin") == c);
    EXPECT_EQ(read_file(out() / "d" / "e.txt"), "text text text");
    EXPECT_FALSE(fs::exists(out() / "b:mid.bin"));
    EXPECT_EQ(cap.messages("launcher::install", log::Level::Warn),
              std::vector<std::string>{"skipping entry outside the install dir: b:mid.bin"});
    const std::uint64_t total = 900000 + 14;
    EXPECT_EQ(unpacking_messages(rec.drain()).back(), (Unpacking{total, total}));
}

TEST_F(Unpack7zTest, DamagedDataFailsDuringTheIteration) {
    const fs::path src = dir / "src";
    const std::string a = testing::random_bytes(100000, 10);
    write_file(src / "a.bin", a);
    write_file(src / "b.bin", std::string(100000, 'b'));
    // Stored entries with an uncompressed header: a flipped data byte is
    // caught only by the entry's CRC.
    testing::run_7zz(archive(), src, {"a.bin", "b.bin"}, {"-m0=copy", "-mhc=off"});
    std::string bytes = read_file(archive());
    const auto at = bytes.find(a.substr(5000, 64));
    ASSERT_NE(at, std::string::npos);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    write_file(archive(), bytes);

    Recorder rec;
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    const std::string text = r.error().long_form();
    EXPECT_EQ(r.error().chain().size(), 1u);
    EXPECT_EQ(text.rfind("unpacking failed: reading the data of 'a.bin': ", 0), 0u) << text;
    EXPECT_NE(text.find("CRC"), std::string::npos) << text;
    // The opening message went out, no closing one.
    EXPECT_EQ(unpacking_messages(rec.drain()), (std::vector<Unpacking>{Unpacking{0, 200000}}));
}

}  // namespace
}  // namespace launcher
