// What the two unpack drivers share: the run's counters and progress, the
// opening of an entry's target, the copy of its data, and the 7z callback.
// Private to the install module (and its tests).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "file_io.hpp"
#include "platform_files.hpp"
#include "progress.hpp"
#include "sevenzip.hpp"

namespace launcher {

// What one unpack run shares between the driver and the per-entry code.
struct UnpackRun {
    static constexpr std::uint64_t kProgressStep = 4ull << 20;

    // Takes the archive's identity, so that no entry can write over it.
    UnpackRun(const std::filesystem::path& archive, const std::filesystem::path& install_dir, const CancelFlag& cancel,
              ProgressSender& progress);

    const std::filesystem::path& install_dir;
    const CancelFlag& cancel;
    ProgressSender& progress;
    std::optional<platform::FileId> archive;
    std::uint64_t total = 0;
    // done, and the done of the last report, across entries.
    ReportThrottle counter{kProgressStep};

    void send_first() { progress.send(progress::Unpacking{0, total}); }
    void send_last() { progress.send(progress::Unpacking{total, total}); }
};

// Creates a folder with its missing parents; "cannot create {}" over the error.
[[nodiscard]] Status create_folders(const std::filesystem::path& path);

// Opens the file an entry is written to, truncated. A link standing at the
// entry's own name is replaced by a new file rather than written through
// (links to folders are followed, and fail as a folder would). Nullopt: the
// target is the archive being unpacked, and the entry is to be skipped.
// Errors: "cannot write {}" over the I/O error.
[[nodiscard]] Result<std::optional<BufferedWriter>> open_target(const UnpackRun& run,
                                                                const std::filesystem::path& target);

// Copies an entry's data into its file: 1 MiB chunks, the cancel test before
// each, `Unpacking` once per 4 MiB over the run.
[[nodiscard]] std::expected<std::uint64_t, PumpFailure> copy_entry(UnpackRun& run, const PumpSource& read,
                                                                   BufferedWriter& out);

// The WARN line of an entry that is not unpacked.
void warn_skipped(std::string_view name);

// The 7z reader's callback: writes one entry, or skips it when its name is
// refused; answers Stop once the cancel flag is set.
[[nodiscard]] Result<EntryAnswer> extract_7z_entry(UnpackRun& run, const SevenZipEntry& entry, SevenZipStream& stream);

// "unpacking failed: {}" with the reader error's long form; no cause.
[[nodiscard]] Error map_7z_error(const Error& error);

}  // namespace launcher
