// Plain POSIX file handles shared by the modules that move bulk data: an
// owned descriptor, and the 8 KiB buffered writer that downloads and
// unpacking write through.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "error.hpp"

namespace launcher {

// An open file descriptor, closed when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_;
};

// One read of up to `buffer.size()` bytes, retried when a signal interrupts
// it; 0 at the end of the file.
[[nodiscard]] Result<std::size_t> read_some(int fd, std::span<std::byte> buffer);

// Writes every byte, retrying interrupted and partial writes.
[[nodiscard]] Status write_fully(int fd, std::span<const std::byte> data);

// A file written through an 8 KiB buffer. Writes at least as large as the
// buffer go straight to the file, so 1 MiB chunks cost one write each.
// Dropping it writes out what is still buffered as far as possible (a failed
// download or unpack keeps every byte that arrived) and closes the file.
class BufferedWriter {
public:
    static constexpr std::size_t kCapacity = 8 * 1024;

    explicit BufferedWriter(UniqueFd fd);
    // Creates the file, or truncates it (mode 0666 before the umask).
    [[nodiscard]] static Result<BufferedWriter> create(const std::filesystem::path& path);

    BufferedWriter(BufferedWriter&&) noexcept = default;
    BufferedWriter& operator=(BufferedWriter&&) = delete;
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    ~BufferedWriter();

    [[nodiscard]] Status write(std::span<const std::byte> data);
    // A failed write of the buffer is not retried: its bytes count as written.
    [[nodiscard]] Status flush();
    // Flushes and closes; a close error counts as a write error.
    [[nodiscard]] Status finish();

private:
    UniqueFd fd_;
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace launcher
