// The patch pass: fetch and validate the published manifest, check every
// listed file by size and SHA-256, download the stale ones with resume into
// `.launcher-patch`, verify them and move them into place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "http.hpp"
#include "patch_manifest.hpp"
#include "platform.hpp"
#include "progress.hpp"
#include "sha256.hpp"

namespace launcher {

inline constexpr std::string_view kPatchTarget = "launcher::patch";

// The scratch folder under the client root that holds "{sha256}.part" files.
inline constexpr std::string_view kPatchStagingDir = ".launcher-patch";

// The largest manifest body read: far above any real one (200,000 files make
// about 40 MB).
inline constexpr std::uint64_t kManifestLimit = 64ull << 20;

struct PatchStats {
    std::uint64_t checked = 0;     // manifest entries (each checked once)
    std::uint64_t downloaded = 0;  // files brought up to date, reused complete parts included
    std::uint64_t bytes = 0;       // sum of their manifest sizes
    bool operator==(const PatchStats&) const = default;
};

// A stale entry: the manifest's record (owned by the pass's Manifest) and
// where the verified file goes.
struct PendingDownload {
    std::reference_wrapper<const ManifestFile> file;
    std::filesystem::path target;
};

// What the download phase brought up to date.
struct DownloadTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;  // sum of manifest sizes
    bool operator==(const DownloadTotals&) const = default;
};

// GET, parse and validate the manifest; logs its version and entry count.
// A body over `limit` bytes is refused; tests pass a small one.
[[nodiscard]] Result<Manifest> fetch_manifest(HttpClient& client, std::string_view manifest_url,
                                              std::uint64_t limit = kManifestLimit);

// The most threads that hash at once in the check.
inline constexpr unsigned kMaxCheckThreads = 16;

// How the check runs. The defaults are the program's; tests stand in for the
// system's answers and for the hashing.
struct CheckOptions {
    // Threads hashing at once; 0: one per core, at most kMaxCheckThreads.
    unsigned threads = 0;
    // Asked once per disk. Files on a disk that pays for seeking, or that
    // cannot tell, are read one at a time, in manifest order.
    platform::SeekPenaltyProbe seek_penalty = platform::seek_penalty;
    // The digest of a file; the job's cancel flag is passed on, and the
    // observer is told of each read. On a disk read one file at a time, the
    // next file's reading starts once this one's bytes have all been read,
    // or once the hash returns.
    std::function<Result<Digest>(const std::filesystem::path&, const std::atomic<bool>*, const ReadObserver&)> hash =
        sha256_file_digest;
};

// Every entry whose target is absent, not a regular file, of another size or
// of another digest, in manifest order. Several files are hashed at once,
// but the N + 1 `Checking` messages, the warnings and the list keep manifest
// order, as if one file were checked after another.
[[nodiscard]] Result<std::vector<PendingDownload>> check_files(const WorkerJob& job, const Manifest& manifest,
                                                               ProgressSender& progress,
                                                               const CheckOptions& options = {});

// Downloads `pending` (non-empty) one after another through the staging folder.
[[nodiscard]] Result<DownloadTotals> download_files(HttpClient& client, const WorkerJob& job, const Manifest& manifest,
                                                    const std::vector<PendingDownload>& pending,
                                                    ProgressSender& progress);

// The entry's own `url`, else the base (`baseUrl`, or the manifest URL up to
// its last "/") without trailing slashes, "/", and the path as written.
[[nodiscard]] Result<std::string> download_url(const ManifestFile& entry, const Manifest& manifest,
                                               std::string_view manifest_url);

// Renames `part` over `target` (creating the target's folders), falling back
// to a copy and removal when the rename fails.
[[nodiscard]] Status move_into_place(const std::filesystem::path& part, const std::filesystem::path& target);

[[nodiscard]] Result<PatchStats> run_patch(const WorkerJob& job, HttpClient& client, ProgressSender& progress);

// The patch worker's thread body: builds its client, runs the pass, logs the
// outcome and sends exactly one `Done` or `Failed` last. `timeout` is a seam
// for tests.
void run_patch_worker(ProgressSender progress, WorkerJob job, std::chrono::milliseconds timeout = kHttpTimeout);

}  // namespace launcher
