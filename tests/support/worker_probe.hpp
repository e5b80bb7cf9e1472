// What worker and stream tests share: reading a body or entry to its end,
// taking every message a worker sent, and cancelling at a chosen message.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "progress.hpp"

namespace launcher::progress {
// Readable messages in failed expectations.
inline void PrintTo(const Progress& p, std::ostream* os) { *os << describe(p); }
}  // namespace launcher::progress

namespace launcher::testing {

// Reads to the end in pieces of `piece` bytes; the error of the first failing read.
template <class Reader>
[[nodiscard]] Result<std::string> read_all(Reader& reader, std::size_t piece = 1 << 20) {
    std::string out;
    std::vector<std::byte> buffer(piece);
    for (;;) {
        auto n = reader.read(buffer);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return out;
        out.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
}

// Every message waiting in the channel, in order.
[[nodiscard]] inline std::vector<Progress> drain(ProgressChannel::Receiver& rx) {
    std::vector<Progress> out;
    while (auto m = rx.try_recv()) out.push_back(std::move(*m));
    return out;
}

// Runs `entry` as the window runs a job (a new channel, the worker on a thread
// of its own), waits for the thread to end and returns every message it sent.
[[nodiscard]] inline std::vector<Progress> run_worker(WorkerEntry entry, WorkerJob job,
                                                      std::shared_ptr<GuiContext> ctx = nullptr) {
    JobChannel channel = open_job_channel(std::move(ctx));
    auto thread = spawn_worker(std::move(entry), std::move(channel.sender), std::move(job));
    if (!thread) fatal(thread.error().long_form());
    thread->join();
    return drain(channel.receiver);
}

// Sets the job's cancel flag at the n-th repaint request (1-based), i.e.
// right after the worker sent its n-th message: a deterministic point inside
// a run.
class CancelAtMessage final : public GuiContext {
public:
    CancelAtMessage(CancelFlag flag, int n) : flag_(std::move(flag)), at_(n) {}
    void request_repaint() override {
        if (++count_ == at_) cancel(flag_);
    }

private:
    CancelFlag flag_;
    int at_;
    std::atomic<int> count_{0};
};

}  // namespace launcher::testing
