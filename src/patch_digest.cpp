#include "patch_digest.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "utf8.hpp"

namespace launcher {

namespace {
// How often a wait for a free buffer looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{20};
}  // namespace

ArrivingDigest::ArrivingDigest() {
    for (std::size_t i = 0; i < kBuffers; ++i) {
        buffers_.push_back(std::make_unique<std::byte[]>(Pump::kChunk));
        free_.push_back(i);
    }
}

ArrivingDigest::~ArrivingDigest() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        drop_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ArrivingDigest::wait_idle(std::unique_lock<std::mutex>& lock) {
    progress_.wait(lock, [&] { return queue_.empty() && !prefix_ && !busy_; });
}

void ArrivingDigest::give_back_lent() {
    if (lent_) free_.push_back(*std::exchange(lent_, std::nullopt));
}

void ArrivingDigest::begin(const std::filesystem::path& part, std::uint64_t prefix, bool overlap) {
    abandon();
    std::unique_lock lock(mutex_);
    drop_ = false;
    error_.reset();
    hasher_ = Sha256{};
    part_ = part;
    overlap_ = overlap;
    if (!overlap_) {
        lock.unlock();
        if (prefix > 0) {
            if (auto st = hash_prefix(part, prefix); !st) error_ = std::move(st.error());
        }
        return;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    if (prefix > 0) {
        prefix_ = prefix;
        lock.unlock();
        work_.notify_one();
    }
}

std::span<std::byte> ArrivingDigest::lend(const std::atomic<bool>* cancel) {
    std::unique_lock lock(mutex_);
    // A buffer lent and not filled (the read that found the end) is lent again.
    if (!lent_) {
        while (free_.empty()) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return {};
            progress_.wait_for(lock, kCancelPoll);
        }
        lent_ = free_.front();
        free_.pop_front();
    }
    return {buffers_[*lent_].get(), Pump::kChunk};
}

void ArrivingDigest::written(std::size_t n) {
    std::unique_lock lock(mutex_);
    const std::size_t buffer = *std::exchange(lent_, std::nullopt);
    if (!overlap_) {
        // Nothing runs beside the caller: hash it here and now.
        free_.push_back(buffer);
        lock.unlock();
        if (!error_) hasher_.update(std::span<const std::byte>(buffers_[buffer].get(), n));
        return;
    }
    queue_.push_back({buffer, n});
    lock.unlock();
    work_.notify_one();
}

Result<std::string> ArrivingDigest::finish() {
    std::unique_lock lock(mutex_);
    wait_idle(lock);
    give_back_lent();
    if (error_) return fail(std::move(*std::exchange(error_, std::nullopt)));
    std::string digest = std::move(hasher_).finalize();
    hasher_ = Sha256{};
    return digest;
}

void ArrivingDigest::abandon() {
    std::unique_lock lock(mutex_);
    drop_ = true;
    wait_idle(lock);
    give_back_lent();
}

void ArrivingDigest::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stop_ || prefix_ || !queue_.empty(); });
        if (stop_) return;
        busy_ = true;
        if (prefix_) {
            const std::uint64_t length = *prefix_;
            const std::filesystem::path part = part_;
            lock.unlock();
            Status st = drop_ ? Status{} : hash_prefix(part, length);
            lock.lock();
            if (!st) error_ = std::move(st.error());
            prefix_.reset();
        } else {
            const Chunk chunk = queue_.front();
            queue_.pop_front();
            const bool hash = !drop_ && !error_;
            lock.unlock();
            if (hash) hasher_.update(std::span<const std::byte>(buffers_[chunk.buffer].get(), chunk.size));
            lock.lock();
            free_.push_back(chunk.buffer);
        }
        busy_ = false;
        progress_.notify_all();
    }
}

Status ArrivingDigest::hash_prefix(const std::filesystem::path& part, std::uint64_t length) {
    const auto cannot_read = [&](Error e) {
        return fail(std::move(e).context(fmt::format("cannot read {}", path_text(part))));
    };
    const UniqueFd file = open_file(part, O_RDONLY);
    if (!file) return cannot_read(Error::last_os_error());
    if (!prefix_buffer_) prefix_buffer_ = std::make_unique<std::byte[]>(Pump::kChunk);
    std::uint64_t left = length;
    while (left > 0) {
        // An abandoned file (a cancel, the phase ending) stops here.
        if (drop_) return {};
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, Pump::kChunk));
        auto got = read_some(file.get(), {prefix_buffer_.get(), want});
        if (!got) return cannot_read(std::move(got.error()));
        if (*got == 0) return cannot_read(Error("failed to fill whole buffer"));
        hasher_.update(std::span<const std::byte>(prefix_buffer_.get(), *got));
        left -= *got;
    }
    return {};
}

}  // namespace launcher
