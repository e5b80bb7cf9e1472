#include "install.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "log.hpp"
#include "support/test_data.hpp"
#include "support/http_server.hpp"
#include "support/seven_zip_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/worker_probe.hpp"
#include "support/zip_builder.hpp"

namespace launcher {
namespace progress {
// Readable messages in failed expectations; static so no other test file clashes.
[[maybe_unused]] static void PrintTo(const Unpacking& p, std::ostream* os) { *os << describe(p); }
[[maybe_unused]] static void PrintTo(const Downloading& p, std::ostream* os) { *os << describe(p); }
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
        JobChannel channel = open_job_channel(std::move(ctx));
        sender.emplace(std::move(channel.sender));
        receiver.emplace(std::move(channel.receiver));
    }
    std::vector<Progress> drain() {
        return testing::drain(*receiver);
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

// Large but quick to compress: 64 KiB of noise repeated.
std::string repeated_noise(std::size_t n, unsigned seed) {
    const std::string period = testing::random_bytes(64 * 1024, seed);
    std::string out;
    out.reserve(n);
    while (out.size() < n) out.append(period, 0, std::min(period.size(), n - out.size()));
    return out;
}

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

// ---------------------------------------------------------------- both kinds

// What an archive holds, whichever kind carries it. A folder is named
// without its trailing "/"; the zip writer adds one.
struct Item {
    std::string name;
    std::string data;
    bool folder = false;
};

struct KindCase {
    const char* name;
    ArchiveKind kind;
    // Keeps test names readable in ctest.
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

void make_archive(ArchiveKind kind, const fs::path& path, const std::vector<Item>& items) {
    if (kind == ArchiveKind::SevenZip) {
        std::vector<testing::SevenZipItem> seven;
        for (const Item& i : items) seven.push_back({i.name, i.data, i.folder});
        testing::write_7z(path, seven);
        return;
    }
    testing::zip::Archive zip;
    for (const Item& i : items)
        zip.entries.push_back(i.folder ? testing::zip::stored(i.name + "/", "") : testing::zip::deflated(i.name, i.data));
    write_file(path, zip.build());
}

class UnpackTest : public ::testing::TestWithParam<KindCase> {
protected:
    ArchiveKind kind() const { return GetParam().kind; }
    bool is_zip() const { return kind() == ArchiveKind::Zip; }
    fs::path archive() const { return dir / (is_zip() ? "client.zip" : "client.7z"); }
    fs::path out() const { return dir / "install"; }
    void make(const std::vector<Item>& items) const { make_archive(kind(), archive(), items); }
    Status unpack(Recorder& rec) {
        return is_zip() ? unpack_zip(archive(), out(), flag, *rec.sender) : unpack_7z(archive(), out(), flag, *rec.sender);
    }
    // The start line differs between the two drivers.
    std::string start_line(std::uint64_t total) const {
        return is_zip() ? fmt::format("unpacking {} bytes from {}", total, archive().string())
                        : fmt::format("unpacking {} bytes", total);
    }
    // How an I/O failure reads on each path: the zip driver's own error, or
    // the 7z driver's one message around the same text.
    std::string failure(const std::string& text) const { return is_zip() ? text : "unpacking failed: " + text; }

    TempDir dir;
    CancelFlag flag = new_cancel_flag();
};

INSTANTIATE_TEST_SUITE_P(Kinds, UnpackTest,
                         ::testing::Values(KindCase{"zip", ArchiveKind::Zip}, KindCase{"sevenzip", ArchiveKind::SevenZip}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_P(UnpackTest, RefusedNamesAreSkippedWithAWarningAndTheRestIsWritten) {
    const std::vector<std::string> refused = {"../evil.txt", "C:/x", "/abs", "a/../../b", ""};
    std::vector<Item> items{{"first.txt", "one"}};
    for (const auto& name : refused) items.push_back({name, "hostile " + name});
    items.push_back({"sub/last.txt", "two"});
    make(items);

    log::Capture cap;
    Recorder rec;
    const Status r = unpack(rec);
    ASSERT_TRUE(r) << r.error().long_form();

    EXPECT_EQ(read_file(out() / "first.txt"), "one");
    EXPECT_EQ(read_file(out() / "sub" / "last.txt"), "two");
    std::vector<std::string> expected_warnings;
    for (const auto& name : refused) expected_warnings.push_back("skipping entry outside the install dir: " + name);
    EXPECT_EQ(cap.messages("launcher::install", log::Level::Warn), expected_warnings);
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "b"));
    // Refused entries count in total, so the closing message is forced to it.
    std::uint64_t total = 6;
    for (const auto& name : refused) total += ("hostile " + name).size();
    EXPECT_EQ(cap.messages("launcher::install", log::Level::Info), std::vector<std::string>{start_line(total)});
    const auto msgs = unpacking_messages(rec.drain());
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs.back(), (Unpacking{total, total}));
}

TEST_P(UnpackTest, FoldersEmptyFilesAndNonAsciiNames) {
    make({{"data", "", true}, {"données/é.txt", "accent"}, {"empty.bin", ""}, {"deep/er/file.txt", "x"}});
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    EXPECT_TRUE(fs::is_directory(out() / "data"));
    EXPECT_EQ(read_file(out() / fs::path(u8"données") / fs::path(u8"é.txt")), "accent");
    EXPECT_TRUE(fs::is_regular_file(out() / "empty.bin"));
    EXPECT_EQ(fs::file_size(out() / "empty.bin"), 0u);
    EXPECT_EQ(read_file(out() / "deep" / "er" / "file.txt"), "x");
}

TEST_P(UnpackTest, SmallArchiveSendsExactlyTwoUnpackingMessages) {
    make({{"a.txt", "abc"}, {"b.txt", "defg"}});
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    const std::vector<Progress> expected{Unpacking{0, 7}, Unpacking{7, 7}};
    EXPECT_EQ(rec.drain(), expected);
}

TEST_P(UnpackTest, OnlyFoldersOrNothingSendsZeroOfZeroTwice) {
    for (const auto& items : {std::vector<Item>{{"a", "", true}, {"a/b", "", true}}, std::vector<Item>{}}) {
        SCOPED_TRACE(items.size());
        make(items);
        Recorder rec;
        ASSERT_TRUE(unpack(rec));
        const std::vector<Progress> expected{Unpacking{0, 0}, Unpacking{0, 0}};
        EXPECT_EQ(rec.drain(), expected);
    }
}

TEST_P(UnpackTest, OverwritesListedFilesAndLeavesOthersAlone) {
    write_file(out() / "listed.txt", "an older and much longer content");
    write_file(out() / "mine.cfg", "player's own");
    make({{"listed.txt", "new"}});
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    EXPECT_EQ(read_file(out() / "listed.txt"), "new");
    EXPECT_EQ(read_file(out() / "mine.cfg"), "player's own");
}

TEST_P(UnpackTest, FileWhoseTargetIsAFolderFails) {
    fs::create_directories(out() / "taken");
    make({{"before.txt", "b"}, {"taken", "data"}, {"after.txt", "a"}});
    Recorder rec;
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(),
              failure("cannot write " + (out() / "taken").string() + ": Is a directory (os error 21)"));
    EXPECT_EQ(read_file(out() / "before.txt"), "b");
    EXPECT_FALSE(fs::exists(out() / "after.txt"));
    // The opening message and nothing after the failure.
    EXPECT_EQ(rec.drain(), (std::vector<Progress>{Unpacking{0, 6}}));
}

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

TEST_P(UnpackTest, AnEntryNamingTheArchiveItselfIsSkipped) {
    // The archive lies in the install folder's cache while it is unpacked;
    // an entry that reaches it by any name must not overwrite it.
    const fs::path cache = out() / ".launcher-cache";
    const fs::path archive = cache / (is_zip() ? "client.zip" : "client.7z");
    const std::string self = std::string(".launcher-cache/") + archive.filename().string();
    fs::create_directories(cache);
    fs::create_directory_symlink(cache, out() / "alias");
    const std::vector<std::string> names{self, ".launcher-cache\\" + archive.filename().string(),
                                         "./" + self, "alias/" + archive.filename().string()};
    std::vector<Item> items{{"before.txt", "b"}};
    for (const auto& name : names) items.push_back({name, "overwritten " + name});
    items.push_back({"after.txt", "a"});
    make_archive(kind(), archive, items);
    const std::string bytes = read_file(archive);

    log::Capture cap;
    Recorder rec;
    const Status r = is_zip() ? unpack_zip(archive, out(), flag, *rec.sender) : unpack_7z(archive, out(), flag, *rec.sender);
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_TRUE(read_file(archive) == bytes);
    EXPECT_EQ(read_file(out() / "before.txt"), "b");
    EXPECT_EQ(read_file(out() / "after.txt"), "a");
    std::vector<std::string> warnings;
    for (const auto& name : names) warnings.push_back("skipping entry outside the install dir: " + name);
    EXPECT_EQ(cap.messages("launcher::install", log::Level::Warn), warnings);
}

TEST_P(UnpackTest, LinksAtAnEntrysNameAreReplacedAndLinksToFoldersFollowed) {
    // Outside the install folder: a file that a link must not let us change,
    // and a folder the player moved to another disk on purpose.
    write_file(dir / "outside/secret.txt", "the player's own");
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(out());
    fs::create_symlink(dir / "outside/secret.txt", out() / "link.txt");
    fs::create_symlink(dir / "nowhere", out() / "dangling.txt");
    fs::create_directory_symlink(dir / "elsewhere", out() / "moved");
    make({{"link.txt", "from the archive"}, {"dangling.txt", "also"}, {"moved/data.bin", "into the moved folder"}});

    Recorder rec;
    const Status r = unpack(rec);
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_EQ(read_file(dir / "outside/secret.txt"), "the player's own");
    EXPECT_FALSE(fs::is_symlink(out() / "link.txt"));
    EXPECT_EQ(read_file(out() / "link.txt"), "from the archive");
    EXPECT_FALSE(fs::is_symlink(out() / "dangling.txt"));
    EXPECT_EQ(read_file(out() / "dangling.txt"), "also");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(out() / "moved"));
    EXPECT_EQ(read_file(dir / "elsewhere/data.bin"), "into the moved folder");
}

TEST_P(UnpackTest, AFileEntryWhereALinkToAFolderStandsFailsAsOverAFolder) {
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(out());
    fs::create_directory_symlink(dir / "elsewhere", out() / "moved");
    make({{"moved", "a file in the folder's place"}});
    Recorder rec;
    const Status r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(),
              failure("cannot write " + (out() / "moved").string() + ": Is a directory (os error 21)"));
    EXPECT_TRUE(fs::is_symlink(out() / "moved"));
}

TEST_P(UnpackTest, CancelBeforeTheFirstEntryWritesNothing) {
    make({{"dir", "", true}, {"a.txt", "abc"}});
    cancel(flag);
    Recorder rec;
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(), "cancelled");
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(rec.drain(), (std::vector<Progress>{Unpacking{0, 3}}));
}

TEST_P(UnpackTest, CancelInTheMiddleOfALargeFileKeepsWhatWasWritten) {
    const std::string big = repeated_noise(12 * kMiB, 2);
    make({{"big.bin", big}, {"later.txt", "later"}});
    // Message 1 is the opening one, message 2 the first 4 MiB report.
    Recorder rec(std::make_shared<testing::CancelAtMessage>(flag, 2));
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(), "cancelled");
    const auto written = fs::file_size(out() / "big.bin");
    EXPECT_GE(written, 4 * kMiB);
    EXPECT_LT(written, big.size());
    EXPECT_TRUE(read_file(out() / "big.bin") == big.substr(0, written));
    EXPECT_FALSE(fs::exists(out() / "later.txt"));
    const auto msgs = unpacking_messages(rec.drain());
    ASSERT_EQ(msgs.size(), 2u);  // no closing message after a cancel
    EXPECT_EQ(msgs[1].done, written);
}

TEST_P(UnpackTest, ProgressEveryFourMebibytesAcrossEntries) {
    // 3 + 3 + 3 MiB: a report when done first reaches 4 MiB and again 4 MiB later.
    make({{"a", repeated_noise(3 * kMiB, 3)}, {"b", repeated_noise(3 * kMiB, 4)}, {"c", repeated_noise(3 * kMiB, 5)}});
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

// ---------------------------------------------------------------- zip only

class UnpackZipTest : public ::testing::Test {
protected:
    fs::path archive() const { return dir / "client.zip"; }
    fs::path out() const { return dir / "install"; }
    Status unpack(Recorder& rec) { return unpack_zip(archive(), out(), flag, *rec.sender); }

    TempDir dir;
    CancelFlag flag = new_cancel_flag();
};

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

TEST_F(UnpackZipTest, FolderRulesFollowTheName) {
    namespace zip = testing::zip;
    zip::Archive a;
    // A folder entry's data is never read, nor counted; a folder attribute
    // without a trailing separator is an ordinary (empty) file.
    a.entries.push_back(zip::stored("data/", "ignored"));
    a.entries.push_back(zip::stored("win\\", ""));
    auto attr = zip::stored("plain", "");
    attr.central = [](zip::CentralHeader& h) { h.external_attributes = 0x10; };
    a.entries.push_back(attr);
    write_file(archive(), a.build());
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    EXPECT_TRUE(fs::is_directory(out() / "data"));
    EXPECT_TRUE(fs::is_empty(out() / "data"));
    EXPECT_TRUE(fs::is_directory(out() / "win"));
    EXPECT_TRUE(fs::is_regular_file(out() / "plain"));
    EXPECT_EQ(rec.drain(), (std::vector<Progress>{Unpacking{0, 0}, Unpacking{0, 0}}));
}

TEST_F(UnpackZipTest, EntryFailuresKeepWhatCameBefore) {
    namespace zip = testing::zip;
    struct Case {
        const char* what;
        zip::Entry bad;
        std::string error;
    };
    auto method12 = zip::stored("victim.txt", "BZh9...");
    method12.method = 12;
    auto corrupt = zip::stored("victim.txt", std::string("\xff\xff\xff\xff", 4));
    corrupt.method = 8;
    corrupt.uncompressed_size = 100;
    const std::vector<Case> cases{
        {"method 12", method12,
         "entry 'victim.txt' uses unsupported zip compression method 12"},
        {"corrupt deflate", corrupt, "unpacking 'victim.txt' failed: corrupt deflate stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(out() / "victim.txt", "the old file");
        zip::Archive a;
        a.entries = {zip::deflated("before.txt", "written"), c.bad, zip::deflated("after.txt", "never")};
        write_file(archive(), a.build());
        Recorder rec;
        auto r = unpack(rec);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().long_form(), c.error);
        EXPECT_EQ(read_file(out() / "before.txt"), "written");
        EXPECT_FALSE(fs::exists(out() / "after.txt"));
        if (std::string_view(c.what) == "method 12") {
            // The reader is refused before the target is opened.
            EXPECT_EQ(read_file(out() / "victim.txt"), "the old file");
        }
        EXPECT_EQ(unpacking_messages(rec.drain()).size(), 1u);
        fs::remove_all(out());
    }
}

TEST_F(UnpackZipTest, UnreadableIndexSendsNothing) {
    write_file(archive(), std::string(21, 'x'));
    Recorder rec;
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(),
              archive().string() + " is not a readable zip archive: the file is 21 bytes; too short to be a zip archive");
    EXPECT_TRUE(rec.drain().empty());
}

// ---------------------------------------------------------------- 7z only

class Unpack7zTest : public ::testing::Test {
protected:
    fs::path archive() const { return dir / "client.7z"; }
    fs::path out() const { return dir / "install"; }
    Status unpack(Recorder& rec) { return unpack_7z(archive(), out(), flag, *rec.sender); }

    TempDir dir;
    CancelFlag flag = new_cancel_flag();
};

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

TEST_F(Unpack7zTest, UnreadableArchivesFailToOpenAndSendNothing) {
    testing::write_7z(archive(), {{"a.bin", testing::random_bytes(200000, 9)}, {"b.txt", "b"}});
    const std::string whole = read_file(archive());
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;  // what the reader's error says
    };
    const std::vector<Case> cases{
        {"no file", "", "No such file or directory (os error 2)"},
        {"not a 7z", "this is not an archive at all", "Unrecognized archive format"},
        // Cut inside the header at the end: libarchive gives no text here.
        {"truncated", whole.substr(0, whole.size() / 2),
         "libarchive gave no reason; the archive is probably truncated or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive());
        if (!c.bytes.empty()) write_file(archive(), c.bytes);
        Recorder rec;
        auto r = unpack(rec);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().outermost(), "cannot open " + archive().string());
        // Below it: what the reader was doing, then libarchive's reason.
        ASSERT_GE(r.error().chain().size(), 3u);
        EXPECT_TRUE(r.error().chain()[r.error().chain().size() - 2].starts_with("opening the archive") ||
                    r.error().chain()[r.error().chain().size() - 2].starts_with("reading the headers"))
            << r.error().long_form();
        EXPECT_NE(r.error().long_form().find(c.message), std::string::npos) << r.error().long_form();
        EXPECT_TRUE(rec.drain().empty());
    }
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

// ---------------------------------------------------------------- archive kind

TEST(InstallUrlTest, ArchiveKindFromTheLastSegmentsExtension) {
    struct Case {
        const char* url;
        const char* file;  // nullptr: refused
    };
    const Case cases[] = {
        {"https://h.example/c/client.zip", "client.zip"},
        {"https://h.example/c/Client.ZIP", "client.zip"},
        {"https://h.example/c/full.7z?v=2", "client.7z"},
        {"https://h.example/c/client.zip#part", "client.zip"},
        {"https://h.example/c/client.tar.zip", "client.zip"},
        {"https://h.example/c/FULL.7Z", "client.7z"},
        {"client.7z", "client.7z"},
        {"https://h.example/c/download?file=client.zip", nullptr},
        {"https://h.example/c/client", nullptr},
        {"https://h.example/c/", nullptr},
        {"https://h.example/c/client.rar", nullptr},
        {"https://h.example/c/client.zip.part", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = archive_kind_for_url(c.url);
        if (c.file == nullptr) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().long_form(),
                      std::string("the published client at ") + c.url +
                          " is not a .zip or .7z archive; ask the server operator to publish one of those");
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->file_name, c.file);
            EXPECT_EQ(r->kind, std::string_view(c.file).ends_with(".7z") ? ArchiveKind::SevenZip : ArchiveKind::Zip);
        }
    }
}

// ---------------------------------------------------------------- install worker

using progress::Connecting;
using progress::Done;
using progress::Downloading;
using progress::Failed;
using testing::HttpServer;
using namespace std::chrono_literals;

struct WorkerRun {
    std::vector<Progress> messages;
    std::vector<log::Event> log;
    std::vector<std::string> infos() const { return of(log::Level::Info); }
    std::vector<std::string> errors() const { return of(log::Level::Error); }
    std::vector<Downloading> downloads() const {
        std::vector<Downloading> out;
        for (const Progress& p : messages)
            if (const auto* d = std::get_if<Downloading>(&p)) out.push_back(*d);
        return out;
    }
    std::vector<std::string> of(log::Level level) const {
        std::vector<std::string> out;
        for (const auto& e : log)
            if (e.target == "launcher::install" && e.level == level) out.push_back(e.message);
        return out;
    }
};

class InstallWorkerTest : public ::testing::Test {
public:  // the table of failure cases reaches in through lambdas
    fs::path install() const { return dir / "game"; }
    fs::path cache() const { return install() / ".launcher-cache"; }

    // Runs the worker on its own thread, as the window does, and checks the
    // shape every run has: Connecting first, one Done or Failed last.
    WorkerRun run(const std::string& url, std::shared_ptr<GuiContext> ctx = nullptr,
                  std::chrono::milliseconds timeout = 5000ms) {
        log::Capture cap;
        auto entry = [timeout](ProgressSender s, WorkerJob j) { run_install_worker(std::move(s), std::move(j), timeout); };
        WorkerRun out{testing::run_worker(entry, WorkerJob{url, install(), flag}, std::move(ctx)), cap.events()};
        EXPECT_FALSE(out.messages.empty());
        if (out.messages.empty()) return out;
        EXPECT_EQ(out.messages.front(), Progress(Connecting{}));
        std::size_t finals = 0;
        for (const Progress& p : out.messages) finals += std::holds_alternative<Done>(p) || std::holds_alternative<Failed>(p);
        EXPECT_EQ(finals, 1u);
        const Progress& last = out.messages.back();
        EXPECT_TRUE(std::holds_alternative<Done>(last) || std::holds_alternative<Failed>(last)) << describe(last);
        return out;
    }

    static std::string failure(const WorkerRun& r) {
        const auto* f = std::get_if<Failed>(&r.messages.back());
        return f ? f->text : "(no Failed: " + describe(r.messages.back()) + ")";
    }

    TempDir dir;
    CancelFlag flag = new_cancel_flag();
    HttpServer server;
};

TEST_F(InstallWorkerTest, FullInstallOfARealArchive) {
    struct Case {
        ArchiveKind kind;
        const char* path;  // on the server; the kind comes from its extension
        const char* start_line;
    };
    const Case cases[] = {
        {ArchiveKind::SevenZip, "/client/full.7z?v=2", "unpacking {} bytes"},
        {ArchiveKind::Zip, "/client/Client.ZIP", "unpacking {} bytes from {}"},
    };
    const std::string big = repeated_noise(5 * kMiB, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove_all(install());
        server.clear_requests();
        const fs::path made = dir / "made";
        make_archive(c.kind, made, {{"system", "", true}, {"system/l2.exe", "MZ game"}, {"data/big.bin", big}});
        const std::string bytes = read_file(made);
        const std::string route(std::string_view(c.path).substr(0, std::string_view(c.path).find('?')));
        server.serve(route, bytes);
        const std::string url = server.url(c.path);

        const WorkerRun r = run(url);
        ASSERT_EQ(r.messages.back(), Progress(Done{})) << failure(r);
        EXPECT_EQ(read_file(install() / "system" / "l2.exe"), "MZ game");
        EXPECT_TRUE(read_file(install() / "data" / "big.bin") == big);
        EXPECT_FALSE(fs::exists(cache()));
        const std::uint64_t total = big.size() + 7;
        const fs::path archive = cache() / (c.kind == ArchiveKind::Zip ? "client.zip" : "client.7z");
        EXPECT_EQ(r.infos(), (std::vector<std::string>{
                                 fmt::format("downloading {} ({} bytes)", url, bytes.size()),
                                 fmt::format(fmt::runtime(c.start_line), total, archive.string()),
                                 "install complete",
                             }));
        EXPECT_EQ(r.downloads().back(), (Downloading{bytes.size(), bytes.size()}));
        EXPECT_EQ(std::get<Unpacking>(r.messages[r.messages.size() - 2]), (Unpacking{total, total}));
        // One GET, from the first byte.
        const auto reqs = server.requests(route);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_FALSE(reqs[0].range);
    }
}

TEST_F(InstallWorkerTest, CacheFolderStaysWhenSomethingElseLivesInIt) {
    write_file(cache() / "keep.me", "x");
    testing::write_7z(dir / "made.7z", {{"a.txt", "a"}});
    server.serve("/c.7z", read_file(dir / "made.7z"));
    const WorkerRun r = run(server.url("/c.7z"));
    ASSERT_EQ(r.messages.back(), Progress(Done{})) << failure(r);
    EXPECT_FALSE(fs::exists(cache() / "client.7z"));
    EXPECT_EQ(read_file(cache() / "keep.me"), "x");
}

TEST_F(InstallWorkerTest, AnOldArchiveIsOverwrittenFromTheStart) {
    // Longer than the new one: a resume or a missing truncation would show.
    write_file(cache() / "client.7z", std::string(3 * kMiB, 'Z'));
    testing::write_7z(dir / "made.7z", {{"a.txt", "fresh"}});
    server.serve("/c.7z", read_file(dir / "made.7z"));
    const WorkerRun r = run(server.url("/c.7z"));
    ASSERT_EQ(r.messages.back(), Progress(Done{})) << failure(r);
    EXPECT_EQ(read_file(install() / "a.txt"), "fresh");
    ASSERT_EQ(server.requests("/c.7z").size(), 1u);
    EXPECT_FALSE(server.requests("/c.7z")[0].range);
}

TEST_F(InstallWorkerTest, NoContentLengthIsSizeUnknownAndAccepted) {
    testing::write_7z(dir / "made.7z", {{"a.bin", repeated_noise(5 * kMiB, 12)}});
    const std::string bytes = read_file(dir / "made.7z");
    HttpServer::Route route;
    route.body = std::make_shared<const std::string>(bytes);
    route.mode = HttpServer::Mode::Chunked;
    server.serve("/c.7z", route);
    const std::string url = server.url("/c.7z");
    const WorkerRun r = run(url);
    ASSERT_EQ(r.messages.back(), Progress(Done{})) << failure(r);
    EXPECT_EQ(r.infos().front(), fmt::format("downloading {} (size unknown)", url));
    const auto downloads = r.downloads();
    ASSERT_FALSE(downloads.empty());
    for (const auto& d : downloads) EXPECT_FALSE(d.total);
    EXPECT_EQ(downloads.back().done, bytes.size());
}

TEST_F(InstallWorkerTest, FourMebibyteArchiveReportsOnceInTheLoopAndOnceAfter) {
    server.serve("/c.7z", std::string(4 * kMiB, 'x'));  // not a 7z: unpacking fails afterwards
    const WorkerRun r = run(server.url("/c.7z"));
    EXPECT_EQ(r.downloads(), (std::vector<Downloading>{{4 * kMiB, 4 * kMiB}, {4 * kMiB, 4 * kMiB}}));
    // The unpacking error comes through unchanged, and no Unpacking was sent.
    EXPECT_EQ(failure(r).rfind("cannot open " + (cache() / "client.7z").string() + ": ", 0), 0u) << failure(r);
    EXPECT_TRUE(unpacking_messages(r.messages).empty());
    EXPECT_EQ(fs::file_size(cache() / "client.7z"), 4 * kMiB);
    ASSERT_EQ(r.errors().size(), 1u);
    EXPECT_EQ(r.errors()[0], "install failed: " + failure(r));
}

// libcurl itself fails a body that ends before its Content-Length (that is
// the dropped connection below), so a body that ends quietly short of its
// announced length comes from a fake body here.
TEST(InstallDownloadTest, BodyEndingBeforeItsLengthIsAnIncompleteDownload) {
    TempDir dir;
    const fs::path archive = dir / "client.zip";
    write_file(archive, std::string(9000, 'o'));  // an older, longer archive
    struct Case {
        std::optional<std::uint64_t> expected;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {5000, "download incomplete: got 3000 of 5000 bytes"},
        {2000, "download incomplete: got 3000 of 2000 bytes"},
        {3000, nullptr},
        {std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected ? *c.expected : 0);
        int reads = 0;
        const PumpSource body = [&](std::span<std::byte> b) -> Result<std::size_t> {
            if (reads++ == 3) return 0;
            std::fill_n(b.begin(), 1000, std::byte{'q'});
            return 1000;
        };
        Recorder rec;
        auto r = download_to(body, c.expected, archive, new_cancel_flag(), *rec.sender);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().long_form(), c.error);
        } else {
            EXPECT_TRUE(r);
        }
        EXPECT_EQ(read_file(archive), std::string(3000, 'q'));  // truncated, then what arrived
        EXPECT_EQ(rec.drain(), (std::vector<Progress>{Downloading{3000, c.expected}}));
    }
}

TEST_F(InstallWorkerTest, ConnectionDroppedMidDownload) {
    // A body closed before its announced length, and one that stalls past
    // the read limit: both are read errors of the client.
    for (const auto mode : {HttpServer::Mode::ShortBody, HttpServer::Mode::StallMidBody}) {
        SCOPED_TRACE(static_cast<int>(mode));
        HttpServer::Route route;
        route.body = std::make_shared<const std::string>(std::string(2 * kMiB, 'd'));
        route.mode = mode;
        route.cut = 300000;
        server.serve("/c.zip", route);
        const WorkerRun r = run(server.url("/c.zip"), nullptr, 500ms);
        server.release_stalls();
        EXPECT_EQ(failure(r).rfind("connection dropped mid-download: ", 0), 0u) << failure(r);
        EXPECT_GT(failure(r).size(), std::string("connection dropped mid-download: ").size());
        // What arrived stays in the cache.
        EXPECT_EQ(read_file(cache() / "client.zip"), std::string(300000, 'd'));
    }
}

TEST_F(InstallWorkerTest, DownloadOntoAFullDiskNamesTheArchive) {
    // /dev/full takes the open and refuses every write with ENOSPC. A small
    // body fails when the writer's buffer is written out, a large one at once.
    for (const std::size_t size : {std::size_t{100}, std::size_t{3 * kMiB}}) {
        SCOPED_TRACE(size);
        fs::remove_all(install());
        fs::create_directories(cache());
        fs::create_symlink("/dev/full", cache() / "client.zip");
        server.serve("/c.zip", std::string(size, 'z'));
        const WorkerRun r = run(server.url("/c.zip"));
        EXPECT_EQ(failure(r), "cannot write " + (cache() / "client.zip").string() + ": No space left on device (os error 28)");
        EXPECT_TRUE(unpacking_messages(r.messages).empty());
    }
}

TEST_F(InstallWorkerTest, CancelDuringTheDownloadStopsBeforeTheNextRead) {
    server.serve("/c.7z", std::string(12 * kMiB, 'c'));
    // Message 1 is Connecting, message 2 the 4 MiB report.
    const WorkerRun r = run(server.url("/c.7z"), std::make_shared<testing::CancelAtMessage>(flag, 2));
    EXPECT_EQ(failure(r), "Cancelled");
    EXPECT_EQ(r.infos().back(), "install cancelled: cancelled");
    EXPECT_TRUE(r.errors().empty());
    // Reads return what the network delivered, so the report comes at the
    // first read that reaches 4 MiB; nothing is read after it.
    const auto downloads = r.downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_GE(downloads[0].done, 4 * kMiB);
    EXPECT_LT(downloads[0].done, 5 * kMiB);
    EXPECT_EQ(downloads[0].total, 12 * kMiB);
    EXPECT_EQ(fs::file_size(cache() / "client.7z"), downloads[0].done);
}

TEST_F(InstallWorkerTest, CancelEndsAStalledWaitLongBeforeTheTimeOut) {
    const struct {
        const char* name;
        HttpServer::Mode mode;
        // After "install cancelled: "; {} is the URL. Once the body has
        // begun the client may still be taking in the headers, so either of
        // two steps may be the one cancelled.
        std::vector<std::string> logged;
    } cases[] = {
        {"before the headers", HttpServer::Mode::StallBeforeHeaders, {"requesting {}"}},
        {"in the body", HttpServer::Mode::StallMidBody, {"cancelled", "requesting {}"}},
    };
    std::size_t stalls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flag = new_cancel_flag();
        server.serve("/c.zip", testing::faulty_route(std::string(2 * kMiB, 's'), c.mode, 300000));
        std::thread canceller([&] {
            server.wait_for_stalls(++stalls);
            std::this_thread::sleep_for(100ms);
            cancel(flag);
        });
        const auto start = std::chrono::steady_clock::now();
        // The real time-out: only the cancel can end the wait soon.
        const WorkerRun r = run(server.url("/c.zip"), nullptr, kHttpTimeout);
        const auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        server.release_stalls();
        EXPECT_EQ(failure(r), "Cancelled");
        EXPECT_LT(took, 10s);
        std::vector<std::string> lines;
        for (const std::string& l : c.logged)
            lines.push_back("install cancelled: " + fmt::format(fmt::runtime(l), server.url("/c.zip")));
        ASSERT_FALSE(r.infos().empty());
        EXPECT_THAT(lines, ::testing::Contains(r.infos().back()));
        EXPECT_TRUE(r.errors().empty());
    }
}

TEST_F(InstallWorkerTest, CancelAfterTheDownloadUnpacksNothing) {
    testing::write_7z(dir / "made.7z", {{"a.txt", "a"}});
    server.serve("/c.7z", read_file(dir / "made.7z"));
    // Message 2 is the closing Downloading, after the last read.
    const WorkerRun r = run(server.url("/c.7z"), std::make_shared<testing::CancelAtMessage>(flag, 2));
    EXPECT_EQ(failure(r), "Cancelled");
    EXPECT_EQ(r.infos().back(), "install cancelled: cancelled");
    EXPECT_FALSE(fs::exists(install() / "a.txt"));
    EXPECT_TRUE(unpacking_messages(r.messages).empty());
    EXPECT_TRUE(fs::exists(cache() / "client.7z"));
}

TEST_F(InstallWorkerTest, CancelDuringUnpackingReportsTheOutermostMessage) {
    testing::write_7z(dir / "made.7z", {{"a.txt", "a"}, {"b.txt", "b"}});
    server.serve("/c.7z", read_file(dir / "made.7z"));
    // Connecting, closing Downloading, first Unpacking: cancel there.
    const WorkerRun r = run(server.url("/c.7z"), std::make_shared<testing::CancelAtMessage>(flag, 3));
    EXPECT_EQ(failure(r), "Cancelled");
    EXPECT_EQ(r.infos().back(), "install cancelled: cancelled");
    EXPECT_FALSE(fs::exists(install() / "a.txt"));
}

TEST_F(InstallWorkerTest, CancelledFailureLogsOnlyTheOutermostMessage) {
    // A failure with a cause while the flag is set: the log keeps the outer
    // message alone, the window gets "Cancelled".
    write_file(install(), "a file where the install folder should be");
    const WorkerRun r = run(server.url("/c.zip"), std::make_shared<testing::CancelAtMessage>(flag, 1));
    EXPECT_EQ(failure(r), "Cancelled");
    EXPECT_EQ(r.infos().back(), "install cancelled: cannot create " + install().string());
}

TEST_F(InstallWorkerTest, FailuresBeforeAndAroundTheDownload) {
    struct Case {
        const char* what;
        std::function<void(InstallWorkerTest&)> prepare;
        std::function<std::string(InstallWorkerTest&)> url;
        std::function<std::string(InstallWorkerTest&)> expected;
    };
    const std::vector<Case> cases{
        {"wrong extension still creates the install folder", [](auto&) {},
         [](auto& t) { return t.server.url("/client.rar?x=1#y"); },
         [](auto& t) {
             return "the published client at " + t.server.url("/client.rar?x=1#y") +
                    " is not a .zip or .7z archive; ask the server operator to publish one of those";
         }},
        {"install folder under a file", [](auto& t) { write_file(t.dir / "game", "a file"); },
         [](auto& t) { return t.server.url("/c.zip"); },
         [](auto& t) { return "cannot create " + t.install().string() + ": Not a directory (os error 20)"; }},
        {"cache folder is a file", [](auto& t) { write_file(t.cache(), "a file"); },
         [](auto& t) { return t.server.url("/c.zip"); },
         [](auto& t) { return "cannot create " + t.cache().string() + ": Not a directory (os error 20)"; }},
        {"archive path is a folder", [](auto& t) { fs::create_directories(t.cache() / "client.zip"); },
         [](auto& t) { return t.server.url("/c.zip"); },
         [](auto& t) { return "cannot write " + (t.cache() / "client.zip").string() + ": Is a directory (os error 21)"; }},
        {"404", [](auto&) {}, [](auto& t) { return t.server.url("/missing.zip"); },
         [](auto& t) { return "bad status from " + t.server.url("/missing.zip") + ": "; }},
        {"unparsable URL", [](auto&) {}, [](auto&) { return std::string("http://[::1/c.zip"); },
         [](auto&) { return std::string("requesting http://[::1/c.zip: "); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "game");
        server.clear_requests();
        server.serve("/c.zip", "not reached");
        c.prepare(*this);
        const std::string url = c.url(*this);
        const WorkerRun r = run(url);
        const std::string expected = c.expected(*this);
        if (expected.ends_with(": ")) {
            EXPECT_EQ(failure(r).rfind(expected, 0), 0u) << failure(r);
            EXPECT_GT(failure(r).size(), expected.size());
        } else {
            EXPECT_EQ(failure(r), expected);
        }
        EXPECT_EQ(r.errors(), std::vector<std::string>{"install failed: " + failure(r)});
        if (std::string_view(c.what).starts_with("wrong extension")) {
            EXPECT_TRUE(fs::is_directory(install()));
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

}  // namespace
}  // namespace launcher
