// The copy path both unpack drivers share: the chunked copy loop with its
// cancel test and progress counting. Private to the install module.
#pragma once


#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "file_io.hpp"
#include "install.hpp"
#include "log.hpp"

namespace launcher::unpack_detail {

constexpr std::size_t kChunk = 1 << 20;         // entry data moves in chunks of this size
constexpr std::uint64_t kProgressStep = 4ull << 20;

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
std::expected<CopyEnd, CopyFailure<E>> copy_entry(Read&& read, BufferedWriter& out, UnpackRun& run) {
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
