// The copy path both unpack drivers share: an 8 KiB buffered file writer and
// the chunked copy loop with its cancel test and progress counting. Private
// to the install module.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "install.hpp"
#include "log.hpp"

namespace launcher::unpack_detail {

constexpr std::size_t kChunk = 1 << 20;         // entry data moves in chunks of this size
constexpr std::size_t kWriterBuffer = 8 * 1024;  // the buffered writer's capacity
constexpr std::uint64_t kProgressStep = 4ull << 20;

// A file being written through an 8 KiB buffer. Writes at least as large as
// the buffer go straight to the file, so 1 MiB chunks cost one write each.
// Dropping it flushes (ignoring a failure there) and closes the file.
class FileWriter {
public:
    [[nodiscard]] static Result<FileWriter> create(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return fail_errno();
        return FileWriter(fd);
    }

    FileWriter(FileWriter&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), used_(std::exchange(other.used_, 0)) {}
    FileWriter& operator=(FileWriter&&) = delete;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    ~FileWriter() {
        if (fd_ < 0) return;
        (void)flush();
        ::close(fd_);
    }

    [[nodiscard]] Status write(std::span<const std::byte> data) {
        if (used_ + data.size() > kWriterBuffer) {
            if (auto s = flush(); !s) return s;
        }
        if (data.size() >= kWriterBuffer) return write_all(data);
        std::copy(data.begin(), data.end(), buffer_.get() + used_);
        used_ += data.size();
        return {};
    }

    [[nodiscard]] Status flush() {
        if (used_ == 0) return {};
        // The buffer counts as written even when the write fails, so a
        // failing disk is not retried again on drop.
        const std::size_t n = std::exchange(used_, 0);
        return write_all({buffer_.get(), n});
    }

private:
    explicit FileWriter(int fd) : fd_(fd), buffer_(std::make_unique<std::byte[]>(kWriterBuffer)) {}

    [[nodiscard]] Status write_all(std::span<const std::byte> data) const {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail_errno();
            }
            if (n == 0) return fail(Error("failed to write whole buffer"));
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    int fd_;
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t used_ = 0;
};

[[nodiscard]] inline Status create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail(Error::from(ec));
    return {};
}

enum class CopyEnd { Finished, Cancelled };

// Exactly one of the two is set.
template <class E>
struct CopyFailure {
    std::optional<E> read;      // the entry's data could not be read
    std::optional<Error> write;  // the file could not be written or flushed
};

// The copy loop both drivers use: cancel test, a chunk of at most 1 MiB,
// write, count; flush at the end of the data. `read` is the entry's data
// source, returning std::expected<std::size_t, E>.
template <class E, class Read>
std::expected<CopyEnd, CopyFailure<E>> copy_entry(Read&& read, FileWriter& out, UnpackRun& run) {
    // Zero-filled, once per file entry.
    const auto buffer = std::make_unique<std::byte[]>(kChunk);
    for (;;) {
        if (is_cancelled(run.cancel)) return CopyEnd::Cancelled;
        auto n = read(std::span<std::byte>(buffer.get(), kChunk));
        if (!n) return std::unexpected(CopyFailure<E>{std::move(n.error()), std::nullopt});
        if (*n == 0) {
            if (auto s = out.flush(); !s) return std::unexpected(CopyFailure<E>{std::nullopt, std::move(s.error())});
            return CopyEnd::Finished;
        }
        if (auto s = out.write({buffer.get(), *n}); !s)
            return std::unexpected(CopyFailure<E>{std::nullopt, std::move(s.error())});
        run.count(*n);
    }
}

inline void send_first(UnpackRun& run) { run.progress.send(progress::Unpacking{0, run.total}); }
inline void send_last(UnpackRun& run) { run.progress.send(progress::Unpacking{run.total, run.total}); }

inline void warn_refused(std::string_view name) {
    log::warn(kInstallTarget, "skipping entry outside the install dir: {}", name);
}

}  // namespace launcher::unpack_detail
