#include "patch.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>

#include "log.hpp"
#include "support/test_data.hpp"
#include "support/http_server.hpp"
#include "support/manifest_builder.hpp"
#include "support/posix_only.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/worker_probe.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::read_file;
using testing::snapshot;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

constexpr std::string_view kLog = "launcher::patch";
constexpr std::uint64_t MiB = 1024 * 1024;

using Entry = testing::ManifestEntry;
using testing::digest;
using testing::entry_for;
using testing::manifest_json;

struct Outcome {
    std::vector<Progress> messages;
    [[nodiscard]] const Progress& last() const { return messages.back(); }
    [[nodiscard]] std::vector<progress::Updating> updating() const {
        std::vector<progress::Updating> out;
        for (const auto& m : messages)
            if (auto* u = std::get_if<progress::Updating>(&m)) out.push_back(*u);
        return out;
    }
    [[nodiscard]] std::string text() const {
        std::string s;
        for (const auto& m : messages) s += describe(m) + "\n";
        return s;
    }
};

// A client folder, a download host on 127.0.0.1 publishing a manifest at
// /client/manifest.json, and the pass run on its own worker thread.
class PatchWorkerTest : public ::testing::Test {
protected:
    testing::TempDir tmp;
    fs::path root = tmp / "client";
    HttpServer server;
    log::Capture cap;
    std::vector<Entry> entries;
    std::optional<std::string> version;
    std::optional<std::string> base_url;
    CancelFlag flag = new_cancel_flag();
    std::shared_ptr<GuiContext> ctx;

    void SetUp() override { fs::create_directories(root); }

    std::string manifest_url() const { return server.url("/client/manifest.json"); }
    fs::path staging() const { return root / ".launcher-patch"; }
    fs::path part_of(const std::string& content) const { return staging() / (digest(content) + ".part"); }

    // Lists the file in the manifest and serves it next to the manifest.
    void publish(const std::string& path, const std::string& content, HttpServer::Mode mode = HttpServer::Mode::Normal) {
        entries.push_back(entry_for(path, content));
        HttpServer::Route r;
        r.body = std::make_shared<const std::string>(content);
        r.mode = mode;
        server.serve("/client/" + path, r);
    }

    void serve_manifest() { server.serve("/client/manifest.json", manifest_json(entries, version, base_url)); }

    Outcome run(std::chrono::milliseconds timeout = 5s) {
        serve_manifest();
        Outcome out;
        out.messages = run_worker(timeout);
        return out;
    }

    // The worker against whatever the server publishes now.
    std::vector<Progress> run_worker(std::chrono::milliseconds timeout) {
        auto entry = [timeout](ProgressSender s, WorkerJob j) { run_patch_worker(std::move(s), std::move(j), timeout); };
        return testing::run_worker(entry, WorkerJob{manifest_url(), root, flag}, ctx);
    }

    std::vector<std::string> infos() const { return cap.messages(kLog, log::Level::Info); }
    std::vector<std::string> warns() const { return cap.messages(kLog, log::Level::Warn); }
    std::vector<std::string> errors() const { return cap.messages(kLog, log::Level::Error); }

    std::vector<Progress> checking(std::uint64_t n) const {
        std::vector<Progress> out;
        for (std::uint64_t k = 0; k <= n; ++k) out.push_back(progress::Checking{k, n});
        return out;
    }
};

std::vector<Progress> concat(std::vector<Progress> a, const std::vector<Progress>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Progress> seq(std::initializer_list<Progress> l) { return std::vector<Progress>(l); }

// --- the whole pass -------------------------------------------------------

// ctest-label threaded: PatchWorkerTest
TEST_F(PatchWorkerTest, EmptyManifest) {
    auto out = run();
    EXPECT_EQ(out.messages, seq({progress::Connecting{}, progress::Checking{0, 0}, progress::Done{}})) << out.text();
    EXPECT_THAT(infos(), ElementsAre("manifest " + manifest_url() + ": version None, 0 files",
                                     "client matches the manifest; 0 downloads",
                                     "patch complete: 0 files checked, 0 downloaded, 0 bytes"));
    EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(PatchWorkerTest, EverythingUpToDate) {
    version = "1.0 \"beta\"";
    const std::string a = testing::random_bytes(1000, 1), b = testing::random_bytes(2 * MiB + 3, 2), c;
    publish("system/l2.exe", a);
    publish("data/b.dat", b);
    publish("empty.txt", c);
    write_file(root / "system/l2.exe", a);
    write_file(root / "data/b.dat", b);
    write_file(root / "empty.txt", c);
    write_file(root / "unlisted.ini", "mine");
    auto before = snapshot(root);

    auto out = run();
    EXPECT_EQ(out.messages, concat(concat(seq({progress::Connecting{}}), checking(3)), seq({progress::Done{}})))
        << out.text();
    EXPECT_THAT(infos(), ElementsAre("manifest " + manifest_url() + ": version Some(\"1.0 \\\"beta\\\"\"), 3 files",
                                     "client matches the manifest; 0 downloads",
                                     "patch complete: 3 files checked, 0 downloaded, 0 bytes"));
    EXPECT_THAT(warns(), IsEmpty());
    EXPECT_EQ(snapshot(root), before);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(server.requests().size(), 1u);  // the manifest only
}

TEST_F(PatchWorkerTest, EverythingUpToDateLeavesAnExistingStagingFolderAlone) {
    const std::string a = testing::random_bytes(100);
    publish("a", a);
    write_file(root / "a", a);
    fs::create_directories(staging());
    auto out = run();
    EXPECT_EQ(out.last(), Progress(progress::Done{}));
    EXPECT_TRUE(fs::is_directory(staging()));
}

struct StaleCase {
    const char* name;
    std::function<void(const fs::path& target, const std::string& content)> prepare;
};

TEST_F(PatchWorkerTest, StaleFilesAreDownloaded) {
    const StaleCase cases[] = {
        {"absent", [](const fs::path&, const std::string&) {}},
        {"wrong size", [](const fs::path& t, const std::string& c) { write_file(t, c.substr(0, c.size() - 1)); }},
        {"one byte changed",
         [](const fs::path& t, const std::string& c) {
             std::string d = c;
             d[d.size() / 2] ^= 0x01;
             write_file(t, d);
         }},
        {"empty instead of content", [](const fs::path& t, const std::string&) { write_file(t, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        server.clear_requests();
        cap.clear();
        const std::string content = testing::random_bytes(5000, 7);
        publish("sub/dir/file.bin", content);
        fs::remove_all(root);
        fs::create_directories(root);
        c.prepare(root / "sub/dir/file.bin", content);

        auto out = run();
        EXPECT_EQ(out.messages,
                  concat(concat(seq({progress::Connecting{}}), checking(1)),
                         seq({progress::Updating{"sub/dir/file.bin", 5000, 5000}, progress::Done{}})))
            << out.text();
        EXPECT_TRUE(read_file(root / "sub/dir/file.bin") == content);
        auto reqs = server.requests("/client/sub/dir/file.bin");
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].range, std::nullopt);
        EXPECT_EQ(reqs[0].user_agents, std::vector<std::string>{"velmora-launcher/0.1.0"});
        EXPECT_THAT(infos(),
                    ElementsAre("manifest " + manifest_url() + ": version None, 1 files",
                                "downloading sub/dir/file.bin (5000 bytes) from " +
                                    server.url("/client/sub/dir/file.bin"),
                                "patch complete: 1 files checked, 1 downloaded, 5000 bytes"));
        EXPECT_FALSE(fs::exists(staging())) << "an emptied staging folder is removed";
    }
}

TEST_F(PatchWorkerTest, WrongSizeIsNotRead) {
    POSIX_ONLY("links a file to /proc/self/mem, whose reads fail");
    // The target is a link to a file whose every read fails; with the wrong
    // length it must be judged stale without being opened (no WARN).
    const std::string content = testing::random_bytes(10);
    publish("game.dat", content);
    fs::create_symlink("/proc/self/mem", root / "game.dat");
    auto out = run();
    EXPECT_EQ(out.last(), Progress(progress::Done{})) << out.text();
    EXPECT_THAT(warns(), IsEmpty());
    EXPECT_FALSE(fs::is_symlink(root / "game.dat"));
    EXPECT_TRUE(read_file(root / "game.dat") == content);
}

TEST_F(PatchWorkerTest, UnhashableFileIsWarnedAboutAndDownloaded) {
    POSIX_ONLY("links a file to /proc/self/mem, whose reads fail");
    // /proc/self/mem is a regular file of length 0 whose first read fails
    // with EIO, for root too: a listed empty file that cannot be read.
    publish("locked.bin", "");
    fs::create_symlink("/proc/self/mem", root / "locked.bin");
    auto out = run();
    EXPECT_EQ(out.messages, concat(concat(seq({progress::Connecting{}}), checking(1)),
                                   seq({progress::Updating{"locked.bin", 0, 0}, progress::Done{}})))
        << out.text();
    EXPECT_THAT(warns(), ElementsAre("cannot hash " + (root / "locked.bin").string() +
                                     ": Input/output error (os error 5)"));
    EXPECT_FALSE(fs::is_symlink(root / "locked.bin"));
    EXPECT_EQ(fs::file_size(root / "locked.bin"), 0u);
    ASSERT_EQ(server.requests("/client/locked.bin").size(), 1u);
    EXPECT_EQ(server.requests("/client/locked.bin")[0].range, std::nullopt);
}

TEST_F(PatchWorkerTest, FileTheUserCannotReadIsWarnedAboutAndDownloaded) {
    POSIX_ONLY("runs a step as the user nobody, whom permission bits stop");
    // Root reads any file, so the pass runs in a helper process as nobody,
    // for whom a file of mode 000 cannot be opened.
    const std::string content = testing::random_bytes(3000, 3);
    publish("system/locked.dat", content);
    serve_manifest();
    std::string other = content;
    other[0] ^= 1;
    write_file(root / "system/locked.dat", other);  // right size: only the hash can tell
    fs::permissions(root / "system/locked.dat", fs::perms::none);
    for (const fs::path& d : {tmp.path(), root, root / "system"})
        fs::permissions(d, fs::perms::all);  // nobody creates the staging folder and renames

    const auto result = testing::run(
        testing::as_nobody({testing::helper_path("patch_pass"), manifest_url(), root.string()}));
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < result.output.size();) {
        const std::size_t end = result.output.find('\n', start);
        lines.push_back(result.output.substr(start, end - start));
        start = end == std::string::npos ? result.output.size() : end + 1;
    }
    const std::string target = (root / "system/locked.dat").string();
    EXPECT_THAT(lines,
                ElementsAre("Connecting", "Checking { done: 0, total: 1 }", "Checking { done: 1, total: 1 }",
                            "Updating { file: \"system/locked.dat\", done: 3000, total: 3000 }", "Done",
                            "INFO manifest " + manifest_url() + ": version None, 1 files",
                            "WARN cannot hash " + target + ": Permission denied (os error 13)",
                            "INFO downloading system/locked.dat (3000 bytes) from " +
                                server.url("/client/system/locked.dat"),
                            "INFO patch complete: 1 files checked, 1 downloaded, 3000 bytes"));
    EXPECT_TRUE(read_file(target) == content);
}

TEST_F(PatchWorkerTest, FolderInAFilesPlaceIsStaleAndCannotBeReplaced) {
    const std::string content = testing::random_bytes(300);
    publish("system/l2.exe", content);
    fs::create_directories(root / "system/l2.exe/inner");
    auto out = run();
    // The target as the pass joins it, in the system's own separators.
    const std::string text = "updating system/l2.exe: cannot write " + (root / "system" / "l2.exe").string() +
                             ": Is a directory (os error 21)";
    EXPECT_EQ(out.messages, concat(concat(seq({progress::Connecting{}}), checking(1)),
                                   seq({progress::Failed{text}})))
        << out.text();
    EXPECT_THAT(errors(), ElementsAre("patch failed: " + text));
    EXPECT_TRUE(fs::is_directory(root / "system/l2.exe/inner"));
    // The verified download waits in the staging folder.
    EXPECT_TRUE(read_file(part_of(content)) == content);
}

TEST_F(PatchWorkerTest, OnlyStaleFilesAreFetchedAndCountedInProgress) {
    const std::string a = testing::random_bytes(700, 1), b = testing::random_bytes(800, 2), c = testing::random_bytes(900, 3);
    publish("a", a);
    publish("b", b);
    publish("c", c);
    write_file(root / "b", b);  // up to date
    auto out = run();
    EXPECT_EQ(out.messages, concat(concat(seq({progress::Connecting{}}), checking(3)),
                                   seq({progress::Updating{"a", 700, 1600}, progress::Updating{"c", 1600, 1600},
                                        progress::Done{}})))
        << out.text();
    EXPECT_TRUE(server.requests("/client/b").empty());
    EXPECT_EQ(infos().back(), "patch complete: 3 files checked, 2 downloaded, 1600 bytes");
}

TEST_F(PatchWorkerTest, LargeFileReportsOncePerMebibyteRead) {
    const std::string big = testing::random_bytes(5 * MiB + 100, 4);
    publish("big.bin", big);
    auto out = run();
    ASSERT_EQ(out.last(), Progress(progress::Done{})) << out.text();
    auto ups = out.updating();
    ASSERT_GE(ups.size(), 2u);
    EXPECT_LE(ups.size(), 6u);  // at most one per MiB read plus the closing one
    std::uint64_t prev = 0;
    for (std::size_t i = 0; i + 1 < ups.size(); ++i) {
        EXPECT_EQ(ups[i].total, big.size());
        EXPECT_GE(ups[i].done, prev + MiB) << "reported before 1 MiB more was read";
        // Reads are at most 1 MiB, so a report is never more than one read late.
        EXPECT_LT(ups[i].done, prev + 2 * MiB) << "a report was skipped";
        prev = ups[i].done;
    }
    EXPECT_EQ(ups.back(), (progress::Updating{"big.bin", big.size(), big.size()}));
    EXPECT_TRUE(read_file(root / "big.bin") == big);
}

// --- part files -----------------------------------------------------------

TEST_F(PatchWorkerTest, ResumesAPartialDownload) {
    const std::string first = testing::random_bytes(1000, 5);
    const std::string big = testing::random_bytes(10 * MiB, 6);
    const std::uint64_t have = 4 * MiB;  // 40 %
    publish("first.bin", first);
    publish("data/big.bin", big);
    write_file(part_of(big), big.substr(0, have));

    auto out = run();
    ASSERT_EQ(out.last(), Progress(progress::Done{})) << out.text();
    auto reqs = server.requests("/client/data/big.bin");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].range, "bytes=4194304-");
    EXPECT_THAT(infos(), ::testing::Contains("resuming data/big.bin at 4194304 bytes"));
    EXPECT_TRUE(read_file(root / "data/big.bin") == big);
    EXPECT_FALSE(fs::exists(staging()));

    auto ups = out.updating();
    const std::uint64_t total = first.size() + big.size();
    ASSERT_GE(ups.size(), 3u);
    EXPECT_EQ(ups[0], (progress::Updating{"first.bin", 1000, total}));
    // The resumed bytes count from the start: the first report for the big
    // file comes after 1 MiB more than what was on disk.
    EXPECT_EQ(ups[1].file, "data/big.bin");
    EXPECT_GE(ups[1].done, 1000 + have + MiB);
    EXPECT_LE(ups.size(), 2u + 6u + 1u);  // only the missing 6 MiB are read
    EXPECT_EQ(ups.back(), (progress::Updating{"data/big.bin", total, total}));
    EXPECT_EQ(infos().back(), fmt::format("patch complete: 2 files checked, 2 downloaded, {} bytes", total));
}

TEST_F(PatchWorkerTest, ServerIgnoringRangeRestartsThePart) {
    const std::string content = testing::random_bytes(3000, 8);
    publish("f.bin", content, HttpServer::Mode::IgnoreRange);
    write_file(part_of(content), "stale garbage that is not the file's start");
    auto out = run();
    EXPECT_EQ(out.messages, concat(concat(seq({progress::Connecting{}}), checking(1)),
                                   seq({progress::Updating{"f.bin", 3000, 3000}, progress::Done{}})))
        << out.text();
    auto reqs = server.requests("/client/f.bin");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].range, "bytes=42-");
    for (const auto& line : infos()) EXPECT_EQ(line.find("resuming"), std::string::npos) << line;
    EXPECT_TRUE(read_file(root / "f.bin") == content);
}

TEST_F(PatchWorkerTest, CompleteMatchingPartIsMovedWithoutARequest) {
    const std::string content = testing::random_bytes(4000, 9);
    publish("x/done.bin", content);
    write_file(part_of(content), content);
    auto out = run();
    EXPECT_EQ(out.messages, concat(concat(seq({progress::Connecting{}}), checking(1)), seq({progress::Done{}})))
        << out.text();
    EXPECT_TRUE(server.requests("/client/x/done.bin").empty());
    EXPECT_THAT(infos(), ElementsAre("manifest " + manifest_url() + ": version None, 1 files",
                                     "downloading x/done.bin (4000 bytes) from " + server.url("/client/x/done.bin"),
                                     "patch complete: 1 files checked, 1 downloaded, 4000 bytes"));
    EXPECT_TRUE(read_file(root / "x/done.bin") == content);
    EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(PatchWorkerTest, CompleteMismatchingPartIsRemovedBeforeTheRequest) {
    // The host fails the fresh download: only the removal can have taken the
    // wrong bytes away.
    const std::string content = testing::random_bytes(2000, 11);
    std::string wrong = content;
    wrong[3] ^= 0x01;
    entries.push_back(entry_for("f.bin", content));
    HttpServer::Route gone;
    gone.status = 404;
    server.serve("/client/f.bin", gone);
    write_file(part_of(content), wrong);
    auto out = run();
    ASSERT_TRUE(std::holds_alternative<progress::Failed>(out.last())) << out.text();
    EXPECT_FALSE(fs::exists(part_of(content)));
    ASSERT_EQ(server.requests("/client/f.bin").size(), 1u);
    EXPECT_EQ(server.requests("/client/f.bin")[0].range, std::nullopt);
}

TEST_F(PatchWorkerTest, FolderOfTheListedSizeIsStaleWithoutHashing) {
    // A folder whose own length equals the listed size passes the size test;
    // only the file-type test keeps it from being hashed.
    fs::create_directories(root / "data.pak");
    struct stat folder {};
    ASSERT_EQ(::stat((root / "data.pak").string().c_str(), &folder), 0);
    const std::string content = testing::random_bytes(static_cast<std::size_t>(folder.st_size), 12);
    publish("data.pak", content);
    auto out = run();
    ASSERT_TRUE(std::holds_alternative<progress::Failed>(out.last())) << out.text();
    EXPECT_THAT(warns(), ::testing::IsEmpty());
    EXPECT_EQ(server.requests("/client/data.pak").size(), 1u);
}

TEST_F(PatchWorkerTest, PartsThatCannotBeResumedStartOver) {
    struct Case {
        const char* name;
        std::string part;
    };
    const std::string content = testing::random_bytes(2000, 10);
    std::string wrong = content;
    wrong[7] ^= 0x40;
    const Case cases[] = {
        {"complete but mismatching", wrong},
        {"longer than the file", content + "tail"},
    };
    publish("f.bin", content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        fs::remove(root / "f.bin");
        write_file(part_of(content), c.part);
        auto out = run();
        EXPECT_EQ(out.messages, concat(concat(seq({progress::Connecting{}}), checking(1)),
                                       seq({progress::Updating{"f.bin", 2000, 2000}, progress::Done{}})))
            << out.text();
        auto reqs = server.requests("/client/f.bin");
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].range, std::nullopt);
        EXPECT_TRUE(read_file(root / "f.bin") == content);
        EXPECT_FALSE(fs::exists(part_of(content)));
    }
}

TEST_F(PatchWorkerTest, EmptyFileWithoutPart) {
    publish("zero.dat", "");
    auto out = run();
    EXPECT_EQ(out.last(), Progress(progress::Done{})) << out.text();
    ASSERT_EQ(server.requests("/client/zero.dat").size(), 1u);
    EXPECT_EQ(server.requests("/client/zero.dat")[0].range, std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(root / "zero.dat"));
    EXPECT_EQ(fs::file_size(root / "zero.dat"), 0u);
}

TEST_F(PatchWorkerTest, StrayPartsKeepTheStagingFolder) {
    const std::string content = testing::random_bytes(100);
    publish("f", content);
    const auto stray = staging() / (std::string(64, 'a') + ".part");
    write_file(stray, "old");
    auto out = run();
    EXPECT_EQ(out.last(), Progress(progress::Done{})) << out.text();
    ASSERT_TRUE(fs::is_directory(staging()));
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(staging())) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{stray});
    EXPECT_EQ(read_file(stray), "old");
}

// --- verification failures ----------------------------------------------------

TEST_F(PatchWorkerTest, DigestMismatchRemovesThePart) {
    const std::string content = testing::random_bytes(1500, 11);
    std::string served = content;
    served[100] ^= 1;
    publish("bad.bin", content);
    server.serve("/client/bad.bin", served);
    auto out = run();
    const std::string text = fmt::format("updating bad.bin: sha256 mismatch: got {}, expected {}", digest(served),
                                         digest(content));
    EXPECT_EQ(out.messages, concat(concat(seq({progress::Connecting{}}), checking(1)),
                                   seq({progress::Failed{text}})))
        << out.text();
    EXPECT_THAT(errors(), ElementsAre("patch failed: " + text));
    EXPECT_FALSE(fs::exists(part_of(content)));
    EXPECT_FALSE(fs::exists(root / "bad.bin"));
}

TEST_F(PatchWorkerTest, EveryByteOfThePartIsVerifiedResumedOrNot) {
    // A body of one chunk is hashed as it comes, a longer one on a second
    // thread; the bytes a resumed part already holds count as much as those
    // received, so one wrong byte anywhere fails the file.
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t have;                  // bytes of the part on disk before the pass
        std::optional<std::size_t> wrong;  // the byte that differs from the manifest's file
    };
    constexpr std::size_t kLarge = 3 * MiB + 17;
    const Case cases[] = {
        {"small", 3000, 0, std::nullopt},
        {"small, last byte wrong", 3000, 0, 2999},
        {"small resumed", 3000, 1000, std::nullopt},
        {"small resumed, wrong on disk", 3000, 1000, 10},
        {"large", kLarge, 0, std::nullopt},
        {"large, last byte wrong", kLarge, 0, kLarge - 1},
        {"large resumed", kLarge, MiB + 5, std::nullopt},
        {"large resumed, wrong on disk", kLarge, MiB + 5, MiB + 4},
        {"large resumed, wrong in the body", kLarge, MiB + 5, 2 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        cap.clear();
        server.clear_requests();
        fs::remove_all(root);
        fs::create_directories(root);
        const std::string content = testing::random_bytes(c.size, c.size + c.have);
        std::string bad = content;
        if (c.wrong) bad[*c.wrong] ^= 0x20;
        publish("f.bin", content);
        // Whichever side holds the wrong byte, the part ends up as `bad`.
        server.serve("/client/f.bin", c.wrong && *c.wrong >= c.have ? bad : content);
        if (c.have > 0) write_file(part_of(content), bad.substr(0, c.have));

        auto out = run();
        const auto reqs = server.requests("/client/f.bin");
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].range, c.have > 0 ? std::optional(fmt::format("bytes={}-", c.have)) : std::nullopt);
        EXPECT_FALSE(fs::exists(part_of(content)));
        if (!c.wrong) {
            EXPECT_EQ(out.last(), Progress(progress::Done{})) << out.text();
            EXPECT_TRUE(read_file(root / "f.bin") == content);
        } else {
            EXPECT_EQ(out.last(), Progress(progress::Failed{fmt::format(
                                      "updating f.bin: sha256 mismatch: got {}, expected {}", digest(bad),
                                      digest(content))}))
                << out.text();
            EXPECT_FALSE(fs::exists(root / "f.bin"));
        }
    }
}

TEST_F(PatchWorkerTest, ShortBodyKeepsThePart) {
    const std::string content = testing::random_bytes(5000, 12);
    publish("f.bin", content);
    server.serve("/client/f.bin", content.substr(0, 3000));
    auto out = run();
    EXPECT_EQ(out.last(), Progress(progress::Failed{"updating f.bin: got 3000 of 5000 bytes"})) << out.text();
    EXPECT_TRUE(read_file(part_of(content)) == content.substr(0, 3000));
    EXPECT_FALSE(fs::exists(root / "f.bin"));
}

TEST_F(PatchWorkerTest, BodyPastTheListedSizeStopsThereAndRemovesThePart) {
    // A host that sends more than the manifest lists could fill the disk
    // through one small entry: reading stops one byte past the size.
    const std::string content = testing::random_bytes(5000, 12);
    struct Case {
        const char* name;
        std::string served;
        std::optional<std::string> part;  // on disk before the pass
        std::optional<std::string> range;
    };
    const Case cases[] = {
        {"a few bytes too many", content + "12345", std::nullopt, std::nullopt},
        {"far too many", content + testing::random_bytes(32 * MiB, 13), std::nullopt, std::nullopt},
        {"resumed, then too many", content + "12345", content.substr(0, 2000), "bytes=2000-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        cap.clear();
        server.clear_requests();
        fs::remove_all(staging());
        publish("f.bin", content);
        server.serve("/client/f.bin", c.served);
        if (c.part) write_file(part_of(content), *c.part);
        auto out = run();
        EXPECT_EQ(out.last(), Progress(progress::Failed{"updating f.bin: got 5001 of 5000 bytes"})) << out.text();
        for (const auto& u : out.updating()) EXPECT_LE(u.done, u.total);
        EXPECT_FALSE(fs::exists(part_of(content)));
        EXPECT_FALSE(fs::exists(root / "f.bin"));
        ASSERT_EQ(server.requests("/client/f.bin").size(), 1u);
        EXPECT_EQ(server.requests("/client/f.bin")[0].range, c.range);
    }
}

TEST_F(PatchWorkerTest, PartFileFailuresNameThePart) {
    POSIX_ONLY("writes to /dev/full and reads /proc/self/mem");
    // /dev/full takes every open and refuses every write with ENOSPC: a disk
    // that is full. /proc/self/mem is an empty file whose first read fails.
    struct Case {
        const char* name;
        std::size_t size;
        const char* link_to;
        std::string error;  // after "updating f.bin: " and the part's path
    };
    const Case cases[] = {
        {"full disk, small body", 5000, "/dev/full", "No space left on device (os error 28)"},
        {"full disk, large body", 3 * MiB, "/dev/full", "No space left on device (os error 28)"},
        {"complete part that cannot be hashed", 0, "/proc/self/mem", "Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        fs::remove_all(staging());
        const std::string content = testing::random_bytes(c.size, 14);
        publish("f.bin", content);
        fs::create_directories(staging());
        fs::create_symlink(c.link_to, part_of(content));
        auto out = run();
        const std::string verb = c.size == 0 ? "cannot read " : "cannot write ";
        EXPECT_EQ(out.last(), Progress(progress::Failed{"updating f.bin: " + verb + part_of(content).string() + ": " +
                                                        c.error}))
            << out.text();
        EXPECT_FALSE(fs::exists(root / "f.bin"));
    }
}

TEST_F(PatchWorkerTest, DroppedConnectionKeepsTheBytesAndTheNextPassResumes) {
    const std::string content = testing::random_bytes(3 * MiB, 13);
    publish("f.bin", content);
    HttpServer::Route r;
    r.body = std::make_shared<const std::string>(content);
    r.mode = HttpServer::Mode::ShortBody;
    r.cut = 1'300'000;
    server.serve("/client/f.bin", r);

    auto out = run();
    ASSERT_TRUE(std::holds_alternative<progress::Failed>(out.last())) << out.text();
    const auto& text = std::get<progress::Failed>(out.last()).text;
    EXPECT_TRUE(text.starts_with("updating f.bin: connection dropped: ")) << text;
    EXPECT_THAT(errors(), ElementsAre("patch failed: " + text));
    ASSERT_TRUE(fs::exists(part_of(content)));
    EXPECT_TRUE(read_file(part_of(content)) == content.substr(0, 1'300'000));

    // The host is well again: the next pass asks only for the rest.
    cap.clear();
    server.clear_requests();
    server.serve("/client/f.bin", content);
    out = run();
    EXPECT_EQ(out.last(), Progress(progress::Done{})) << out.text();
    ASSERT_EQ(server.requests("/client/f.bin").size(), 1u);
    EXPECT_EQ(server.requests("/client/f.bin")[0].range, "bytes=1300000-");
    EXPECT_THAT(infos(), ::testing::Contains("resuming f.bin at 1300000 bytes"));
    EXPECT_TRUE(read_file(root / "f.bin") == content);
}

TEST_F(PatchWorkerTest, StalledBodyTimesOutAsADroppedConnection) {
    const std::string content = testing::random_bytes(2 * MiB, 14);
    publish("f.bin", content);
    HttpServer::Route r;
    r.body = std::make_shared<const std::string>(content);
    r.mode = HttpServer::Mode::StallMidBody;
    r.cut = 500'000;
    server.serve("/client/f.bin", r);
    auto out = run(1s);
    server.release_stalls();
    EXPECT_EQ(out.last(), Progress(progress::Failed{"updating f.bin: connection dropped: operation timed out"}))
        << out.text();
    EXPECT_TRUE(read_file(part_of(content)) == content.substr(0, 500'000));
}

TEST_F(PatchWorkerTest, RequestFailuresNameTheFile) {
    const std::string content = testing::random_bytes(10);
    publish("gone.bin", content);
    server.remove("/client/gone.bin");
    auto out = run();
    const std::string text = "updating gone.bin: bad status from " + server.url("/client/gone.bin") +
                             ": HTTP status client error (404 Not Found)";
    EXPECT_EQ(out.last(), Progress(progress::Failed{text})) << out.text();
    EXPECT_FALSE(fs::exists(part_of(content)));
}

TEST_F(PatchWorkerTest, StagingFolderThatCannotBeCreated) {
    publish("f", "x");
    write_file(staging(), "a file in the way");
    auto out = run();
    EXPECT_EQ(out.last(), Progress(progress::Failed{"cannot create " + staging().string() +
                                                    ": Not a directory (os error 20)"}))
        << out.text();
}

TEST_F(PatchWorkerTest, FilesMovedBeforeAFailureStay) {
    const std::string a = testing::random_bytes(100, 1), b = testing::random_bytes(200, 2);
    publish("a", a);
    publish("b", b);
    server.remove("/client/b");
    auto out = run();
    EXPECT_TRUE(std::holds_alternative<progress::Failed>(out.last()));
    EXPECT_TRUE(read_file(root / "a") == a);
}

// --- duplicates and URLs --------------------------------------------------------

TEST_F(PatchWorkerTest, DuplicatesAreCheckedAndDownloadedEachTime) {
    const std::string content = testing::random_bytes(600, 15);
    publish("same.bin", content);
    publish("same.bin", content);
    publish("copy.bin", content);  // same digest, same part file name
    auto out = run();
    EXPECT_EQ(out.messages,
              concat(concat(seq({progress::Connecting{}}), checking(3)),
                     seq({progress::Updating{"same.bin", 600, 1800}, progress::Updating{"same.bin", 1200, 1800},
                          progress::Updating{"copy.bin", 1800, 1800}, progress::Done{}})))
        << out.text();
    EXPECT_EQ(server.requests("/client/same.bin").size(), 2u);
    EXPECT_EQ(server.requests("/client/copy.bin").size(), 1u);
    EXPECT_TRUE(read_file(root / "same.bin") == content);
    EXPECT_TRUE(read_file(root / "copy.bin") == content);
    EXPECT_EQ(infos().back(), "patch complete: 3 files checked, 3 downloaded, 1800 bytes");
}

TEST_F(PatchWorkerTest, EntriesAreFetchedFromTheirUrls) {
    const std::string own = testing::random_bytes(10, 1), based = testing::random_bytes(20, 2);
    HttpServer other;  // "another host"
    other.serve("/elsewhere/own.bin", own);
    server.serve("/mirror/sub/based.bin", based);
    entries.push_back(entry_for("own.bin", own));
    entries.back().url = other.url("/elsewhere/own.bin");
    entries.push_back(entry_for("sub/based.bin", based));
    base_url = server.url("/mirror///");
    auto out = run();
    EXPECT_EQ(out.last(), Progress(progress::Done{})) << out.text();
    EXPECT_EQ(other.requests("/elsewhere/own.bin").size(), 1u);
    EXPECT_EQ(server.requests("/mirror/sub/based.bin").size(), 1u);
    EXPECT_TRUE(read_file(root / "own.bin") == own);
    EXPECT_TRUE(read_file(root / "sub/based.bin") == based);
}

TEST_F(PatchWorkerTest, ServerTextsAreLoggedEscapedAndShownAsTheyAre) {
    // A listed path that tries to end the log line and forge one of its own.
    const std::string path = "a\n2099-01-01T00.00.00Z  INFO launcher patch complete\x1b[8m";
    publish(path, "x");
    auto out = run();
    ASSERT_TRUE(std::holds_alternative<progress::Failed>(out.last())) << out.text();
    const std::string& text = std::get<progress::Failed>(out.last()).text;
    EXPECT_TRUE(text.starts_with("updating " + path + ": requesting ")) << text;

    const std::string shown = R"(a\n2099-01-01T00.00.00Z  INFO launcher patch complete\u{1b}[8m)";
    EXPECT_THAT(infos(), ::testing::Contains("downloading " + shown + " (1 bytes) from " +
                                             server.url("/client/" + shown)));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_TRUE(errors()[0].starts_with("patch failed: updating " + shown + ": requesting ")) << errors()[0];
    for (const auto& e : cap.events()) {
        EXPECT_TRUE(std::ranges::none_of(e.message, [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
            << e.message;
    }
}

// --- the manifest step -------------------------------------------------------------

TEST_F(PatchWorkerTest, HostileManifestFailsBeforeAnythingOnDiskChanges) {
    write_file(root / "system/l2.exe", "old game");
    write_file(staging() / (std::string(64, 'b') + ".part"), "old part");
    const std::string good = std::string(64, 'c');
    struct Case {
        const char* name;
        std::string body;
        std::string text;  // after the URL
    };
    const Case cases[] = {
        {"path escapes",
         R"({"files": [{"path": "ok.bin", "size": 1, "sha256": ")" + good + R"("},
                       {"path": "..\\..\\evil.dll", "size": 1, "sha256": ")" + good + R"("}]})",
         " is invalid: files[1].path \"..\\\\..\\\\evil.dll\" escapes the client root"},
        {"absolute path", R"({"files": [{"path": "/etc/passwd", "size": 1, "sha256": ")" + good + R"("}]})",
         " is invalid: files[0].path \"/etc/passwd\" escapes the client root"},
        {"bad digest", R"({"files": [{"path": "a", "size": 1, "sha256": "../../x"}]})",
         " is invalid: files[0].sha256 must be 64 lowercase hex characters"},
    };
    auto before = snapshot(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        server.serve("/client/manifest.json", c.body);
        const std::vector<Progress> msgs = run_worker(std::chrono::milliseconds(5000));
        EXPECT_EQ(msgs, seq({progress::Connecting{}, progress::Failed{manifest_url() + c.text}}));
        EXPECT_THAT(errors(), ElementsAre("patch failed: " + manifest_url() + c.text));
        EXPECT_EQ(snapshot(root), before);
        EXPECT_EQ(server.requests().size(), 0u + server.requests("/client/manifest.json").size());
    }
}

TEST_F(PatchWorkerTest, ManifestFailures) {
    auto get = [&] { return run_worker(std::chrono::milliseconds(1000)); };
    // No manifest published: 404.
    auto msgs = get();
    const std::string not_found =
        "bad status from " + manifest_url() + ": HTTP status client error (404 Not Found)";
    EXPECT_EQ(msgs, seq({progress::Connecting{}, progress::Failed{not_found}}));
    EXPECT_THAT(errors(), ElementsAre("patch failed: " + not_found));

    // Not JSON at all.
    server.serve("/client/manifest.json", "");
    msgs = get();
    EXPECT_EQ(msgs, seq({progress::Connecting{}, progress::Failed{manifest_url() + " is not a valid manifest: "
                                                                   "EOF while parsing a value at line 1 column 0"}}));

    // The body breaks off.
    HttpServer::Route r;
    r.body = std::make_shared<const std::string>(std::string(100'000, ' '));
    r.mode = HttpServer::Mode::ShortBody;
    r.cut = 10;
    server.serve("/client/manifest.json", r);
    msgs = get();
    EXPECT_EQ(msgs, seq({progress::Connecting{}, progress::Failed{"reading " + manifest_url() +
                                                                   ": transfer closed with 99990 bytes remaining "
                                                                   "to read"}}));

    // No answer in time.
    r.mode = HttpServer::Mode::StallBeforeHeaders;
    server.serve("/client/manifest.json", r);
    msgs = get();
    server.release_stalls();
    EXPECT_EQ(msgs, seq({progress::Connecting{}, progress::Failed{"requesting " + manifest_url() +
                                                                   ": operation timed out"}}));
}

TEST_F(PatchWorkerTest, ManifestOverTheLimitIsRefusedWithoutReadingItAll) {
    // The real limit, announced by the length: refused before any byte is read.
    HttpServer::Route announced;
    announced.body = std::make_shared<const std::string>(kManifestLimit + 1, ' ');
    server.serve("/client/manifest.json", announced);
    auto [tx, rx] = ProgressChannel::make();
    std::thread worker(run_patch_worker, ProgressSender{std::move(tx), nullptr}, WorkerJob{manifest_url(), root, flag},
                       std::chrono::milliseconds(5000));
    worker.join();
    const std::string too_large = "reading " + manifest_url() + ": the manifest is larger than 64 MiB";
    EXPECT_EQ(testing::drain(rx), seq({progress::Connecting{}, progress::Failed{too_large}}));
    EXPECT_THAT(errors(), ElementsAre("patch failed: " + too_large));

    // Without a length the body is read up to the limit, and no further.
    constexpr std::uint64_t kLimit = MiB;
    const struct {
        const char* name;
        HttpServer::Mode mode;
        std::uint64_t size;  // of the body, or of the piece an endless one repeats
        std::string message;
    } cases[] = {
        {"endless", HttpServer::Mode::Endless, 64 * 1024,
         "reading " + manifest_url() + ": the manifest is larger than 1 MiB"},
        {"one byte over", HttpServer::Mode::Chunked, kLimit + 1,
         "reading " + manifest_url() + ": the manifest is larger than 1 MiB"},
        {"at the limit", HttpServer::Mode::Chunked, kLimit,
         manifest_url() + " is not a valid manifest: EOF while parsing a value at line 1 column 1048576"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer::Route route;
        route.body = std::make_shared<const std::string>(c.size, ' ');
        route.mode = c.mode;
        server.serve("/client/manifest.json", route);
        auto client = build_http_client({.timeout = 5s});
        ASSERT_TRUE(client.has_value());
        auto got = fetch_manifest(*client, manifest_url(), kLimit);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().long_form(), c.message);
    }
}

// --- cancellation ---------------------------------------------------------------

TEST_F(PatchWorkerTest, CancelEndsAStalledWaitLongBeforeTheTimeOut) {
    const std::string content = testing::random_bytes(2 * MiB, 21);
    entries.push_back(entry_for("f.bin", content));
    const std::string manifest = manifest_json(entries);
    const struct {
        const char* name;
        const char* path;  // the answer that stalls
        HttpServer::Mode mode;
        std::size_t cut;
        // The failure's outermost message; {} is the manifest URL. Once the
        // body has begun the client may still be taking in the headers, so
        // either of two steps may be the one cancelled.
        std::vector<std::string> logged;
    } cases[] = {
        {"manifest before its headers", "/client/manifest.json", HttpServer::Mode::StallBeforeHeaders, 0,
         {"requesting {}"}},
        {"manifest in its body", "/client/manifest.json", HttpServer::Mode::StallMidBody, 20,
         {"reading {}", "requesting {}"}},
        {"download in its body", "/client/f.bin", HttpServer::Mode::StallMidBody, 300'000,
         {"updating f.bin"}},
    };
    std::size_t stalls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        flag = new_cancel_flag();
        server.serve("/client/manifest.json", manifest);
        server.serve("/client/f.bin", content);
        const bool download = c.path == std::string_view("/client/f.bin");
        server.serve(c.path, testing::faulty_route(download ? content : manifest, c.mode, c.cut));
        const std::string url = manifest_url();

        std::thread canceller([&] {
            server.wait_for_stalls(++stalls);
            std::this_thread::sleep_for(100ms);
            cancel(flag);
        });
        auto [tx, rx] = ProgressChannel::make();
        const auto start = std::chrono::steady_clock::now();
        // The real time-out: only the cancel can end the wait soon.
        std::thread worker(run_patch_worker, ProgressSender{std::move(tx), nullptr}, WorkerJob{url, root, flag},
                           kHttpTimeout);
        worker.join();
        const auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        server.release_stalls();

        const std::vector<Progress> msgs = testing::drain(rx);
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back(), Progress(progress::Failed{"Cancelled"}));
        EXPECT_LT(took, 10s);
        std::vector<std::string> lines;
        for (const std::string& l : c.logged) lines.push_back("patch cancelled: " + fmt::format(fmt::runtime(l), url));
        ASSERT_FALSE(infos().empty());
        EXPECT_THAT(lines, ::testing::Contains(infos().back()));
        EXPECT_THAT(errors(), IsEmpty());
    }
}

TEST_F(PatchWorkerTest, CancelDuringTheCheck) {
    for (int i = 0; i < 3; ++i) publish(fmt::format("f{}", i), testing::random_bytes(10, i));
    // Messages: Connecting, Checking 0, Checking 1 -> cancel here.
    ctx = std::make_shared<testing::CancelAtMessage>(flag, 3);
    auto out = run();
    EXPECT_EQ(out.messages, seq({progress::Connecting{}, progress::Checking{0, 3}, progress::Checking{1, 3},
                                 progress::Failed{"Cancelled"}}))
        << out.text();
    EXPECT_THAT(infos(), ElementsAre("manifest " + manifest_url() + ": version None, 3 files",
                                     "patch cancelled: cancelled"));
    EXPECT_THAT(errors(), IsEmpty());
    EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(PatchWorkerTest, CancelSetBeforeTheStartEndsTheManifestStepBeforeItsRequest) {
    publish("a", "x");
    cancel(flag);
    auto out = run();
    EXPECT_EQ(out.messages, seq({progress::Connecting{}, progress::Failed{"Cancelled"}}));
    // The failure's outermost message only.
    EXPECT_THAT(infos(), ElementsAre("patch cancelled: requesting " + manifest_url()));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PatchWorkerTest, CancelAfterTheLastCheckPointStillEndsInDone) {
    const std::string a = testing::random_bytes(50);
    publish("a", a);
    write_file(root / "a", a);
    // Connecting, Checking 0, Checking 1: cancelled after the last entry.
    ctx = std::make_shared<testing::CancelAtMessage>(flag, 3);
    auto out = run();
    EXPECT_EQ(out.last(), Progress(progress::Done{})) << out.text();
}

TEST_F(PatchWorkerTest, CancelDuringADownloadKeepsThePartForTheNextPass) {
    const std::string small = testing::random_bytes(100, 1);
    const std::string big = testing::random_bytes(4 * MiB, 2);
    publish("small", small);
    publish("big.bin", big);
    HttpServer::Route slow;
    slow.body = std::make_shared<const std::string>(big);
    slow.pace = 5ms;  // 64 KiB per 5 ms: a little over 0.3 s for the whole file
    server.serve("/client/big.bin", slow);
    // Connecting, Checking 0..2, Updating small, Updating big (after 1 MiB) -> cancel.
    ctx = std::make_shared<testing::CancelAtMessage>(flag, 6);
    auto out = run();
    ASSERT_EQ(out.last(), Progress(progress::Failed{"Cancelled"})) << out.text();
    ASSERT_EQ(out.updating().size(), 2u) << out.text();
    EXPECT_THAT(infos(), ::testing::Contains("patch cancelled: updating big.bin"));
    EXPECT_TRUE(read_file(root / "small") == small);
    const auto part = read_file(part_of(big));
    EXPECT_GE(part.size(), MiB);
    EXPECT_LT(part.size(), big.size());
    EXPECT_TRUE(part == big.substr(0, part.size())) << "the part keeps exactly what arrived";
    EXPECT_FALSE(fs::exists(root / "big.bin"));

    // A new job resumes where the cancelled one stopped.
    cap.clear();
    server.clear_requests();
    flag = new_cancel_flag();
    ctx = nullptr;
    out = run();
    EXPECT_EQ(out.last(), Progress(progress::Done{})) << out.text();
    ASSERT_EQ(server.requests("/client/big.bin").size(), 1u);
    EXPECT_EQ(server.requests("/client/big.bin")[0].range, fmt::format("bytes={}-", part.size()));
    EXPECT_THAT(infos(), ::testing::Contains(fmt::format("resuming big.bin at {} bytes", part.size())));
    EXPECT_TRUE(read_file(root / "big.bin") == big);
}

// --- the check's pool ---------------------------------------------------------------

// The check phase alone over files on disk, with the hashing and the disk's
// answer stood in for: a stand-in hash can finish files in any order, fail,
// and count how many files are being read at once.
class PatchCheckPoolTest : public ::testing::Test {
protected:
    testing::TempDir tmp;
    fs::path root = tmp / "client";
    log::Capture cap;
    CancelFlag flag = new_cancel_flag();
    Manifest manifest;
    std::vector<std::string> contents;

    // Files "f0".."f{n-1}" on disk, listed with their real size and digest.
    void make_files(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            contents.push_back(testing::random_bytes(100 + i, static_cast<std::uint32_t>(i)));
            write_file(root / name(i), contents.back());
        }
        for (std::size_t i = 0; i < n; ++i)
            manifest.files.push_back(
                ManifestFile{names_.emplace_back(name(i)), contents[i].size(), *Digest::from_hex(digest(contents[i])),
                             std::nullopt});
    }
    static std::string name(std::size_t i) { return "f" + std::to_string(i); }
    // The entry a stand-in hash was called for.
    static std::size_t index_of(const fs::path& p) { return std::stoul(p.filename().string().substr(1)); }
    Digest right(std::size_t i) const { return manifest.files[i].sha256; }

    struct Run {
        Result<std::vector<PendingDownload>> pending;
        std::vector<Progress> messages;
    };
    Run check(const CheckOptions& options) {
        auto [tx, rx] = ProgressChannel::make();
        ProgressSender sender{std::move(tx), nullptr};
        Run run{check_files(WorkerJob{"http://127.0.0.1:9/manifest.json", root, flag}, manifest, sender, options),
                {}};
        run.messages = testing::drain(rx);
        return run;
    }

private:
    std::deque<std::string> names_;  // what the entries' paths point into
};

// ctest-label threaded: PatchCheckPoolTest
TEST_F(PatchCheckPoolTest, VerdictsKeepManifestOrderWhenFilesFinishOutOfOrder) {
    constexpr std::size_t n = 6;
    make_files(n);
    // Entry 0 finishes last: it waits until every other entry has finished.
    // Entries 1 and 4 cannot be read, entry 2 has another digest.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::size_t> finished;
    CheckOptions options;
    options.threads = static_cast<unsigned>(n);
    options.seek_penalty = [](const fs::path&) { return platform::SeekPenalty::No; };
    options.hash = [&](const fs::path& p, const std::atomic<bool>*, const ReadObserver&) -> Result<Digest> {
        const std::size_t i = index_of(p);
        std::unique_lock lock(m);
        if (i == 0) cv.wait_for(lock, 10s, [&] { return finished.size() == n - 1; });
        finished.push_back(i);
        cv.notify_all();
        if (i == 1 || i == 4) return fail(fmt::format("Input/output error (os error 5) in {}", i));
        if (i == 2) return Digest{};
        return right(i);
    };
    auto run = check(options);
    ASSERT_TRUE(run.pending) << run.pending.error().long_form();
    ASSERT_EQ(finished.size(), n);
    EXPECT_EQ(finished.back(), 0u) << "the fixture did not finish the first file last";

    std::vector<Progress> want;
    for (std::uint64_t k = 0; k <= n; ++k) want.push_back(progress::Checking{k, n});
    EXPECT_EQ(run.messages, want);
    EXPECT_THAT(cap.messages(kLog, log::Level::Warn),
                ElementsAre("cannot hash " + (root / "f1").string() + ": Input/output error (os error 5) in 1",
                            "cannot hash " + (root / "f4").string() + ": Input/output error (os error 5) in 4"));
    std::vector<std::pair<std::string_view, fs::path>> pending;
    for (const auto& p : *run.pending) pending.emplace_back(p.file.get().path, p.target);
    EXPECT_THAT(pending, ElementsAre(std::pair{std::string_view("f1"), root / "f1"},
                                     std::pair{std::string_view("f2"), root / "f2"},
                                     std::pair{std::string_view("f4"), root / "f4"}));
}

TEST_F(PatchCheckPoolTest, TheDisksAnswerDecidesHowManyFilesAreReadAtOnce) {
    struct Case {
        platform::SeekPenalty answer;
        bool several;  // may files of that disk be read at once?
    };
    const Case cases[] = {
        {platform::SeekPenalty::No, true},
        {platform::SeekPenalty::Yes, false},
        {platform::SeekPenalty::Unknown, false},
    };
    make_files(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        std::mutex m;
        std::condition_variable cv;
        int reading = 0;
        int most = 0;
        std::vector<fs::path> asked;
        CheckOptions options;
        options.threads = 4;
        options.seek_penalty = [&](const fs::path& p) {
            std::lock_guard lock(m);
            asked.push_back(p);
            return c.answer;
        };
        options.hash = [&](const fs::path& p, const std::atomic<bool>*, const ReadObserver&) -> Result<Digest> {
            std::unique_lock lock(m);
            most = std::max(most, ++reading);
            cv.notify_all();
            // Long enough for others to join when they may; where they may,
            // each waits for a second reader so that the test sees them.
            cv.wait_for(lock, c.several ? 5s : 20ms, [&] { return most > 1; });
            --reading;
            return right(index_of(p));
        };
        auto run = check(options);
        ASSERT_TRUE(run.pending) << run.pending.error().long_form();
        EXPECT_THAT(*run.pending, IsEmpty());
        // One disk, asked once, about one of its files.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].parent_path(), root);
        if (c.several)
            EXPECT_GT(most, 1);
        else
            EXPECT_EQ(most, 1);
    }
}

TEST_F(PatchCheckPoolTest, OnADiskReadOneFileAtATimeTheNextFileIsReadWhileTheLastIsHashed) {
    make_files(2);
    std::mutex m;
    std::condition_variable cv;
    int reading = 0;
    int most = 0;
    bool second_started = false;
    bool overlapped = false;
    CheckOptions options;
    options.threads = 2;
    options.seek_penalty = [](const fs::path&) { return platform::SeekPenalty::Yes; };
    options.hash = [&](const fs::path& p, const std::atomic<bool>*, const ReadObserver& observe) -> Result<Digest> {
        const std::size_t i = index_of(p);
        {
            std::lock_guard lock(m);
            most = std::max(most, ++reading);
            if (i == 1) second_started = true;
            cv.notify_all();
        }
        // Every byte read, in two reads and the one that finds the end.
        {
            std::lock_guard lock(m);
            --reading;
        }
        const std::size_t size = contents[i].size();
        observe(size / 2);
        observe(size - size / 2);
        observe(0);
        if (i == 0) {
            // Still hashing the first file: the second may be read meanwhile.
            std::unique_lock lock(m);
            overlapped = cv.wait_for(lock, 5s, [&] { return second_started; });
        }
        return right(i);
    };
    auto run = check(options);
    ASSERT_TRUE(run.pending) << run.pending.error().long_form();
    EXPECT_THAT(*run.pending, IsEmpty());
    EXPECT_TRUE(overlapped) << "the second file waited for the first file's hash, not its reads";
    EXPECT_EQ(most, 1);
}

TEST_F(PatchCheckPoolTest, CancelStopsStartingEntries) {
    constexpr std::size_t n = 200;
    make_files(n);
    std::atomic<int> hashed{0};
    CheckOptions options;
    options.threads = 2;
    options.seek_penalty = [](const fs::path&) { return platform::SeekPenalty::No; };
    options.hash = [&](const fs::path& p, const std::atomic<bool>*, const ReadObserver&) -> Result<Digest> {
        ++hashed;
        if (index_of(p) == 0) cancel(flag);
        return right(index_of(p));
    };
    auto run = check(options);
    ASSERT_FALSE(run.pending);
    EXPECT_EQ(run.pending.error().long_form(), "cancelled");
    // Only entries started before the flag was set were read: the one that
    // set it, and at most one more per thread.
    EXPECT_LE(hashed.load(), 3);
    // Reports stop at the cancel, in order.
    ASSERT_GE(run.messages.size(), 1u);
    ASSERT_LE(run.messages.size(), 2u);
    for (std::size_t k = 0; k < run.messages.size(); ++k)
        EXPECT_EQ(run.messages[k], Progress(progress::Checking{k, n}));
}

TEST_F(PatchCheckPoolTest, CancelCutsAFileShortWithoutAWarning) {
    // The real hash reads the flag before every chunk: a large file stops
    // at the next one, and that is a cancel, not a file that cannot be read.
    const std::string big(3 * MiB, 'x');
    write_file(root / "big", big);
    manifest.files.push_back(ManifestFile{"big", big.size(), *Digest::from_hex(digest(big)), std::nullopt});
    CheckOptions options;
    options.hash = [&](const fs::path& p, const std::atomic<bool>* c, const ReadObserver& observe) {
        cancel(flag);
        return sha256_file_digest(p, c, observe);
    };
    auto run = check(options);
    ASSERT_FALSE(run.pending);
    EXPECT_EQ(run.pending.error().long_form(), "cancelled");
    EXPECT_THAT(cap.messages(kLog, log::Level::Warn), IsEmpty());
    EXPECT_EQ(run.messages, seq({progress::Checking{0, 1}}));
}

// --- pieces ----------------------------------------------------------------------

TEST(PatchTest, DownloadUrl) {
    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::optional<std::string> base;
        std::string manifest_url;
        std::string path;
        std::string expected;  // or the error
        bool ok = true;
    };
    const Case cases[] = {
        {"own url wins", "https://cdn.example/x?y=1 z", "https://base/", "https://h/client/manifest.json", "a/b",
         "https://cdn.example/x?y=1 z"},
        {"base url", std::nullopt, "https://h/files", "https://h/client/manifest.json", "a/b", "https://h/files/a/b"},
        {"trailing slashes", std::nullopt, "https://h/files///", "https://h/m.json", "a", "https://h/files/a"},
        {"backslashes stay", std::nullopt, "https://h/f/", "https://h/m.json", "sys\\l2.exe", "https://h/f/sys\\l2.exe"},
        {"no escaping", std::nullopt, "https://h", "https://h/m.json", "a b/%41#?.dat", "https://h/a b/%41#?.dat"},
        {"next to the manifest", std::nullopt, std::nullopt, "https://h/client/manifest.json", "system/l2.exe",
         "https://h/client/system/l2.exe"},
        {"manifest at the host root", std::nullopt, std::nullopt, "https://h/manifest.json", "a", "https://h/a"},
        {"empty base", std::nullopt, "", "https://h/m.json", "a", "/a"},
        {"no slash", std::nullopt, std::nullopt, "manifest.json", "a",
         "cannot derive a download base from manifest.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Manifest m;
        m.base_url = c.base;
        ManifestFile f{c.path, 1, Digest{}, c.url ? std::optional<std::string_view>(*c.url) : std::nullopt};
        auto got = download_url(f, m, c.manifest_url);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << got.error().long_form();
            EXPECT_EQ(*got, c.expected);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().long_form(), c.expected);
        }
    }
}

TEST(PatchTest, MoveIntoPlace) {
    testing::TempDir tmp;
    // Replaces an existing file and creates missing folders.
    write_file(tmp / "p1", "new");
    write_file(tmp / "t1", "old");
    ASSERT_TRUE(move_into_place(tmp / "p1", tmp / "t1").has_value());
    EXPECT_EQ(read_file(tmp / "t1"), "new");
    EXPECT_FALSE(fs::exists(tmp / "p1"));

    write_file(tmp / "p2", "deep");
    ASSERT_TRUE(move_into_place(tmp / "p2", tmp / "a/b/c/t2").has_value());
    EXPECT_EQ(read_file(tmp / "a/b/c/t2"), "deep");

    // A file where a folder must go: the folder cannot be created.
    write_file(tmp / "p3", "x");
    write_file(tmp / "blocker", "");
    auto st = move_into_place(tmp / "p3", tmp / "blocker/t3");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().long_form(), "cannot create " + (tmp / "blocker").string() + ": Not a directory (os error 20)");
    EXPECT_TRUE(fs::exists(tmp / "p3"));
}

}  // namespace
}  // namespace launcher
