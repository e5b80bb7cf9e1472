#include "install.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "log.hpp"
#include "support/seven_zip_builder.hpp"
#include "support/temp_dir.hpp"

namespace launcher {
namespace progress {
// Readable messages in failed expectations; static so no other test file clashes.
[[maybe_unused]] static void PrintTo(const Progress& p, std::ostream* os) { *os << describe(p); }
[[maybe_unused]] static void PrintTo(const Unpacking& p, std::ostream* os) { *os << describe(p); }
}  // namespace progress

namespace {

namespace fs = std::filesystem;
using progress::Unpacking;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t kMiB = 1 << 20;

// Keeps every message a run sends. `ctx` lets a test act on the N-th send.
struct Recorder {
    explicit Recorder(std::shared_ptr<GuiContext> ctx = nullptr) {
        auto [tx, rx] = ProgressChannel::make();
        sender.emplace(ProgressSender{std::move(tx), std::move(ctx)});
        receiver.emplace(std::move(rx));
    }
    std::vector<Progress> drain() {
        std::vector<Progress> out;
        while (auto m = receiver->try_recv()) out.push_back(std::move(*m));
        return out;
    }
    std::optional<ProgressSender> sender;
    std::optional<ProgressChannel::Receiver> receiver;
};

std::vector<Unpacking> unpacking_messages(const std::vector<Progress>& all) {
    std::vector<Unpacking> out;
    for (const Progress& p : all)
        if (const auto* u = std::get_if<Unpacking>(&p)) out.push_back(*u);
    return out;
}

// Sets the cancel flag on the N-th message sent (1-based).
class CancelOnSend final : public GuiContext {
public:
    CancelOnSend(CancelFlag flag, int nth) : flag_(std::move(flag)), nth_(nth) {}
    void request_repaint() override {
        if (++sent_ == nth_) cancel(flag_);
    }

private:
    CancelFlag flag_;
    int nth_;
    std::atomic<int> sent_{0};
};

// Incompressible bytes, so that sizes on disk and in the archive stay apart
// from any compression luck.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = rng();
        for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
    }
    return out;
}


// Large but quick to compress: 64 KiB of noise repeated.
std::string repeated_noise(std::size_t n, unsigned seed) {
    const std::string period = noise(64 * 1024, seed);
    std::string out;
    out.reserve(n);
    while (out.size() < n) out.append(period, 0, std::min(period.size(), n - out.size()));
    return out;
}

std::string io_diag(const char* os_text) {
    return std::string("Io { error: \"") + os_text + "\", description: \"\" }";
}

// ---------------------------------------------------------------- 7z

class Unpack7zTest : public ::testing::Test {
protected:
    fs::path archive() const { return dir / "client.7z"; }
    fs::path out() const { return dir / "install"; }
    Status unpack(Recorder& rec) { return unpack_7z(archive(), out(), flag, *rec.sender); }

    TempDir dir;
    CancelFlag flag = new_cancel_flag();
};

TEST_F(Unpack7zTest, RefusedNamesAreSkippedWithAWarningAndTheRestIsWritten) {
    const std::vector<std::string> refused = {"../evil.txt", "C:/x", "/abs", "a/../../b", ""};
    std::vector<testing::SevenZipItem> items{{"first.txt", "one"}};
    for (const auto& name : refused) items.push_back({name, "hostile " + name});
    items.push_back({"sub/last.txt", "two"});
    testing::write_7z(archive(), items);

    log::Capture cap;
    Recorder rec;
    ASSERT_TRUE(unpack(rec)) << unpack(rec).error().long_form();

    EXPECT_EQ(read_file(out() / "first.txt"), "one");
    EXPECT_EQ(read_file(out() / "sub" / "last.txt"), "two");
    std::vector<std::string> expected_warnings;
    for (const auto& name : refused) expected_warnings.push_back("skipping entry outside the install dir: " + name);
    EXPECT_EQ(cap.messages("launcher::install", log::Level::Warn), expected_warnings);
    // Only what we wrote lies in the tree: nothing escaped to the parent.
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "b"));
    std::uint64_t total = 6;
    for (const auto& name : refused) total += ("hostile " + name).size();
    const auto msgs = unpacking_messages(rec.drain());
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back(), (Unpacking{total, total}));
}

TEST_F(Unpack7zTest, FoldersEmptyFilesAndNonAsciiNames) {
    testing::write_7z(archive(), {{"data", "", true},
                                  {"données/é.txt", "accent"},
                                  {"empty.bin", ""},
                                  {"deep/er/file.txt", "x"}});
    log::Capture cap;
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    EXPECT_TRUE(fs::is_directory(out() / "data"));
    EXPECT_EQ(read_file(out() / fs::path(u8"données") / fs::path(u8"é.txt")), "accent");
    EXPECT_TRUE(fs::is_regular_file(out() / "empty.bin"));
    EXPECT_EQ(fs::file_size(out() / "empty.bin"), 0u);
    EXPECT_EQ(read_file(out() / "deep" / "er" / "file.txt"), "x");
    EXPECT_EQ(cap.messages("launcher::install", log::Level::Info), std::vector<std::string>{"unpacking 7 bytes"});
}

TEST_F(Unpack7zTest, SmallArchiveSendsExactlyTwoUnpackingMessages) {
    testing::write_7z(archive(), {{"a.txt", "abc"}, {"b.txt", "defg"}});
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    const std::vector<Progress> expected{Unpacking{0, 7}, Unpacking{7, 7}};
    EXPECT_EQ(rec.drain(), expected);
}

TEST_F(Unpack7zTest, OnlyFoldersOrNothingSendsZeroOfZeroTwice) {
    for (const auto& items : {std::vector<testing::SevenZipItem>{{"a", "", true}, {"a/b", "", true}},
                              std::vector<testing::SevenZipItem>{}}) {
        SCOPED_TRACE(items.size());
        testing::write_7z(archive(), items);
        Recorder rec;
        ASSERT_TRUE(unpack(rec));
        const std::vector<Progress> expected{Unpacking{0, 0}, Unpacking{0, 0}};
        EXPECT_EQ(rec.drain(), expected);
    }
}

TEST_F(Unpack7zTest, OverwritesListedFilesAndLeavesOthersAlone) {
    write_file(out() / "listed.txt", "an older and much longer content");
    write_file(out() / "mine.cfg", "player's own");
    testing::write_7z(archive(), {{"listed.txt", "new"}});
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    EXPECT_EQ(read_file(out() / "listed.txt"), "new");
    EXPECT_EQ(read_file(out() / "mine.cfg"), "player's own");
}

TEST_F(Unpack7zTest, FileWhoseTargetIsAFolderFailsWithTheDiagnosticForm) {
    fs::create_directories(out() / "taken");
    testing::write_7z(archive(), {{"before.txt", "b"}, {"taken", "data"}, {"after.txt", "a"}});
    Recorder rec;
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(), "unpacking failed: " + io_diag("Is a directory (os error 21)"));
    EXPECT_EQ(read_file(out() / "before.txt"), "b");
    EXPECT_FALSE(fs::exists(out() / "after.txt"));
    // The first message and nothing after the failure.
    EXPECT_EQ(rec.drain(), (std::vector<Progress>{Unpacking{0, 6}}));
}

TEST_F(Unpack7zTest, WriteFailureIsAnIoErrorInTheDiagnosticForm) {
    // A symlink to /dev/full: the file opens, every write fails with ENOSPC.
    fs::create_directories(out());
    fs::create_symlink("/dev/full", out() / "full.bin");
    testing::write_7z(archive(), {{"full.bin", noise(2 * kMiB, 1)}});
    Recorder rec;
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(), "unpacking failed: " + io_diag("No space left on device (os error 28)"));
}

TEST_F(Unpack7zTest, CancelBeforeTheFirstEntryWritesNothing) {
    testing::write_7z(archive(), {{"a.txt", "abc"}, {"dir", "", true}});
    cancel(flag);
    Recorder rec;
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(), "cancelled");
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(rec.drain(), (std::vector<Progress>{Unpacking{0, 3}}));
}

TEST_F(Unpack7zTest, CancelInTheMiddleOfALargeFileKeepsWhatWasWritten) {
    const std::string big = repeated_noise(12 * kMiB, 2);
    testing::write_7z(archive(), {{"big.bin", big}, {"later.txt", "later"}});
    // Message 1 is the opening one, message 2 the first 4 MiB report.
    Recorder rec(std::make_shared<CancelOnSend>(flag, 2));
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(), "cancelled");
    const auto written = fs::file_size(out() / "big.bin");
    EXPECT_GE(written, 4 * kMiB);
    EXPECT_LT(written, big.size());
    EXPECT_EQ(read_file(out() / "big.bin"), big.substr(0, written));
    EXPECT_FALSE(fs::exists(out() / "later.txt"));
    const auto msgs = unpacking_messages(rec.drain());
    ASSERT_EQ(msgs.size(), 2u);  // no closing message after a cancel
    EXPECT_EQ(msgs[1].done, written);
}

TEST_F(Unpack7zTest, ProgressEveryFourMebibytesAcrossEntries) {
    // 3 + 3 + 3 MiB: reports when done first reaches 4 MiB and again at 8.
    testing::write_7z(archive(), {{"a", repeated_noise(3 * kMiB, 3)}, {"b", repeated_noise(3 * kMiB, 4)}, {"c", repeated_noise(3 * kMiB, 5)}});
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    const auto msgs = unpacking_messages(rec.drain());
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0], (Unpacking{0, 9 * kMiB}));
    EXPECT_GE(msgs[1].done, 4 * kMiB);
    EXPECT_LT(msgs[1].done, 5 * kMiB);
    EXPECT_GE(msgs[2].done - msgs[1].done, 4 * kMiB);
    EXPECT_EQ(msgs[3], (Unpacking{9 * kMiB, 9 * kMiB}));
}

TEST_F(Unpack7zTest, SolidArchiveBy7zzWithARefusedEntryInTheMiddleOfTheBlock) {
    // 7zz sorts by name within one solid LZMA2 block: a, b:mid (refused for
    // its colon), c. The entry after the refused one must get its own data.
    const fs::path src = dir / "src";
    const std::string a = noise(300000, 6), mid = noise(300000, 7), c = noise(300000, 8);
    write_file(src / "a.bin", a);
    write_file(src / "b:mid.bin", mid);
    write_file(src / "c.bin", c);
    write_file(src / "d" / "e.txt", "text text text");
    testing::run_7zz(archive(), src, {"a.bin", "b:mid.bin", "c.bin", "d"}, {"-m0=lzma2", "-ms=on", "-mmt=1"});

    log::Capture cap;
    Recorder rec;
    ASSERT_TRUE(unpack(rec)) << unpack(rec).error().long_form();
    EXPECT_TRUE(read_file(out() / "a.bin") == a);
    EXPECT_TRUE(read_file(out() / "c.bin") == c);
    EXPECT_EQ(read_file(out() / "d" / "e.txt"), "text text text");
    EXPECT_FALSE(fs::exists(out() / "b:mid.bin"));
    EXPECT_EQ(cap.messages("launcher::install", log::Level::Warn),
              std::vector<std::string>{"skipping entry outside the install dir: b:mid.bin"});
    const std::uint64_t total = 900000 + 14;
    EXPECT_EQ(unpacking_messages(rec.drain()).back(), (Unpacking{total, total}));
}

TEST_F(Unpack7zTest, UnreadableArchivesFailToOpenAndSendNothing) {
    testing::write_7z(archive(), {{"a.bin", noise(200000, 9)}, {"b.txt", "b"}});
    const std::string whole = read_file(archive());
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;  // libarchive's text in the diagnostic form
    };
    const std::vector<Case> cases{
        {"no file", "", nullptr},
        {"not a 7z", "this is not an archive at all", "Unrecognized archive format"},
        // Cut inside the header at the end: libarchive gives no text here.
        {"truncated", whole.substr(0, whole.size() / 2),
         "libarchive gave no reason; the archive is probably truncated or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive());
        if (c.message) write_file(archive(), c.bytes);
        Recorder rec;
        auto r = unpack(rec);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().outermost(), "cannot open " + archive().string());
        ASSERT_EQ(r.error().chain().size(), 2u);
        if (c.message) {
            EXPECT_NE(r.error().root().find(c.message), std::string::npos) << r.error().root();
        }
        EXPECT_NE(r.error().root().rfind("Archive { operation: ", 0), std::string::npos) << r.error().root();
        EXPECT_TRUE(rec.drain().empty());
    }
}

TEST_F(Unpack7zTest, DamagedDataFailsDuringTheIteration) {
    const fs::path src = dir / "src";
    const std::string a = noise(100000, 10);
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
    EXPECT_EQ(text.rfind("unpacking failed: Archive { operation: \"reading the data of 'a.bin'\"", 0), 0u) << text;
    EXPECT_NE(text.find("CRC"), std::string::npos) << text;
    // The opening message went out, no closing one.
    EXPECT_EQ(unpacking_messages(rec.drain()), (std::vector<Unpacking>{Unpacking{0, 200000}}));
}

TEST(SevenZipErrorTest, DiagnosticFormNamesTheKindAndFields) {
    EXPECT_EQ(map_7z_error(SevenZipError::io(21)).long_form(), "unpacking failed: " + io_diag("Is a directory (os error 21)"));
    EXPECT_EQ(map_7z_error(SevenZipError{SevenZipError::Kind::Archive, 0, "Damaged 7-Zip archive", "reading x"}).long_form(),
              "unpacking failed: Archive { operation: \"reading x\", errno: 0, message: \"Damaged 7-Zip archive\" }");
    // An error that is not an OS error keeps its text as the description.
    EXPECT_EQ(SevenZipError::io(Error("failed to write whole buffer")).diagnostic(),
              "Io { error: \"no os error\", description: \"failed to write whole buffer\" }");
}

}  // namespace
}  // namespace launcher
