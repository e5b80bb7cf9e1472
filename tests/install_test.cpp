/*
 * Tests the launcher's install path in two layers: choosing an archive kind and cache file name
 * from a published URL, and running the whole install worker against a local HTTP server. The
 * InstallWorkerTest fixture gives each test its own temporary folder, cancel flag and server. Its
 * run() drives run_install_worker on a worker thread and checks the common shape of progress
 * messages before each test looks at messages, log lines, files on disk and the requests the
 * server saw. Cancel tests set the flag either when a numbered progress message arrives
 * (CancelAtMessage) or from a second thread once the server reports a stall. download_to is also
 * driven directly with a fake body source.
 */
#include "install.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
#include "support/posix_only.hpp"
#include "support/seven_zip_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/unpack_fixture.hpp"
#include "support/worker_probe.hpp"
#include "support/zip_builder.hpp"

namespace launcher {
namespace {

using namespace unpack_test;

// ---------------------------------------------------------------- archive kind

TEST(InstallUrlTest, ArchiveKindFromTheLastSegmentsExtension) {
    // Each URL is paired with the cache file name it must map to, or nullptr when it must be
    // refused.
    struct Case {
        const char* url;
        const char* file;  // nullptr: refused
    };
    // The cases expect only the last path segment's final extension to count, with case folded and
    // query and fragment dropped: "full.7z?v=2" still becomes client.7z, a name in the query does
    // not help, and ".zip.part" is refused because its last extension is ".part".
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
            // The refusal quotes the URL exactly as it was given, query included.
            EXPECT_EQ(r.error().long_form(),
                      std::string("the published client at ") + c.url +
                          " is not a .zip or .7z archive; ask the server operator to publish one of those");
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->file_name, c.file);
            // The kind is checked against the expected file name's suffix, so the table needs no
            // separate kind column.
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

// Everything one worker run produced: the progress messages in order and every log event captured
// while it ran.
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
    // Keeps only events whose target is "launcher::install", so lines logged by other parts of the
    // program cannot upset the exact comparisons of infos() and errors().
    std::vector<std::string> of(log::Level level) const {
        std::vector<std::string> out;
        for (const auto& e : log)
            if (e.target == "launcher::install" && e.level == level) out.push_back(e.message);
        return out;
    }
};

class InstallWorkerTest : public ::testing::Test {
public:  // the table of failure cases reaches in through lambdas
    // The cache lives inside the install folder, so removing install() also clears the cache.
    fs::path install() const { return dir / "game"; }
    fs::path cache() const { return install() / ".launcher-cache"; }

    // Runs the worker on its own thread, as the window does, and checks the
    // shape every run has: Connecting first, one Done or Failed last.
    WorkerRun run(const std::string& url, std::shared_ptr<GuiContext> ctx = nullptr,
                  std::chrono::milliseconds timeout = 5000ms) {
        // The capture is made before the worker starts and read only after run_worker returns, so
        // it holds every line the run logged.
        log::Capture cap;
        // The lambda binds the timeout, letting the entry keep the two-argument form that
        // run_worker calls.
        auto entry = [timeout](ProgressSender s, WorkerJob j) { run_install_worker(std::move(s), std::move(j), timeout); };
        // The job takes the fixture's current flag; a test that assigns a new flag changes what
        // the next run checks.
        WorkerRun out{testing::run_worker(entry, WorkerJob{url, install(), flag}, std::move(ctx)), cap.events()};
        EXPECT_FALSE(out.messages.empty());
        // Stops here because front() and back() below need at least one message.
        if (out.messages.empty()) return out;
        EXPECT_EQ(out.messages.front(), Progress(Connecting{}));
        std::size_t finals = 0;
        // Counting every final, not only the last message, catches a run that sent Done and then
        // Failed, or two of either.
        for (const Progress& p : out.messages) finals += std::holds_alternative<Done>(p) || std::holds_alternative<Failed>(p);
        EXPECT_EQ(finals, 1u);
        const Progress& last = out.messages.back();
        EXPECT_TRUE(std::holds_alternative<Done>(last) || std::holds_alternative<Failed>(last)) << describe(last);
        return out;
    }

    // When the last message is not Failed this returns text naming it, so an assertion on the
    // failure text shows what arrived instead.
    static std::string failure(const WorkerRun& r) {
        const auto* f = std::get_if<Failed>(&r.messages.back());
        return f ? f->text : "(no Failed: " + describe(r.messages.back()) + ")";
    }

    // Members are destroyed in reverse order, so the server goes before the flag and the folder.
    TempDir dir;
    CancelFlag flag = new_cancel_flag();
    HttpServer server;
};

// ctest-label threaded: InstallWorkerTest
TEST_F(InstallWorkerTest, FullInstallOfARealArchive) {
    // The 7z start line has one placeholder, so the format call below ignores the archive path for
    // it and only the zip line names the file.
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
        // Clears the first case's install, cache included, before the second case runs.
        fs::remove_all(install());
        server.clear_requests();
        const fs::path made = dir / "made";
        make_archive(c.kind, made, {{"system", "", true}, {"system/l2.exe", "MZ game"}, {"data/big.bin", big}});
        const std::string bytes = read_file(made);
        // The route is the path without its query, while the URL the worker gets keeps "?v=2", so
        // the query must not disturb the kind or the request.
        const std::string route(std::string_view(c.path).substr(0, std::string_view(c.path).find('?')));
        server.serve(route, bytes);
        const std::string url = server.url(c.path);

        const WorkerRun r = run(url);
        ASSERT_EQ(r.messages.back(), Progress(Done{})) << failure(r);
        EXPECT_EQ(read_file(install() / "system" / "l2.exe"), "MZ game");
        EXPECT_TRUE(read_file(install() / "data" / "big.bin") == big);
        // The cache folder goes away after a successful install because the archive was the only
        // thing in it.
        EXPECT_FALSE(fs::exists(cache()));
        // Seven is the length of "MZ game"; the folder entry adds nothing.
        const std::uint64_t total = big.size() + 7;
        const fs::path archive = cache() / (c.kind == ArchiveKind::Zip ? "client.zip" : "client.7z");
        EXPECT_EQ(r.infos(), (std::vector<std::string>{
                                 fmt::format("downloading {} ({} bytes)", url, bytes.size()),
                                 fmt::format(fmt::runtime(c.start_line), total, archive.string()),
                                 "install complete",
                             }));
        // The closing download report has done and total both equal to the archive's size in
        // bytes.
        EXPECT_EQ(r.downloads().back(), (Downloading{bytes.size(), bytes.size()}));
        // The message before the final Done is the completed Unpacking, with both counts at the
        // unpacked total.
        EXPECT_EQ(std::get<Unpacking>(r.messages[r.messages.size() - 2]), (Unpacking{total, total}));
        // One GET, from the first byte.
        const auto reqs = server.requests(route);
        ASSERT_EQ(reqs.size(), 1u);
        // No Range header: the download started at byte zero.
        EXPECT_FALSE(reqs[0].range);
    }
}

// Only the archive is removed; a cache folder holding another file must survive with it.
TEST_F(InstallWorkerTest, CacheFolderStaysWhenSomethingElseLivesInIt) {
    write_file(cache() / "keep.me", "x");
    testing::write_7z(dir / "made.7z", {{"a.txt", "a"}});
    server.serve("/c.7z", read_file(dir / "made.7z"));
    const WorkerRun r = run(server.url("/c.7z"));
    ASSERT_EQ(r.messages.back(), Progress(Done{})) << failure(r);
    EXPECT_FALSE(fs::exists(cache() / "client.7z"));
    EXPECT_EQ(read_file(cache() / "keep.me"), "x");
}

// If the worker resumed or appended instead of truncating, a Range request would show or the
// leftover 'Z' bytes would break unpacking.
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

// Chunked mode sends no Content-Length, so the log says "size unknown" and every Downloading must
// carry an empty total.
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

// Expects one report when 4 MiB is reached inside the read loop and a closing one after it, both
// equal because the length is known.
TEST_F(InstallWorkerTest, FourMebibyteArchiveReportsOnceInTheLoopAndOnceAfter) {
    server.serve("/c.7z", std::string(4 * kMiB, 'x'));  // not a 7z: unpacking fails afterwards
    const WorkerRun r = run(server.url("/c.7z"));
    EXPECT_EQ(r.downloads(), (std::vector<Downloading>{{4 * kMiB, 4 * kMiB}, {4 * kMiB, 4 * kMiB}}));
    // The unpacking error comes through unchanged, and no Unpacking was sent.
    EXPECT_EQ(failure(r).rfind("cannot open " + (cache() / "client.7z").string() + ": ", 0), 0u) << failure(r);
    EXPECT_TRUE(unpacking_messages(r.messages).empty());
    EXPECT_EQ(fs::file_size(cache() / "client.7z"), 4 * kMiB);
    ASSERT_EQ(r.errors().size(), 1u);
    // The error line is "install failed: " followed by the same text the window receives.
    EXPECT_EQ(r.errors()[0], "install failed: " + failure(r));
}

// libcurl itself fails a body that ends before its Content-Length (that is
// the dropped connection below), so a body that ends quietly short of its
// announced length comes from a fake body here.
TEST(InstallDownloadTest, BodyEndingBeforeItsLengthIsAnIncompleteDownload) {
    TempDir dir;
    const fs::path archive = dir / "client.zip";
    // The older file is longer than 3000 bytes, so anything but a truncating open would leave 'o'
    // bytes behind.
    write_file(archive, std::string(9000, 'o'));  // an older, longer archive
    struct Case {
        std::optional<std::uint64_t> expected;
        const char* error;  // nullptr: accepted
    };
    // 5000 and 2000 are both refused, short or past its length, with the same message; 3000 and no
    // length are accepted.
    const Case cases[] = {
        {5000, "download incomplete: got 3000 of 5000 bytes"},
        {2000, "download incomplete: got 3000 of 2000 bytes"},
        {3000, nullptr},
        {std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        // A case without an expected length is traced as 0.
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
        // One Downloading in each case, with done at 3000 and the total as given.
        EXPECT_EQ(rec.drain(), (std::vector<Progress>{Downloading{3000, c.expected}}));
    }
}

// Both modes cut the 2 MiB body at 300000 bytes; the 500 ms limit makes the stall end quickly.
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
        // Lets the stalled server connection finish before the next case reuses the route.
        server.release_stalls();
        EXPECT_EQ(failure(r).rfind("connection dropped mid-download: ", 0), 0u) << failure(r);
        // Something must follow the prefix: the client's own reason for the failure.
        EXPECT_GT(failure(r).size(), std::string("connection dropped mid-download: ").size());
        // What arrived stays in the cache.
        EXPECT_EQ(read_file(cache() / "client.zip"), std::string(300000, 'd'));
    }
}

TEST_F(InstallWorkerTest, DownloadOntoAFullDiskNamesTheArchive) {
    // Skipped where POSIX is not available.
    POSIX_ONLY("downloads onto /dev/full, a disk that is always full");
    // /dev/full takes the open and refuses every write with ENOSPC. A small
    // body fails when the writer's buffer is written out, a large one at once.
    for (const std::size_t size : {std::size_t{100}, std::size_t{3 * kMiB}}) {
        SCOPED_TRACE(size);
        // Removed and recreated each pass because creating the symlink fails when the link already
        // exists.
        fs::remove_all(install());
        fs::create_directories(cache());
        fs::create_symlink("/dev/full", cache() / "client.zip");
        server.serve("/c.zip", std::string(size, 'z'));
        const WorkerRun r = run(server.url("/c.zip"));
        // The message names the cache path, not the symlink's target.
        EXPECT_EQ(failure(r), "cannot write " + (cache() / "client.zip").string() + ": No space left on device (os error 28)");
        EXPECT_TRUE(unpacking_messages(r.messages).empty());
    }
}

// 12 MiB leaves plenty unread when the cancel lands at the first report.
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
    // The file holds exactly what had been reported, showing nothing was read or written after the
    // cancel.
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
    // Counts stalls across cases so the canceller waits for this case's stall and not one already
    // seen.
    std::size_t stalls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh flag, since the previous case left it set.
        flag = new_cancel_flag();
        server.serve("/c.zip", testing::faulty_route(std::string(2 * kMiB, 's'), c.mode, 300000));
        // Waits briefly after the stall so the worker is already blocked in its wait when cancel
        // arrives.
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
        // The limit is far below kHttpTimeout, so only the cancel can explain a run this short.
        EXPECT_LT(took, 10s);
        std::vector<std::string> lines;
        for (const std::string& l : c.logged)
            lines.push_back("install cancelled: " + fmt::format(fmt::runtime(l), server.url("/c.zip")));
        ASSERT_FALSE(r.infos().empty());
        // The last info line must be one of the lines this case allows.
        EXPECT_THAT(lines, ::testing::Contains(r.infos().back()));
        EXPECT_TRUE(r.errors().empty());
    }
}

// The archive stays in the cache even though nothing is unpacked.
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

// Message 3 is the opening Unpacking; cancelling there must leave a.txt unwritten.
TEST_F(InstallWorkerTest, CancelDuringUnpackingReportsTheOutermostMessage) {
    testing::write_7z(dir / "made.7z", {{"a.txt", "a"}, {"b.txt", "b"}});
    server.serve("/c.7z", read_file(dir / "made.7z"));
    // Connecting, closing Downloading, first Unpacking: cancel there.
    const WorkerRun r = run(server.url("/c.7z"), std::make_shared<testing::CancelAtMessage>(flag, 3));
    EXPECT_EQ(failure(r), "Cancelled");
    EXPECT_EQ(r.infos().back(), "install cancelled: cancelled");
    EXPECT_FALSE(fs::exists(install() / "a.txt"));
}

// Cancelling at message 1 sets the flag by the time creating the install folder fails.
TEST_F(InstallWorkerTest, CancelledFailureLogsOnlyTheOutermostMessage) {
    // A failure with a cause while the flag is set: the log keeps the outer
    // message alone, the window gets "Cancelled".
    write_file(install(), "a file where the install folder should be");
    const WorkerRun r = run(server.url("/c.zip"), std::make_shared<testing::CancelAtMessage>(flag, 1));
    EXPECT_EQ(failure(r), "Cancelled");
    // The OS reason after the path is dropped from this line.
    EXPECT_EQ(r.infos().back(), "install cancelled: cannot create " + install().string());
}

// Each case's lambdas take the fixture, which is why its members are public.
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
        // Clears the install folder and anything an earlier case prepared in it.
        fs::remove_all(dir / "game");
        server.clear_requests();
        // These cases expect to fail before the body matters; an unpacking error here would mean a
        // step was skipped.
        server.serve("/c.zip", "not reached");
        c.prepare(*this);
        const std::string url = c.url(*this);
        const WorkerRun r = run(url);
        const std::string expected = c.expected(*this);
        // An expected text ending in ": " is a prefix, followed by text from the client or OS that
        // varies.
        if (expected.ends_with(": ")) {
            EXPECT_EQ(failure(r).rfind(expected, 0), 0u) << failure(r);
            EXPECT_GT(failure(r).size(), expected.size());
        } else {
            EXPECT_EQ(failure(r), expected);
        }
        EXPECT_EQ(r.errors(), std::vector<std::string>{"install failed: " + failure(r)});
        // Even a refused extension leaves the install folder created, and no request reaches the
        // server.
        if (std::string_view(c.what).starts_with("wrong extension")) {
            EXPECT_TRUE(fs::is_directory(install()));
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

}  // namespace
}  // namespace launcher
