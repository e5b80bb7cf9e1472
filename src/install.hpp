// Installing the client: download the published archive into the install
// folder's `.launcher-cache`, unpack it (zip or 7z) under the install folder,
// and report through the job's progress channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "http.hpp"
#include "install_7z.hpp"
#include "progress.hpp"

namespace launcher {

inline constexpr std::string_view kInstallTarget = "launcher::install";
inline constexpr std::string_view kCacheFolder = ".launcher-cache";

// Unpacks a zip archive under `install_dir`. Entries whose names would leave
// the folder are skipped with a warning.
[[nodiscard]] Status unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& install_dir,
                                const CancelFlag& cancel, ProgressSender& progress);

// The same for a 7z archive, through libarchive.
[[nodiscard]] Status unpack_7z(const std::filesystem::path& archive, const std::filesystem::path& install_dir,
                               const CancelFlag& cancel, ProgressSender& progress);

// What one unpack run shares between the driver and the per-entry code.
struct UnpackRun {
    const std::filesystem::path& install_dir;
    const CancelFlag& cancel;
    ProgressSender& progress;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t last_sent = 0;

    // Counts a written chunk and sends `Unpacking` once per 4 MiB.
    void count(std::uint64_t bytes);
};

// The 7z reader's callback: writes one entry, or skips it when its name is
// refused; answers Stop once the cancel flag is set.
[[nodiscard]] EntryResult extract_7z_entry(UnpackRun& run, const SevenZipEntry& entry, SevenZipStream& stream);

// "unpacking failed: {}" with the reader error's diagnostic form; no cause.
[[nodiscard]] Error map_7z_error(const SevenZipError& error);

enum class ArchiveKind { Zip, SevenZip };

struct ArchiveChoice {
    ArchiveKind kind;
    std::string file_name;  // "client.zip" or "client.7z"
};

// The archive's kind from the extension of the URL's last path segment,
// ignoring ASCII case, query and fragment.
[[nodiscard]] Result<ArchiveChoice> archive_kind_for_url(std::string_view url);

// Copies a download body into `archive` (created afresh) in 1 MiB reads
// through an 8 KiB writer, testing the cancel flag before every read and
// sending `Downloading` once per 4 MiB and once after the last read; fails
// when `expected` is known and the body ended short of it or ran past it.
// `read` is the response body's read.
using BodyRead = std::function<Result<std::size_t>(std::span<std::byte>)>;
[[nodiscard]] Status download_to(const BodyRead& read, std::optional<std::uint64_t> expected,
                                 const std::filesystem::path& archive, const CancelFlag& cancel,
                                 ProgressSender& progress);

// The whole body of an install worker thread: ends with exactly one `Done`
// or `Failed`. `http_timeout` is a seam for tests.
void run_install_worker(ProgressSender progress, WorkerJob job,
                        std::chrono::milliseconds http_timeout = kHttpTimeout);

}  // namespace launcher
