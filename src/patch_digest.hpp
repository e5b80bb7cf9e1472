// The SHA-256 of a download taken as its bytes arrive, so that the finished
// part file is never read again to be verified. For files of more than one
// chunk the hashing runs on a thread of its own while the next chunk is
// received and written: one stream hashes no faster than the compression
// runs, and receiving alone is about as fast, so the two overlap instead of
// adding up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "file_io.hpp"
#include "sha256.hpp"

namespace launcher {

// One per download phase, reused from file to file: its buffers (a few of
// Pump::kChunk, zero-filled once) and its thread (started by the first file
// that overlaps) serve every file. Used by one thread; only its own hashing
// thread runs beside it. Dropping it stops the hashing at once.
class ArrivingDigest final : public ChunkLender {
public:
    // Chunks in flight: one being received, the others waiting or being hashed.
    static constexpr std::size_t kBuffers = 3;

    ArrivingDigest();
    ~ArrivingDigest();
    ArrivingDigest(const ArrivingDigest&) = delete;
    ArrivingDigest& operator=(const ArrivingDigest&) = delete;

    // Starts the digest of a file whose first `prefix` bytes are already in
    // `part` (a resumed download): they are hashed first, then every chunk
    // the pump writes. `overlap`: hash on the thread (worth it when more than
    // one chunk is to come); otherwise each chunk is hashed as it is written.
    // Drops whatever the previous file left.
    void begin(const std::filesystem::path& part, std::uint64_t prefix, bool overlap);

    [[nodiscard]] std::span<std::byte> lend(const std::atomic<bool>* cancel) override;
    void written(std::size_t n) override;

    // Waits until every byte given is hashed: the file's digest as 64
    // lower-case hex characters, or "cannot read {part}" over the I/O error
    // of reading the prefix.
    [[nodiscard]] Result<std::string> finish();
    // Stops hashing the current file and waits until the thread lets go of
    // it (and of the part file).
    void abandon();

private:
    struct Chunk {
        std::size_t buffer;
        std::size_t size;
    };

    void run();
    [[nodiscard]] Status hash_prefix(const std::filesystem::path& part, std::uint64_t length);
    void wait_idle(std::unique_lock<std::mutex>& lock);
    void give_back_lent();

    std::vector<std::unique_ptr<std::byte[]>> buffers_;
    std::unique_ptr<std::byte[]> prefix_buffer_;  // the thread's, for reading a resumed prefix
    std::optional<std::size_t> lent_;             // the buffer the pump reads into now
    bool overlap_ = false;
    std::filesystem::path part_;

    std::mutex mutex_;
    std::condition_variable work_;      // to the thread: something to hash, or stop
    std::condition_variable progress_;  // to the caller: a buffer came free, or the thread went idle
    std::deque<std::size_t> free_;
    std::deque<Chunk> queue_;
    std::optional<std::uint64_t> prefix_;  // waiting to be hashed by the thread
    bool busy_ = false;                    // the thread is hashing outside the lock
    std::atomic<bool> drop_{false};        // the current file is abandoned
    bool stop_ = false;
    std::optional<Error> error_;
    // Touched by the thread only while it holds a chunk or the prefix, by
    // the caller only while the thread is idle.
    Sha256 hasher_;
    std::thread thread_;
};

}  // namespace launcher
