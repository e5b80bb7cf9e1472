// What crosses the border between a worker thread and the window: the
// progress message, the sender that carries it, and the job description with
// its cancel flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "cancel.hpp"
#include "error.hpp"

namespace launcher {

namespace progress {
struct Connecting {
    bool operator==(const Connecting&) const = default;
};
struct Downloading {
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    bool operator==(const Downloading&) const = default;
};
struct Checking {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const Checking&) const = default;
};
struct Updating {
    std::string file;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const Updating&) const = default;
};
struct Unpacking {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const Unpacking&) const = default;
};
struct Done {
    bool operator==(const Done&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
}  // namespace progress

// The variant index is the message's kind, 0 to 6, in this order.
using Progress = std::variant<progress::Connecting, progress::Downloading, progress::Checking,
                              progress::Updating, progress::Unpacking, progress::Done, progress::Failed>;

// A job's end: Done or Failed, the last message every worker sends.
[[nodiscard]] inline bool is_final(const Progress& p) {
    return std::holds_alternative<progress::Done>(p) || std::holds_alternative<progress::Failed>(p);
}
// A job runs: a message came and it was not the last.
[[nodiscard]] inline bool is_busy(const std::optional<Progress>& p) { return p && !is_final(*p); }
[[nodiscard]] inline bool is_failed(const std::optional<Progress>& p) {
    return p && std::holds_alternative<progress::Failed>(*p);
}

// Readable form for test failures and debugging, e.g. `Updating { file: "a", done: 1, total: 2 }`.
[[nodiscard]] std::string describe(const Progress& p);

// The window's side of a repaint request; callable from any thread.
class GuiContext {
public:
    virtual ~GuiContext() = default;
    virtual void request_repaint() = 0;
};

enum class TryRecvError { Empty, Disconnected };

// An unbounded multi-producer, single-consumer channel. A send never waits; a
// send to a channel whose receiver is gone drops the value.
template <class T>
class Channel {
    struct Shared {
        std::mutex mutex;
        std::deque<T> queue;
        std::size_t senders = 1;
        bool receiver_alive = true;
    };

public:
    class Receiver;

    class Sender {
    public:
        Sender(const Sender& other) : shared_(other.shared_) {
            if (shared_) {
                std::lock_guard lock(shared_->mutex);
                ++shared_->senders;
            }
        }
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        Sender& operator=(Sender other) noexcept {
            std::swap(shared_, other.shared_);
            return *this;
        }
        ~Sender() { release(); }

        // False when the receiver is gone and the value was dropped.
        bool send(T value) {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->queue.push_back(std::move(value));
            return true;
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
        void release() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            --shared_->senders;
        }
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                release();
                shared_ = std::move(other.shared_);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        // Never blocks. Disconnected only once the queue is drained and every
        // sender is gone.
        std::expected<T, TryRecvError> try_recv() {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->queue.empty()) {
                T value = std::move(shared_->queue.front());
                shared_->queue.pop_front();
                return value;
            }
            return std::unexpected(shared_->senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
        void release() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            shared_->queue.clear();
        }
        std::shared_ptr<Shared> shared_;
    };

    [[nodiscard]] static std::pair<Sender, Receiver> make() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), Receiver(shared)};
    }
};

using ProgressChannel = Channel<Progress>;

// The worker's end of a job's channel. Owned by exactly one worker thread.
struct ProgressSender {
    ProgressChannel::Sender tx;
    std::shared_ptr<GuiContext> ctx;  // absent: no repaint requests

    // Never fails and never blocks; a message for a receiver that is gone is
    // dropped. Asks for a repaint after every message either way.
    void send(Progress message);
};

struct WorkerJob {
    std::string url;
    std::filesystem::path install_dir;
    CancelFlag cancel;
};

// ---- starting a job ----------------------------------------------------------
// Every job, in the window and in the tests alike, starts the same way: a new
// channel whose sender goes to the worker and whose receiver stays with the
// starter, then the worker on a thread of its own.

struct JobChannel {
    ProgressSender sender;                // moved into the worker
    ProgressChannel::Receiver receiver;  // kept by whoever started the job
};

// A new channel; the sender asks `ctx` (when given) for a repaint after every
// message.
[[nodiscard]] JobChannel open_job_channel(std::shared_ptr<GuiContext> ctx);

// A worker's thread body: `run_install_worker`, `run_patch_worker`, or a test's
// stand-in. It owns both values and lets go of them when it returns.
using WorkerEntry = std::function<void(ProgressSender, WorkerJob)>;

// Runs `entry` on a new thread. The caller joins it (tests) or detaches it
// (the window). "failed to spawn thread" with the system's reason when no
// thread can be created; the sender and the job are then released here.
[[nodiscard]] Result<std::thread> spawn_worker(WorkerEntry entry, ProgressSender sender, WorkerJob job);

}  // namespace launcher
