// Plain C runtime file descriptors shared by the modules that move bulk data
// (POSIX descriptors, and the C runtime's own on Windows): the one way to
// open a path, an owned descriptor, the 8 KiB buffered writer that downloads
// and unpacking write through, the one copy loop they all run, and the
// replacement of a file that never leaves it half written.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "platform_files.hpp"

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

// Opens `path` with open(2)'s `flags` and `mode`; programs we start never
// inherit the descriptor. On Windows the path's UTF-16 name is opened, in
// binary mode, so that no name is lost to the ANSI code page. Failure: an
// empty descriptor, with errno set.
[[nodiscard]] UniqueFd open_file(const std::filesystem::path& path, int flags, int mode = 0666);

// Moves the descriptor's position to `offset` from the start; an offset past
// what the system can seek to fails as an invalid argument.
[[nodiscard]] Status seek_to(int fd, std::uint64_t offset);
// Moves it to the end of the file and returns that position: the file's size.
[[nodiscard]] Result<std::uint64_t> seek_to_end(int fd);

// One read of up to `buffer.size()` bytes, retried when a signal interrupts
// it; 0 at the end of the file.
[[nodiscard]] Result<std::size_t> read_some(int fd, std::span<std::byte> buffer);

// Writes every byte, retrying interrupted and partial writes.
[[nodiscard]] Status write_fully(int fd, std::span<const std::byte> data);

// A file written through an 8 KiB buffer. Writes at least as large as the
// buffer go straight to the file, so 1 MiB chunks cost one write each.
// Dropping it writes out what is still buffered as far as possible (a failed
// download or unpack keeps every byte that arrived) and closes the file.
// A writer that knows its file's name puts "cannot write {name}" over each of
// its errors, so a full disk says which file it stopped.
class BufferedWriter {
public:
    static constexpr std::size_t kCapacity = 8 * 1024;

    explicit BufferedWriter(UniqueFd fd, std::filesystem::path name = {});
    // Creates the file, or truncates it (mode 0666 before the umask).
    [[nodiscard]] static Result<BufferedWriter> create(const std::filesystem::path& path);
    // Opens an existing file without truncating it and goes on at `offset`.
    [[nodiscard]] static Result<BufferedWriter> resume(const std::filesystem::path& path, std::uint64_t offset);

    BufferedWriter(BufferedWriter&&) noexcept = default;
    BufferedWriter& operator=(BufferedWriter&&) = delete;
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    ~BufferedWriter();

    [[nodiscard]] Status write(std::span<const std::byte> data);
    // A failed write of the buffer is not retried: its bytes count as written.
    [[nodiscard]] Status flush();
    // Flushes and closes; a close error counts as a write error. A writer
    // made durable also waits until the data is on the disk before closing.
    // Once finished, finishing again does nothing.
    [[nodiscard]] Status finish();
    void make_durable() { durable_ = true; }

private:
    [[nodiscard]] Status named(Status s) const;

    UniqueFd fd_;
    std::filesystem::path name_;
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t used_ = 0;
    bool durable_ = false;
};

// Counts copied bytes and says when the next progress report is due: each
// time the count has grown by `step` since the last one.
class ReportThrottle {
public:
    explicit ReportThrottle(std::uint64_t step, std::uint64_t start = 0) : step_(step), done_(start), last_(start) {}
    // True when this addition makes a report due; the report counts as made.
    [[nodiscard]] bool add(std::uint64_t bytes) {
        done_ += bytes;
        if (done_ - last_ < step_) return false;
        last_ = done_;
        return true;
    }
    [[nodiscard]] std::uint64_t done() const { return done_; }

private:
    std::uint64_t step_;
    std::uint64_t done_;
    std::uint64_t last_;
};

// The copy loop of every bulk transfer: downloads, unpacking and the copy of
// a file over another.
struct Pump {
    // Entry data, bodies and files move in reads of this size.
    static constexpr std::size_t kChunk = 1 << 20;

    // Tested before every read and after a failed one; none: the copy
    // cannot be cancelled.
    const std::atomic<bool>* cancel = nullptr;
    // Fed every chunk; `report` is called with its count whenever it says so.
    ReportThrottle* throttle = nullptr;
    std::function<void(std::uint64_t done)> report = {};
    // The most the source may yield: a source that passes it is cut off one
    // byte past it instead of being read to its end.
    std::optional<std::uint64_t> limit = std::nullopt;
};

struct PumpFailure {
    enum class Kind {
        Cancelled,  // the flag was set before a read, or when a read failed
        Read,       // the source failed; `error` is its error
        Write,      // the writer failed (written, flushed or closed)
        TooLong,    // the source passed the limit
    };
    Kind kind;
    Error error;
    std::uint64_t copied = 0;  // bytes taken from the source, the one past the limit included
};

// Copies `read` (a source that fills the span it is given and returns the
// count, 0 at its end) into `out` through one zero-filled 1 MiB buffer, then
// finishes `out`. Returns the bytes copied. On failure `out` is left as it is:
// dropping it keeps what reached it.
using PumpSource = std::function<Result<std::size_t>(std::span<std::byte>)>;
[[nodiscard]] std::expected<std::uint64_t, PumpFailure> pump(const PumpSource& read, BufferedWriter& out,
                                                             const Pump& how = {});

// A new file beside `target` that takes its place on `commit`: written,
// brought to the disk and only then renamed over `target`, so that `target`
// is at every instant either the old file or the whole new one, whatever
// stops the program in between. Dropped uncommitted, the new file goes.
// Its writer is durable, and may be finished (by `pump`) before the commit.
class FileReplacement {
public:
    // `mode`: the new file's permission bits, exactly; none: 0666 before the umask.
    [[nodiscard]] static Result<FileReplacement> begin(const std::filesystem::path& target,
                                                       std::optional<mode_t> mode = std::nullopt);

    FileReplacement(FileReplacement&&) noexcept = default;
    FileReplacement& operator=(FileReplacement&&) = delete;
    ~FileReplacement();

    [[nodiscard]] BufferedWriter& writer() { return *writer_; }
    [[nodiscard]] Status commit();

private:
    FileReplacement(std::filesystem::path target, std::filesystem::path temp, BufferedWriter writer);
    std::filesystem::path target_;
    std::filesystem::path temp_;  // empty once committed
    std::optional<BufferedWriter> writer_;
};

// Replaces `target` with a copy of `source` through a FileReplacement; the
// copy keeps the source's permission bits, as a rename would. Failures are
// the I/O error itself: the callers name the file they were replacing.
[[nodiscard]] Status replace_with_copy(const std::filesystem::path& source, const std::filesystem::path& target);

// Replaces `target` with `bytes` (mode 0666 before the umask) the same way.
[[nodiscard]] Status replace_with_bytes(const std::filesystem::path& target, std::string_view bytes);

// Renaming over a file is one system call, written for each system with the
// platform layer's others (platform_files.hpp).
using platform::rename_over;

// Waits until the file's data is on the disk.
[[nodiscard]] Status sync_file(const std::filesystem::path& path);

}  // namespace launcher
