/*
 * Tests the launcher's App as a state machine, driven by hand through the fixture's fake platform
 * (os), log capture (cap), texture upload recorder (gui), temporary folders and local HTTP server.
 * The first group builds an App, sets its fields directly and calls one method at a time: the
 * construction lookup, client_root, begin_job, logic, on_install_done, choose_folder and
 * launch_game. In that group no worker runs, and a job's messages come from the sender that
 * begin_job returns. The second group starts real install and check jobs against the server and
 * steps frames with frames_until until a predicate holds. The last test expects the process to die
 * when no thread can be made for a job. Table-driven tests share one App or one tmp tree across
 * cases, so each case first resets whatever an earlier case changed.
 */
#include "app.hpp"

#include "build_config.hpp"
#include "log.hpp"
#include "support/app_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/test_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::HttpServer;
using testing::read_file;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::AppFixture;
using testing::kGame;
using testing::kLauncherBytes;

// ---- state, without workers ---------------------------------------------------------

using AppTest = AppFixture;

// Each case arranges the disk and the settings, then builds a fresh App and compares the install
// folder and the game executable it settled on. Taken together, the cases show four things: the
// launcher's own folder wins over stored settings, a client is also found one level below a
// folder, a stored game_exe is never trusted, and without the launcher's own path only the stored
// or default folder is searched.
TEST_F(AppTest, ConstructionLooksForTheGameBesideTheLauncherFirst) {
    struct Case {
        const char* name;
        std::function<void(AppTest&)> arrange;
        std::function<fs::path(const AppTest&)> install_dir;
        std::function<std::optional<fs::path>(const AppTest&)> game_exe;
    };
    const Case cases[] = {
        {"client beside the launcher, settings elsewhere",
         [](AppTest& t) {
             // The mixed case "SYSTEM/L2.Exe" is expected back unchanged as game_exe. The lookup
             // therefore matches this file even though put_client lays out a lowercase
             // "system/l2.exe".
             write_file(t.tmp / "downloads/SYSTEM/L2.Exe", kGame);
             // The settings point at another folder, yet the expected install folder is the
             // launcher's own. The folder beside the launcher is looked at before the stored one.
             write_file(t.settings_file(), R"({"install_dir": "/elsewhere", "game_exe": null})");
         },
         [](const AppTest& t) { return t.tmp / "downloads"; },
         [](const AppTest& t) { return std::optional(t.tmp / "downloads/SYSTEM/L2.Exe"); }},
        {"client one level below the launcher",
         [](AppTest& t) { put_client(t.tmp / "downloads/client"); },
         [](const AppTest& t) { return t.tmp / "downloads"; },
         [](const AppTest& t) { return std::optional(t.tmp / "downloads/client/system/l2.exe"); }},
        {"stored game executable is never used",
         [](AppTest& t) {
             put_client(t.tmp / "old");
             // The install folder named here holds nothing, while the stored game_exe names a real
             // client under "old". The expected game_exe is empty, so only the folder is searched
             // and the stored executable is ignored.
             write_file(t.settings_file(), R"({"install_dir": ")" + (t.tmp / "empty").string() +
                                               R"(", "game_exe": ")" + (t.tmp / "old/system/l2.exe").string() +
                                               R"("})");
         },
         [](const AppTest& t) { return t.tmp / "empty"; },
         [](const AppTest&) { return std::optional<fs::path>(); }},
        {"client in the stored install folder",
         [](AppTest& t) {
             put_client(t.tmp / "games/velmora");
             write_file(t.settings_file(), R"({"install_dir": ")" + (t.tmp / "games/velmora").string() + R"("})");
         },
         [](const AppTest& t) { return t.tmp / "games/velmora"; },
         [](const AppTest& t) { return std::optional(t.tmp / "games/velmora/system/l2.exe"); }},
        {"own path unknown: the stored folder alone",
         [](AppTest& t) {
             put_client(t.tmp / "downloads");
             put_client(t.default_install());
             // With os.exe cleared the launcher cannot find its own folder. The client in
             // downloads is passed over, and the default folder, which also holds a client, is the
             // one chosen.
             t.os.exe.reset();
         },
         [](const AppTest& t) { return t.default_install(); },
         [](const AppTest& t) { return std::optional(t.default_install() / "system/l2.exe"); }},
        {"no settings, no client",
         [](AppTest&) {},
         [](const AppTest& t) { return t.default_install(); },
         [](const AppTest&) { return std::optional<fs::path>(); }},
    };
    // All cases share tmp. The launcher folder and home are wiped and the launcher file is
    // rewritten each time, so a client or settings file from an earlier case cannot sway this
    // case's lookup.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "downloads");
        fs::remove_all(home());
        os.exe = tmp / "downloads/velmora-launcher";
        write_file(*os.exe, kLauncherBytes);
        c.arrange(*this);
        // The snapshot is taken after arrange, so the comparison at the end of the case checks
        // construction alone. A missing file is recorded as "" on both sides.
        const std::string settings_before = fs::exists(settings_file()) ? read_file(settings_file()) : "";

        // The gui recorder keeps uploads from earlier cases, so counts and indices are taken
        // relative to this case. Each construction adds exactly three uploads, in the order logo,
        // backdrop, glass.
        const std::size_t uploads_before = gui->uploads().size();
        App& a = make_app();
        const auto uploads = gui->uploads();
        ASSERT_EQ(uploads.size(), uploads_before + 3);
        EXPECT_EQ(uploads[uploads_before].name, "logo");
        EXPECT_EQ(uploads[uploads_before + 1].name, "backdrop");
        EXPECT_EQ(uploads[uploads_before + 2].name, "glass");
        EXPECT_EQ(a.logo.id(), uploads[uploads_before].id);
        EXPECT_EQ(a.glass.size().x, 2.0f);
        EXPECT_EQ(a.config.install_dir, c.install_dir(*this));
        EXPECT_EQ(a.config.game_exe, c.game_exe(*this));
        EXPECT_EQ(a.job, JobKind::None);
        EXPECT_EQ(a.patch_state, PatchState::Unchecked);
        EXPECT_FALSE(a.progress.has_value());
        EXPECT_FALSE(a.rx.has_value());
        EXPECT_FALSE(a.status.has_value());
        EXPECT_FALSE(is_cancelled(a.cancel));
        // The lookup is never written back by itself.
        EXPECT_EQ(fs::exists(settings_file()) ? read_file(settings_file()) : "", settings_before);
        // Construction must not reach the server: the automatic check only starts from logic,
        // never from the constructor.
        EXPECT_TRUE(server.requests().empty()) << "construction starts no job";
    }
}

// client_root is pure path arithmetic on the Config. With at least two parent levels it yields the
// folder above "system", for example "/games/velmora/client/system/l2.exe" gives
// "/games/velmora/client". A relative "system/l2.exe", "/l2.exe", "l2.exe" or no game_exe fall
// back to install_dir.
TEST_F(AppTest, ClientRootIsTheFolderThatHoldsSystem) {
    struct Case {
        std::optional<fs::path> game_exe;
        fs::path root;
    };
    const Case cases[] = {
        {std::nullopt, "/games/velmora"},
        {"/games/velmora/client/system/l2.exe", "/games/velmora/client"},
        {"/gone/system/l2.exe", "/gone"},  // not looked at on disk
        {"/system/l2.exe", "/"},
        {"system/l2.exe", "/games/velmora"},  // fewer than two parent levels
        {"/l2.exe", "/games/velmora"},
        {"l2.exe", "/games/velmora"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game_exe ? c.game_exe->string() : "none");
        // The Config is built from literals and "/gone" does not exist on disk, so any disk lookup
        // here would change the results.
        EXPECT_EQ(client_root(Config{"/games/velmora", c.game_exe}), c.root);
    }
}

// begin_job resets the per-job state: it sets job, shows Connecting, clears status and installs a
// fresh receiver and cancel flag. patch_state stays as it was, because the start methods set it,
// not begin_job.
TEST_F(AppTest, BeginJobReplacesTheChannelAndTheFlag) {
    App& a = make_app();
    a.status = "Client is up to date.";
    a.progress = progress::Done{};
    ProgressSender first = a.begin_job(JobKind::Install);
    const CancelFlag first_flag = a.cancel;
    EXPECT_EQ(a.job, JobKind::Install);
    EXPECT_EQ(a.progress, Progress(progress::Connecting{}));
    EXPECT_FALSE(a.status.has_value());
    ASSERT_TRUE(a.rx.has_value());
    EXPECT_EQ(a.patch_state, PatchState::Unchecked) << "the starts set the check state, not begin_job";

    ProgressSender second = a.begin_job(JobKind::Patch);
    EXPECT_EQ(a.job, JobKind::Patch);
    // Each job gets a new flag object. Cancelling the second job's flag later leaves first_flag
    // clear, so a stale worker cannot be stopped by a later Cancel.
    EXPECT_NE(a.cancel, first_flag);
    EXPECT_FALSE(is_cancelled(a.cancel));
    // The first job is no longer heard, and Cancel no longer reaches it.
    EXPECT_FALSE(first.tx.send(progress::Done{}));
    first.send(progress::Failed{"late"});
    second.send(progress::Checking{1, 4});
    cancel(a.cancel);
    EXPECT_FALSE(is_cancelled(first_flag));
    // logic reads only the current receiver, so the Failed sent on the old channel never shows.
    // The second sender is still alive, so the channel stays open and rx remains set.
    a.logic();
    EXPECT_EQ(a.progress, Progress(progress::Checking{1, 4}));
    EXPECT_TRUE(a.rx.has_value());
    EXPECT_FALSE(a.status.has_value());
    a.rx.reset();  // nothing runs behind these hand-made jobs
}

// The frame's reactions to what a job sent, with the job's messages sent by
// the test itself through the sender that begin_job returns.
TEST_F(AppTest, LogicReactsToTheLastMessageOfTheFrame) {
    struct Case {
        const char* name;
        JobKind kind;
        PatchState state_before;
        std::vector<Progress> sent;
        bool sender_gone;  // the worker let go of its sender after sending
        Progress shown;
        std::optional<std::string> status;
        PatchState state_after;
        bool still_tracked;
    };
    using namespace progress;
    // Rules the table pins down. Only the last message of a frame is shown. Done after a check
    // sets UpToDate with "Client is up to date.", and Failed after a check sets Failed with its
    // text as status. A failed install leaves patch_state alone, and with no client no check
    // follows. A channel that closes with no Done or Failed becomes a synthetic failure that logs
    // one error.
    const Case cases[] = {
        {"check: several messages, then Done", JobKind::Patch, PatchState::Running,
         {Checking{0, 3}, Checking{1, 3}, Checking{2, 3}, Checking{3, 3}, Done{}}, true, Done{},
         "Client is up to date.", PatchState::UpToDate, false},
        {"check failed", JobKind::Patch, PatchState::Running, {Checking{0, 3}, Failed{"bad status from x"}}, true,
         Failed{"bad status from x"}, "bad status from x", PatchState::Failed, false},
        {"check cancelled", JobKind::Patch, PatchState::Running, {Failed{"Cancelled"}}, true, Failed{"Cancelled"},
         "Cancelled", PatchState::Failed, false},
        {"install failed, no client", JobKind::Install, PatchState::Unchecked,
         {Connecting{}, Downloading{10, std::nullopt}, Failed{"cannot write x"}}, true, Failed{"cannot write x"},
         "cannot write x", PatchState::Unchecked, false},
        {"still running", JobKind::Patch, PatchState::Running, {Connecting{}, Checking{1, 9}}, false,
         Checking{1, 9}, std::nullopt, PatchState::Running, true},
        {"Done seen before the channel closed", JobKind::Patch, PatchState::Running, {Done{}}, true, Done{},
         "Client is up to date.", PatchState::UpToDate, false},
        {"check ended without a final message", JobKind::Patch, PatchState::Running, {Checking{1, 9}}, true,
         Failed{"The job stopped without finishing."}, "The job stopped without finishing.", PatchState::Failed,
         false},
        {"install ended without any message", JobKind::Install, PatchState::Unchecked, {}, true,
         Failed{"The job stopped without finishing."}, "The job stopped without finishing.", PatchState::Unchecked,
         false},
    };
    App& a = make_app();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        a.patch_state = c.state_before;
        // The sender is held in an optional so that resetting it can stand for a worker thread
        // ending and dropping its end of the channel.
        std::optional<ProgressSender> sender(a.begin_job(c.kind));
        for (const auto& m : c.sent) sender->send(m);
        // The sender is dropped only after all messages are queued. logic then sees both the last
        // message and the closed channel in one frame, as in "Done seen before the channel
        // closed".
        if (c.sender_gone) sender.reset();
        a.logic();
        EXPECT_EQ(a.progress, c.shown);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.patch_state, c.state_after);
        EXPECT_EQ(a.rx.has_value(), c.still_tracked);
        EXPECT_EQ(a.job, c.kind) << "no other job started";
        // A case counts as lost only when the shown Failed text begins "The job", meaning logic
        // made it up itself. Exactly one error log is expected then, and none for real failures.
        const bool lost = std::get_if<Failed>(&c.shown) && std::get<Failed>(c.shown).text.starts_with("The job");
        EXPECT_EQ(cap.messages(kAppTarget, log::Level::Error).size(), lost ? 1u : 0u);
        // This drops the receiver left open by the "still running" case, so the next case's
        // channel is the only one tracked.
        a.rx.reset();
    }
    // An empty frame changes nothing.
    const auto before = a.progress;
    a.logic();
    EXPECT_EQ(a.progress, before);
    EXPECT_TRUE(server.requests().empty());
}

// The automatic check requires game_exe to name an existing regular file, and logic tests that
// each frame rather than trusting the lookup made at construction.
TEST_F(AppTest, NoAutomaticCheckWithoutAGameFile) {
    put_client(tmp / "games/velmora");
    write_file(settings_file(), R"({"install_dir": ")" + (tmp / "games/velmora").string() + R"("})");
    App& a = make_app();
    ASSERT_TRUE(a.config.game_exe.has_value());
    fs::remove(*a.config.game_exe);  // deleted after the lookup
    // Three frames show that the missing file keeps blocking the start on every frame, not just
    // the first.
    for (int i = 0; i < 3; ++i) a.logic();
    EXPECT_EQ(a.job, JobKind::None);
    EXPECT_FALSE(a.rx.has_value());
    // A folder of that name is no file either.
    fs::create_directory(*a.config.game_exe);
    a.logic();
    EXPECT_EQ(a.job, JobKind::None);
    // Neither does a check start while one is tracked, or once checked.
    a.patch_state = PatchState::Failed;
    fs::remove(*a.config.game_exe);
    // Restoring a real game file leaves the Failed state as the only thing that can hold the check
    // back. Nothing still starts, so a check begins by itself only before one has run.
    write_file(*a.config.game_exe, kGame);
    a.logic();
    EXPECT_EQ(a.job, JobKind::None);
    EXPECT_TRUE(server.requests().empty());
}

// on_install_done drops the job's receiver, looks up the game in the default folder, saves
// settings and moves the launcher there, returning the notice. The cases differ only in the
// launcher's own path: moved, already in place, copied when the original cannot go, or unknown,
// which logs a warning but still saves.
TEST_F(AppTest, AfterAnInstallTheLauncherMovesAndTheNoticeSaysHow) {
    put_client(default_install());
    // A launcher whose old file cannot be deleted: a /proc link to an open
    // file (renames across file systems fail, copies read through it, and
    // not even root may unlink it).
    const fs::path undeletable_source = tmp / "undeletable";
    write_file(undeletable_source, kLauncherBytes);
    // The descriptor stays open for the whole test so the /proc/self/fd link keeps resolving. It
    // is closed only after the final check on the source.
    const int fd = ::open(undeletable_source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const fs::path proc_link = fs::path("/proc/self/fd") / std::to_string(fd);

    struct Case {
        const char* name;
        std::optional<fs::path> exe;
        std::string notice;
        std::vector<std::string> infos;
        std::vector<std::string> warns;
        fs::path launcher_now;
    };
    const fs::path target = default_install() / "velmora-launcher";
    const Case cases[] = {
        {"moved", tmp / "downloads/velmora-launcher", "Installation complete. Launcher moved to the game folder.",
         {"launcher moved to " + target.string()}, {}, target},
        {"already there", target, "Installation complete.", {}, {}, target},
        {"copied", proc_link,
         "Installation complete. Launcher copied to the game folder — you can delete the one you downloaded.",
         {"launcher copied to " + (default_install() / proc_link.filename()).string() + ", original left behind"},
         {},
         default_install() / proc_link.filename()},
        {"own path unknown", std::nullopt, "Installation complete.", {},
         {"could not move launcher into the game folder: cannot determine current executable: No such file or "
          "directory (os error 2)"},
         {}},
    };
    App& a = make_app();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        // The settings file is removed before each case, so the exact text compared below comes
        // from this case's on_install_done alone.
        fs::remove(settings_file());
        os.exe = c.exe;
        // Clearing game_exe first means the expectation below proves on_install_done ran the
        // lookup itself.
        a.config.game_exe.reset();
        // rx is given an open receiver so the next assertions can show that on_install_done
        // releases it.
        a.rx = open_job_channel(nullptr).receiver;
        EXPECT_EQ(a.on_install_done(), c.notice);
        EXPECT_FALSE(a.rx.has_value());
        EXPECT_EQ(a.config.game_exe, default_install() / "system/l2.exe");
        EXPECT_EQ(cap.messages(kAppTarget, log::Level::Info), c.infos);
        EXPECT_EQ(cap.messages(kAppTarget, log::Level::Warn), c.warns);
        if (!c.launcher_now.empty()) {
            EXPECT_EQ(read_file(c.launcher_now), kLauncherBytes);
        }
        // The saved form is exact: two-space indent, install_dir before game_exe, and no trailing
        // newline.
        EXPECT_EQ(read_file(settings_file()), "{\n  \"install_dir\": " + testing::json_string(default_install().string()) +
                                                  ",\n  \"game_exe\": " +
                                                  testing::json_string((default_install() / "system/l2.exe").string()) +
                                                  "\n}");
    }
    // After the copy case the source behind the /proc link must still hold the launcher bytes
    // untouched.
    EXPECT_EQ(read_file(undeletable_source), kLauncherBytes);
    ::close(fd);
}

// choose_folder asks the picker once, starting from the current install folder. A cancelled pick
// changes nothing. A picked folder becomes install_dir, is searched for a client one level down,
// and resets patch_state to Unchecked. Status, progress and job are never touched, and a failed
// save costs one warning but still keeps the new folder in memory.
TEST_F(AppTest, FolderChoice) {
    put_client(tmp / "library/client");
    struct Case {
        const char* name;
        std::optional<fs::path> picked;
        bool settings_writable;
        fs::path install_dir;
        std::optional<fs::path> game_exe;
        PatchState state;
        bool saved;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, true, "/before", fs::path("/before/system/l2.exe"), PatchState::Failed, false},
        {"client one level down", tmp / "library", true, tmp / "library", tmp / "library/client/system/l2.exe",
         PatchState::Unchecked, true},
        {"no client there", tmp / "empty", true, tmp / "empty", std::nullopt, PatchState::Unchecked, true},
        {"settings not writable", tmp / "library", false, tmp / "library", tmp / "library/client/system/l2.exe",
         PatchState::Unchecked, false},
    };
    App& a = make_app();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        fs::remove_all(home() / ".config");
        // A plain file where ".config" should be a folder makes creating the settings folder fail
        // with ENOTDIR, os error 20.
        if (!c.settings_writable) write_file(home() / ".config", "a file where the folder should be");
        a.config = Config{"/before", fs::path("/before/system/l2.exe")};
        a.patch_state = PatchState::Failed;
        a.status = "Cancelled";
        a.progress = progress::Failed{"Cancelled"};
        os.pick_calls.clear();
        // The fake picker answers from this list, one entry per call. A nullopt entry stands for
        // the user cancelling the dialog.
        os.picks = {c.picked};

        a.choose_folder();
        ASSERT_EQ(os.pick_calls.size(), 1u);
        EXPECT_EQ(os.pick_calls[0].title, "Choose install folder");
        EXPECT_EQ(os.pick_calls[0].start, "/before");
        EXPECT_EQ(a.config.install_dir, c.install_dir);
        EXPECT_EQ(a.config.game_exe, c.game_exe);
        EXPECT_EQ(a.patch_state, c.state);
        // Nothing else: no job, the old texts stay.
        EXPECT_EQ(a.status, "Cancelled");
        EXPECT_EQ(a.progress, Progress(progress::Failed{"Cancelled"}));
        EXPECT_EQ(a.job, JobKind::None);
        EXPECT_EQ(fs::is_regular_file(settings_file()), c.saved);
        if (c.saved) {
            EXPECT_NE(read_file(settings_file()).find(testing::json_string(c.install_dir.string())), std::string::npos);
        }
        if (c.settings_writable) {
            EXPECT_THAT(cap.messages(kAppTarget, log::Level::Warn), IsEmpty());
        } else {
            EXPECT_THAT(cap.messages(kAppTarget, log::Level::Warn),
                        ElementsAre("could not persist config: Not a directory (os error 20)"));
        }
    }
}

// launch_game without game_exe only sets a status. Otherwise it makes one shell call with "IP="
// plus the built-in server address and the executable's own folder as the working directory.
// Success clears the status, a refusal gives the permission message, and any other error reads
// "failed to start <path>: <message> (os error N)".
TEST_F(AppTest, PlaySetsOrClearsTheStatus) {
    const fs::path exe = put_client(tmp / "client");
    struct Case {
        const char* name;
        std::optional<fs::path> game_exe;
        platform::ShellStartResult answer;
        std::optional<std::string> status;
        std::size_t shell_calls;
    };
    const Case cases[] = {
        {"started", exe, {}, std::nullopt, 1},
        {"no game executable", std::nullopt, {}, "Game executable not found — try reinstalling.", 0},
        {"declined", exe, std::unexpected(platform::ShellStartError{.cancelled = true}),
         "Launch cancelled — the game needs permission to start.", 1},
        {"shell error", exe, std::unexpected(platform::ShellStartError{.os_code = 13}),
         "failed to start " + exe.string() + ": Permission denied (os error 13)", 1},
    };
    App& a = make_app();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os.shell_calls.clear();
        os.shell_answer = c.answer;
        a.config.game_exe = c.game_exe;
        a.status = "Client is up to date.";
        launch_game(a);
        EXPECT_EQ(a.status, c.status);
        ASSERT_EQ(os.shell_calls.size(), c.shell_calls);
        if (c.shell_calls == 1) {
            EXPECT_EQ(os.shell_calls[0].file, exe);
            EXPECT_EQ(os.shell_calls[0].argument, std::string("IP=") + build_config::GAME_SERVER_IP);
            EXPECT_EQ(os.shell_calls[0].working_dir, tmp / "client/system");
        }
    }
    // No case may log anything: every outcome is reported through the status line alone.
    EXPECT_THAT(cap.events(), IsEmpty());
}

TEST_F(AppTest, ABuiltInSettingPointsEachJobAtTheDownloadHost) {
    const Endpoints built_in = Endpoints::built_in();
    EXPECT_EQ(built_in.manifest_url, build_config::MANIFEST_URL);
    EXPECT_EQ(built_in.archive_url, build_config::CLIENT_ARCHIVE_URL);
    EXPECT_TRUE(built_in.manifest_url.ends_with("/client/manifest.json"));
    EXPECT_TRUE(built_in.archive_url.ends_with(".zip"));
}

// ---- real jobs against the local host -------------------------------------------------

using AppJobTest = AppFixture;

// ctest-label threaded: AppJobTest
TEST_F(AppJobTest, FirstRunInstallsMovesTheLauncherAndChecksTheClient) {
    // publish_client serves both the archive and the manifest. With no client on disk, the first
    // frame must start nothing.
    publish_client();
    App& a = make_app();
    a.logic();
    EXPECT_EQ(a.job, JobKind::None) << "no client, so nothing starts by itself";

    // start_install sets the job and shows Connecting immediately, and resets patch_state to
    // Unchecked.
    a.start_install();
    EXPECT_EQ(a.job, JobKind::Install);
    EXPECT_EQ(a.patch_state, PatchState::Unchecked);
    EXPECT_EQ(a.progress, Progress(progress::Connecting{}));

    // The frame that handles the install's Done.
    ASSERT_TRUE(frames_until([&] { return a.job == JobKind::Patch; }));
    const fs::path exe = default_install() / "system/l2.exe";
    EXPECT_EQ(a.patch_state, PatchState::Running);
    EXPECT_EQ(a.progress, Progress(progress::Connecting{}));
    EXPECT_EQ(a.status, "Installation complete. Launcher moved to the game folder.");
    EXPECT_TRUE(a.rx.has_value());
    EXPECT_EQ(a.config.game_exe, exe);
    EXPECT_EQ(read_file(settings_file()), "{\n  \"install_dir\": " + testing::json_string(default_install().string()) +
                                              ",\n  \"game_exe\": " + testing::json_string(exe.string()) + "\n}");
    EXPECT_EQ(read_file(default_install() / "velmora-launcher"), kLauncherBytes);
    // The launcher was moved, not copied, so the downloaded file is gone.
    EXPECT_FALSE(fs::exists(tmp / "downloads/velmora-launcher"));
    EXPECT_THAT(cap.messages(kAppTarget, log::Level::Info),
                ElementsAre("launcher moved to " + (default_install() / "velmora-launcher").string()));

    // The notice stays while the check runs, until its own end replaces it.
    ASSERT_TRUE(frames_until([&] { return !a.rx.has_value(); }));
    EXPECT_EQ(a.patch_state, PatchState::UpToDate);
    EXPECT_EQ(a.progress, Progress(progress::Done{}));
    EXPECT_EQ(a.status, "Client is up to date.");
    EXPECT_EQ(read_file(exe), kGame);
    // Nothing starts again by itself.
    a.logic();
    EXPECT_FALSE(a.rx.has_value());
    // A single manifest request proves the check ran once and no later frame began another.
    EXPECT_EQ(server.requests("/client/manifest.json").size(), 1u);
}

// The archive lacks the game, so game_exe is saved as null. The check still runs, on the install
// folder itself, and passes because the manifest lists only readme.txt.
TEST_F(AppJobTest, AnArchiveWithoutTheGameStillSavesAndChecksTheInstallFolder) {
    testing::zip::Archive archive;
    archive.entries = {testing::zip::stored("readme.txt", "no game here")};
    server.serve("/client/client.zip", archive.build());
    server.serve("/client/manifest.json", testing::manifest_json({testing::entry_for("readme.txt", "no game here")}));
    App& a = make_app();
    a.start_install();
    ASSERT_TRUE(frames_until([&] { return a.job == JobKind::Patch; }));
    EXPECT_FALSE(a.config.game_exe.has_value());
    EXPECT_NE(read_file(settings_file()).find("\"game_exe\": null"), std::string::npos);
    ASSERT_TRUE(frames_until([&] { return !a.rx.has_value(); }));
    EXPECT_EQ(a.patch_state, PatchState::UpToDate);
    EXPECT_EQ(server.requests("/client/manifest.json").size(), 1u);
}

// With a client on disk, the first frame starts the check without a click.
TEST_F(AppJobTest, TheCheckStartsByItselfAndUsesTheClientRoot) {
    publish_manifest();
    // The client one level below the launcher: the launcher's folder is the
    // install folder, and the check runs on the folder that holds `system`.
    put_client(tmp / "downloads/client");
    App& a = make_app();
    a.logic();
    EXPECT_EQ(a.job, JobKind::Patch);
    EXPECT_EQ(a.patch_state, PatchState::Running);
    ASSERT_TRUE(frames_until([&] { return !a.rx.has_value(); }));
    EXPECT_EQ(a.patch_state, PatchState::UpToDate);
    EXPECT_EQ(a.status, "Client is up to date.");
    EXPECT_FALSE(fs::exists(tmp / "downloads/system")) << "nothing was fetched into the install folder itself";
}

TEST_F(AppJobTest, AFailedReinstallIsFollowedByACheckOfTheEarlierClient) {
    publish_manifest();  // no archive published: the install fails with 404
    put_client(default_install());
    App& a = make_app();
    a.logic();
    ASSERT_TRUE(frames_until([&] { return !a.rx.has_value(); }));
    // The earlier client is confirmed UpToDate first. The reinstall that follows then visibly
    // resets patch_state to Unchecked.
    ASSERT_EQ(a.patch_state, PatchState::UpToDate);

    a.start_install();
    EXPECT_EQ(a.patch_state, PatchState::Unchecked);
    // The frame that handles the install's failure starts the check, whose
    // start clears the failure text.
    ASSERT_TRUE(frames_until([&] { return a.job == JobKind::Patch; }));
    EXPECT_EQ(a.patch_state, PatchState::Running);
    EXPECT_FALSE(a.status.has_value());
    EXPECT_EQ(a.progress, Progress(progress::Connecting{}));
    ASSERT_TRUE(frames_until([&] { return !a.rx.has_value(); }));
    EXPECT_EQ(a.status, "Client is up to date.");
    // One archive request shows the failed install is not retried. The next step after it is the
    // check of the earlier client.
    EXPECT_EQ(server.requests("/client/client.zip").size(), 1u);
}

// Saving fails at the end of the install, yet the install finishes and the check runs from the
// in-memory config. Only one warning is logged across the whole run.
TEST_F(AppJobTest, AnUnwritableSettingsFolderCostsOneWarning) {
    publish_client();
    write_file(home() / ".config", "a file where the folder should be");
    App& a = make_app();
    a.start_install();
    ASSERT_TRUE(frames_until([&] { return a.job == JobKind::Patch; }));
    EXPECT_EQ(a.status, "Installation complete. Launcher moved to the game folder.");
    EXPECT_EQ(a.config.game_exe, default_install() / "system/l2.exe");
    EXPECT_THAT(cap.messages(kAppTarget, log::Level::Warn),
                ElementsAre("could not persist config: Not a directory (os error 20)"));
    ASSERT_TRUE(frames_until([&] { return !a.rx.has_value(); }));
    EXPECT_EQ(a.patch_state, PatchState::UpToDate);
}

TEST_F(AppJobTest, CancelledCheckEndsAsFailed) {
    // A manifest whose file arrives slowly, so that Cancel lands mid-download.
    const std::string big = testing::random_bytes(8 << 20, 3);
    HttpServer::Route slow;
    slow.body = std::make_shared<const std::string>(big);
    slow.pace = 5ms;
    server.serve("/client/big.bin", slow);
    server.serve("/client/manifest.json", testing::manifest_json({testing::entry_for("big.bin", big)}));
    App& a = make_app();
    a.start_patch();
    // The wait is for an Updating message, so the flag is set while the file download is under way
    // rather than during the manifest fetch.
    ASSERT_TRUE(frames_until([&] { return a.progress && std::holds_alternative<progress::Updating>(*a.progress); }));
    cancel(a.cancel);
    EXPECT_TRUE(a.rx.has_value()) << "Cancel only sets the flag";
    ASSERT_TRUE(frames_until([&] { return !a.rx.has_value(); }));
    // The worker reports a cancel as an ordinary Failed "Cancelled". logic then treats it like any
    // failed check: it becomes the status and Failed is the state.
    EXPECT_EQ(a.progress, Progress(progress::Failed{"Cancelled"}));
    EXPECT_EQ(a.status, "Cancelled");
    EXPECT_EQ(a.patch_state, PatchState::Failed);
}

// ---- a thread refused --------------------------------------------------------------

using AppDeathTest = AppFixture;

// The death statement runs in a child process, so refuse_new_threads affects only the child. The
// regex is anchored at the start of the message start_install dies with.
TEST_F(AppDeathTest, NoThreadForAJobStopsTheProcess) {
    App& a = make_app();
    EXPECT_DEATH(
        {
            testing::refuse_new_threads();
            a.start_install();
        },
        "^failed to spawn thread: Resource temporarily unavailable \\(os error 11\\)");
    // Only the child ran start_install, so the parent's App never started a job and is released
    // here before fixture teardown.
    app.reset();
}

}  // namespace
}  // namespace launcher
