// Installing the client: download the published archive into the install
// folder's `.launcher-cache`, unpack it (zip or 7z) under the install folder,
// and report through the job's progress channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "file_io.hpp"
#include "http.hpp"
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
[[nodiscard]] Status download_to(const PumpSource& read, std::optional<std::uint64_t> expected,
                                 const std::filesystem::path& archive, const CancelFlag& cancel,
                                 ProgressSender& progress);

// The whole body of an install worker thread: ends with exactly one `Done`
// or `Failed`. `http_timeout` is a seam for tests.
void run_install_worker(ProgressSender progress, WorkerJob job,
                        std::chrono::milliseconds http_timeout = kHttpTimeout);

}  // namespace launcher
