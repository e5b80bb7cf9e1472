/*
 * Exercises the channel that carries download progress from a worker thread to the window. It
 * covers the Progress variant and its describe text, a channel with one receiver and copyable
 * senders, and ProgressSender, which pairs a channel sender with an optional GuiContext and asks
 * for one repaint per message. It also checks the shared cancel flag. Later tests start a worker
 * through spawn_worker or testing::run_worker and check three things: the worker runs off the
 * calling thread, it sees its job's URL and flag, and the receiver reports Disconnected once the
 * worker lets go of its sender. A refused thread creation is tested in a child process, where it
 * must yield an error and still close the channel.
 */
#include "progress.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "log.hpp"
#include "support/posix_only.hpp"
#include "support/subprocess.hpp"
#include "support/worker_probe.hpp"

namespace launcher {
namespace {

using namespace launcher::progress;

// A GuiContext that only counts repaint requests, so tests can check how many each send asked for;
// the counter is atomic because several sender threads may call it at once.
class CountingGui final : public GuiContext {
public:
    // Relaxed ordering is enough because the count is read only on the sending thread or after the
    // senders are joined.
    void request_repaint() override { count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> count{0};
};

// Pins the index of every alternative, so reordering the alternatives of Progress fails here
// rather than changing what a receiver decodes.
TEST(ProgressTest, VariantOrderIsTheWireOrder) {
    EXPECT_EQ(Progress(Connecting{}).index(), 0u);
    EXPECT_EQ(Progress(Downloading{1, std::nullopt}).index(), 1u);
    EXPECT_EQ(Progress(Checking{0, 3}).index(), 2u);
    EXPECT_EQ(Progress(Updating{"a", 1, 2}).index(), 3u);
    EXPECT_EQ(Progress(Unpacking{0, 0}).index(), 4u);
    EXPECT_EQ(Progress(Done{}).index(), 5u);
    EXPECT_EQ(Progress(Failed{"x"}).index(), 6u);
}

// The expected texts fix the format: an empty optional prints as None and a set one as Some(n),
// strings are double-quoted, and Failed uses the tuple form without braces.
TEST(ProgressTest, DescribeShowsFields) {
    EXPECT_EQ(describe(Downloading{5, std::nullopt}), "Downloading { done: 5, total: None }");
    EXPECT_EQ(describe(Downloading{5, 9}), "Downloading { done: 5, total: Some(9) }");
    EXPECT_EQ(describe(Updating{"system/a.dat", 1, 2}), "Updating { file: \"system/a.dat\", done: 1, total: 2 }");
    EXPECT_EQ(describe(Failed{"Cancelled"}), "Failed(\"Cancelled\")");
}

// ctest-label threaded: ChannelTest
TEST(ChannelTest, TryRecvTellsEmptyFromClosed) {
    // try_recv returns either a value or an error that tells Empty (a sender is still alive) from
    // Disconnected (every sender gone and the queue drained).
    auto [tx, rx] = Channel<int>::make();
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.send(2));
    { auto dropped = std::move(tx); }
    // Values sent before the sender went are still delivered, in order.
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.try_recv().value(), 2);
    // Disconnected comes only after the queued values are drained, not as soon as the last sender
    // is dropped.
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);
}

// Copying a sender adds a holder, so dropping the original still leaves `second`: the receiver
// sees Empty, not Disconnected, and later sends still arrive.
TEST(ChannelTest, ClonedSendersKeepItOpen) {
    auto [tx, rx] = Channel<int>::make();
    auto second = tx;
    { auto dropped = std::move(tx); }
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    EXPECT_TRUE(second.send(3));
    EXPECT_EQ(rx.try_recv().value(), 3);
}

TEST(ChannelTest, SendAfterReceiverIsGoneDrops) {
    auto [tx, rx] = Channel<int>::make();
    { auto dropped = std::move(rx); }
    // With no receiver left, send reports false instead of failing.
    EXPECT_FALSE(tx.send(1));
}

TEST(ChannelTest, ManyProducersLoseNothing) {
    auto [tx, rx] = Channel<int>::make();
    // Each thread sends t * kEach + i, so a value gives its producer (v / kEach) and its place in
    // that producer's sequence (v % kEach); for example, 12007 is producer 2, index 2007.
    constexpr int kThreads = 8, kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([tx = tx, t]() mutable {
            for (int i = 0; i < kEach; ++i) tx.send(t * kEach + i);
        });
    { auto dropped = std::move(tx); }
    std::vector<int> seen(kThreads * kEach, 0);
    std::vector<int> last(kThreads, -1);
    // Spins on Empty with a yield and stops only at Disconnected, so every value is drained before
    // the threads are joined.
    while (true) {
        auto v = rx.try_recv();
        if (!v) {
            if (v.error() == TryRecvError::Disconnected) break;
            std::this_thread::yield();
            continue;
        }
        ++seen[*v];
        // Each producer's values arrive in its own order.
        EXPECT_GT(*v % kEach, last[*v / kEach]);
        // last starts at -1 for each producer, so index 0 passes the ordering check.
        last[*v / kEach] = *v % kEach;
    }
    for (auto& t : threads) t.join();
    // Each value seen exactly once means none was lost or duplicated.
    for (int n : seen) ASSERT_EQ(n, 1);
}

// ctest-label threaded: ProgressSenderTest
TEST(ProgressSenderTest, DeliversAndRequestsARepaintPerMessage) {
    auto gui = std::make_shared<CountingGui>();
    auto [tx, rx] = ProgressChannel::make();
    ProgressSender sender{std::move(tx), gui};
    sender.send(Connecting{});
    sender.send(Checking{0, 2});
    // Checked before anything is received, so the repaint is requested inside send itself, once
    // per message.
    EXPECT_EQ(gui->count.load(), 2);
    EXPECT_EQ(rx.try_recv().value(), Progress(Connecting{}));
    EXPECT_EQ(rx.try_recv().value(), Progress(Checking{0, 2}));
}

TEST(ProgressSenderTest, WithoutContextDeliversOnly) {
    auto [tx, rx] = ProgressChannel::make();
    // A null context is allowed: send then only delivers.
    ProgressSender sender{std::move(tx), nullptr};
    sender.send(Done{});
    EXPECT_EQ(rx.try_recv().value(), Progress(Done{}));
}

// log::Capture records log events during the test; with the receiver gone, the send must neither
// log nor fail, yet still ask for a repaint.
TEST(ProgressSenderTest, ReceiverGoneDropsSilentlyAndStillRepaints) {
    log::Capture logs;
    auto gui = std::make_shared<CountingGui>();
    auto [tx, rx] = ProgressChannel::make();
    { auto dropped = std::move(rx); }
    ProgressSender sender{std::move(tx), gui};
    sender.send(Failed{"x"});
    EXPECT_EQ(gui->count.load(), 1);
    EXPECT_TRUE(logs.events().empty());
}

// Eight senders copied from the shared tx start together at `go`, while the main thread drops the
// receiver after at most 100 receives. The total of 16000 shows that every send requests a repaint
// whether or not the receiver still exists.
TEST(ProgressSenderTest, ReceiverGoneWhileManyThreadsSend) {
    auto gui = std::make_shared<CountingGui>();
    auto [tx, rx] = ProgressChannel::make();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([sender = ProgressSender{tx, gui}, &go]() mutable {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) sender.send(Unpacking{static_cast<std::uint64_t>(i), 2000});
        });
    go = true;
    // Takes a few messages first, so the receiver disappears while the senders are mid-stream.
    for (int i = 0; i < 100; ++i) (void)rx.try_recv();
    { auto dropped = std::move(rx); }
    for (auto& t : threads) t.join();
    EXPECT_EQ(gui->count.load(), 8 * 2000);
}

// Copies of a CancelFlag share one state: cancelling through window shows through job.cancel,
// while a fresh flag starts clear.
TEST(CancelFlagTest, NewFlagIsClearAndSharedBetweenHolders) {
    CancelFlag window = new_cancel_flag();
    WorkerJob job{"u", "d", window};
    EXPECT_FALSE(is_cancelled(job.cancel));
    cancel(window);
    EXPECT_TRUE(is_cancelled(job.cancel));
    EXPECT_FALSE(is_cancelled(new_cancel_flag()));
}

// ---- starting a job -------------------------------------------------------------

// ctest-label threaded: JobStartTest
TEST(JobStartTest, WorkerRunsOnItsOwnThreadWithTheJobsChannelAndFlag) {
    auto gui = std::make_shared<CountingGui>();
    CancelFlag flag = new_cancel_flag();
    const auto caller = std::this_thread::get_id();
    std::thread::id worker_thread;
    std::string url_seen;
    CancelFlag flag_seen;
    // testing::run_worker runs the body with the job and context and returns the messages it sent,
    // in order, as the final comparison expects.
    const auto messages = testing::run_worker(
        [&](ProgressSender sender, WorkerJob job) {
            worker_thread = std::this_thread::get_id();
            url_seen = job.url;
            flag_seen = job.cancel;
            sender.send(Connecting{});
            sender.send(Done{});
        },
        WorkerJob{"http://host/x", "dir", flag}, gui);
    EXPECT_NE(worker_thread, caller);
    EXPECT_EQ(url_seen, "http://host/x");
    // The job hands the worker a flag equal to the caller's, so cancelling from the window reaches
    // it.
    EXPECT_EQ(flag_seen, flag);
    EXPECT_EQ(messages, (std::vector<Progress>{Connecting{}, Done{}}));
    EXPECT_EQ(gui->count.load(), 2);
}

// open_job_channel(nullptr) gives a sender and receiver without a repaint context; spawn_worker
// takes the sender by move and returns the thread or an error.
TEST(JobStartTest, ChannelClosesWhenTheWorkerLetsGoOfItsSender) {
    JobChannel channel = open_job_channel(nullptr);
    auto thread = spawn_worker([](ProgressSender, WorkerJob) {}, std::move(channel.sender),
                               WorkerJob{"u", "d", new_cancel_flag()});
    ASSERT_TRUE(thread.has_value());
    // After join, the body has ignored its sender, so the receiver reporting Disconnected shows
    // that nothing else keeps the sender alive.
    thread->join();
    auto r = channel.receiver.try_recv();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), TryRecvError::Disconnected);
}

// Runs in a child process so that refusing threads does not affect the test runner. The child
// exits with 0 only if spawning failed and the channel closed, with 1 if a thread was made, and
// with 2 if the sender stayed open. stderr must start with the error's long form.
TEST(JobStartDeathTest, ARefusedThreadIsAnErrorAndReleasesTheSender) {
    POSIX_ONLY("limits a child process's threads per user (RLIMIT_NPROC)");
    EXPECT_EXIT(
        {
            testing::refuse_new_threads();
            JobChannel channel = open_job_channel(nullptr);
            auto thread = spawn_worker([](ProgressSender, WorkerJob) {}, std::move(channel.sender),
                                       WorkerJob{"u", "d", new_cancel_flag()});
            const bool closed = !channel.receiver.try_recv() &&
                                channel.receiver.try_recv().error() == TryRecvError::Disconnected;
            // _Exit: the leak checker's own thread at exit would be refused too.
            if (thread.has_value()) {
                std::fputs("a thread was created\n", stderr);
                std::_Exit(1);
            }
            std::fputs((thread.error().long_form() + "\n").c_str(), stderr);
            std::_Exit(closed ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "^failed to spawn thread: Resource temporarily unavailable \\(os error 11\\)");
}

}  // namespace
}  // namespace launcher
