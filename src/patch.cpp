#include "patch.hpp"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "file_io.hpp"
#include "json.hpp"
#include "log.hpp"
#include "platform_files.hpp"
#include "safe_join.hpp"
#include "sha256.hpp"

namespace launcher {

namespace {

constexpr std::uint64_t kReportStep = 1 << 20;  // one `Updating` per MiB read

// The length of `path` (following links), or nullopt when its metadata
// cannot be read.
std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
    const auto status = platform::file_status(path);
    if (!status) return std::nullopt;
    return status->size;
}

// The part's digest; "cannot read {part}" over an I/O error.
Result<std::string> hash_part(const std::filesystem::path& part) {
    auto digest = sha256_file(part);
    if (!digest) return fail(std::move(digest.error()).context(fmt::format("cannot read {}", part.string())));
    return digest;
}

// Bytes of the whole download phase, resumed and reused ones included.
struct Counters {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// One entry of the download phase; its errors get the "updating" context
// from the caller.
Status download_one(HttpClient& client, const WorkerJob& job, const ManifestFile& entry, const std::string& url,
                    const std::filesystem::path& part, const std::filesystem::path& target, Counters& counters,
                    ProgressSender& progress) {
    std::uint64_t have = 0;
    auto part_len = file_length(part);
    if (part_len && *part_len <= entry.size) have = *part_len;

    if (part_len && have == entry.size) {
        // A complete part from an earlier pass: no request when it is right.
        auto digest = hash_part(part);
        if (!digest) return fail(std::move(digest.error()));
        if (*digest == entry.sha256) {
            counters.done += have;
            return move_into_place(part, target);
        }
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        have = 0;
    }

    auto got = http_get(client, url, have);
    if (!got) return fail(std::move(got.error()));
    HttpBody& body = got->body;

    auto opened = [&]() -> Result<BufferedWriter> {
        if (got->partial && have > 0) {
            log::info(kPatchTarget, "resuming {} at {} bytes", entry.path, have);
            return BufferedWriter::resume(part, have);
        }
        // A server that ignored the range sends the file from its first byte.
        have = 0;
        return BufferedWriter::create(part);
    }();
    if (!opened) return fail(std::move(opened.error()));
    std::optional<BufferedWriter> writer(std::move(*opened));
    counters.done += have;

    ReportThrottle throttle(kReportStep, counters.done);
    auto received = pump([&](std::span<std::byte> b) { return body.read(b); }, *writer,
                         {.cancel = job.cancel.get(),
                          .throttle = &throttle,
                          .report =
                              [&](std::uint64_t done) {
                                  progress.send(progress::Updating{entry.path, done, counters.total});
                              },
                          .limit = entry.size - have});
    if (!received) {
        PumpFailure& failure = received.error();
        switch (failure.kind) {
            case PumpFailure::Kind::Read: return fail(std::move(failure.error).context("connection dropped"));
            case PumpFailure::Kind::TooLong: {
                // More than the manifest lists is never the file: what came is
                // dropped rather than kept for a resume that cannot succeed.
                writer.reset();
                std::error_code ignored;
                std::filesystem::remove(part, ignored);
                return fail(fmt::format("got {} of {} bytes", have + failure.copied, entry.size));
            }
            case PumpFailure::Kind::Cancelled:
            case PumpFailure::Kind::Write: return fail(std::move(failure.error));
        }
    }
    have += *received;
    counters.done += *received;

    if (have != entry.size) return fail(fmt::format("got {} of {} bytes", have, entry.size));

    auto digest = hash_part(part);
    if (!digest) return fail(std::move(digest.error()));
    if (*digest != entry.sha256) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return fail(fmt::format("sha256 mismatch: got {}, expected {}", *digest, entry.sha256));
    }
    if (auto st = move_into_place(part, target); !st) return st;
    progress.send(progress::Updating{entry.path, counters.done, counters.total});
    return {};
}

}  // namespace

Result<Manifest> fetch_manifest(HttpClient& client, std::string_view manifest_url, std::uint64_t limit) {
    auto got = http_get(client, manifest_url, 0);
    if (!got) return fail(std::move(got.error()));

    const auto reading = [&](Error e) { return fail(std::move(e).context(fmt::format("reading {}", manifest_url))); };
    // The whole body is held for parsing: one past any real manifest is
    // refused rather than read until memory runs out.
    const auto too_large = [&] {
        return reading(Error(fmt::format("the manifest is larger than {} MiB", limit >> 20)));
    };
    if (const auto length = got->body.content_length(); length && *length > limit) return too_large();
    std::string bytes;
    {
        std::vector<std::byte> buf(64 * 1024);
        for (;;) {
            // The body's reads end at once when the job is cancelled.
            auto n = got->body.read(buf);
            if (!n) return reading(std::move(n.error()));
            if (*n == 0) break;
            if (*n > limit - bytes.size()) return too_large();
            bytes.append(reinterpret_cast<const char*>(buf.data()), *n);
        }
    }

    auto manifest = parse_manifest(bytes);
    if (!manifest)
        return fail(std::move(manifest.error()).context(fmt::format("{} is not a valid manifest", manifest_url)));
    if (auto st = validate_manifest(*manifest); !st)
        return fail(std::move(st.error()).context(fmt::format("{} is invalid", manifest_url)));

    log::info(kPatchTarget, "manifest {}: version {}, {} files", manifest_url,
              manifest->version ? "Some(" + json::quoted(*manifest->version) + ")" : std::string("None"),
              manifest->files.size());
    return manifest;
}

Result<std::vector<PendingDownload>> check_files(const WorkerJob& job, const Manifest& manifest,
                                                 ProgressSender& progress) {
    const std::uint64_t total = manifest.files.size();
    progress.send(progress::Checking{0, total});
    std::vector<PendingDownload> pending;
    std::uint64_t k = 0;
    for (const ManifestFile& entry : manifest.files) {
        if (is_cancelled(job.cancel)) return fail("cancelled");
        auto target = safe_join(job.install_dir, entry.path);
        if (!target) return fail(fmt::format("manifest path {} escapes the client root", json::quoted(entry.path)));

        bool stale = true;
        const auto status = platform::file_status(*target);
        if (status && status->regular && status->size == entry.size) {
            auto digest = sha256_file(*target);
            if (!digest)
                log::warn(kPatchTarget, "cannot hash {}: {}", target->string(), digest.error().long_form());
            else
                stale = *digest != entry.sha256;
        }
        if (stale) pending.push_back(PendingDownload{entry, std::move(*target)});
        progress.send(progress::Checking{++k, total});
    }
    return pending;
}

Result<std::string> download_url(const ManifestFile& entry, const Manifest& manifest, std::string_view manifest_url) {
    if (entry.url) return *entry.url;
    std::string_view base;
    if (manifest.base_url) {
        base = *manifest.base_url;
    } else {
        auto slash = manifest_url.rfind('/');
        if (slash == std::string_view::npos)
            return fail(fmt::format("cannot derive a download base from {}", manifest_url));
        base = manifest_url.substr(0, slash);
    }
    while (base.ends_with('/')) base.remove_suffix(1);
    std::string url(base);
    url += '/';
    url += entry.path;
    return url;
}

Status move_into_place(const std::filesystem::path& part, const std::filesystem::path& target) {
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail(Error::from(ec).context(fmt::format("cannot create {}", target.parent_path().string())));
    }
    // The part's bytes reach the disk before its name replaces the target's,
    // so a crash leaves the old file or the new one, never an empty one.
    if (auto st = sync_file(part); !st)
        return fail(std::move(st.error()).context(fmt::format("cannot write {}", part.string())));
    if (rename_over(part, target)) return {};
    // Renaming fails across file systems and over some targets; a copy still
    // gets the verified bytes there, beside the target first.
    if (auto st = replace_with_copy(part, target); !st)
        return fail(std::move(st.error()).context(fmt::format("cannot write {}", target.string())));
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return {};
}

Result<DownloadTotals> download_files(HttpClient& client, const WorkerJob& job, const Manifest& manifest,
                                      const std::vector<PendingDownload>& pending, ProgressSender& progress) {
    const auto staging = job.install_dir / kPatchStagingDir;
    {
        std::error_code ec;
        std::filesystem::create_directories(staging, ec);
        if (ec) return fail(Error::from(ec).context(fmt::format("cannot create {}", staging.string())));
    }

    Counters counters;
    for (const auto& p : pending) counters.total += p.file.get().size;
    DownloadTotals totals;

    for (const auto& p : pending) {
        const ManifestFile& entry = p.file.get();
        auto url = download_url(entry, manifest, job.url);
        if (!url) return fail(std::move(url.error()));
        log::info(kPatchTarget, "downloading {} ({} bytes) from {}", entry.path, entry.size, *url);
        auto part = staging / (entry.sha256 + ".part");
        if (auto st = download_one(client, job, entry, *url, part, p.target, counters, progress); !st)
            return fail(std::move(st.error()).context(fmt::format("updating {}", entry.path)));
        totals.files += 1;
        totals.bytes += entry.size;
    }

    // Only when empty: part files of other hashes keep it for a later pass.
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
    return totals;
}

Result<PatchStats> run_patch(const WorkerJob& job, HttpClient& client, ProgressSender& progress) {
    progress.send(progress::Connecting{});
    auto manifest = fetch_manifest(client, job.url);
    if (!manifest) return fail(std::move(manifest.error()));
    auto pending = check_files(job, *manifest, progress);
    if (!pending) return fail(std::move(pending.error()));

    PatchStats stats;
    stats.checked = manifest->files.size();
    if (pending->empty()) {
        log::info(kPatchTarget, "client matches the manifest; 0 downloads");
        return stats;
    }
    auto totals = download_files(client, job, *manifest, *pending, progress);
    if (!totals) return fail(std::move(totals.error()));
    stats.downloaded = totals->files;
    stats.bytes = totals->bytes;
    return stats;
}

void run_patch_worker(ProgressSender progress, WorkerJob job, std::chrono::milliseconds timeout) {
    Result<PatchStats> outcome = [&]() -> Result<PatchStats> {
        auto client = build_http_client({.cancel = job.cancel, .timeout = timeout});
        if (!client) return fail(std::move(client.error()));
        return run_patch(job, *client, progress);
    }();

    if (outcome) {
        log::info(kPatchTarget, "patch complete: {} files checked, {} downloaded, {} bytes", outcome->checked,
                  outcome->downloaded, outcome->bytes);
        progress.send(progress::Done{});
    } else if (is_cancelled(job.cancel)) {
        log::info(kPatchTarget, "patch cancelled: {}", outcome.error().outermost());
        progress.send(progress::Failed{"Cancelled"});
    } else {
        std::string text = outcome.error().long_form();
        log::error(kPatchTarget, "patch failed: {}", text);
        progress.send(progress::Failed{std::move(text)});
    }

    // The channel closes before the job's flag is let go.
    { ProgressSender gone = std::move(progress); }
    job.url.clear();
    job.install_dir.clear();
    job.cancel.reset();
}

}  // namespace launcher
