#include "patch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "json.hpp"
#include "file_io.hpp"
#include "log.hpp"
#include "safe_join.hpp"
#include "sha256.hpp"

namespace launcher {

namespace {

constexpr std::size_t kChunk = 1024 * 1024;   // one body read

// The length of `path` (following links), or nullopt when its metadata
// cannot be read.
std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Opens an existing part file for writing, neither creating nor truncating it.
Result<UniqueFd> open_existing_for_write(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return fail_errno();
    return fd;
}

Status copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail_errno();
    auto out = BufferedWriter::create(to);
    if (!out) return fail(std::move(out.error()));
    std::vector<std::byte> buf(kChunk);
    for (;;) {
        auto n = read_some(in.get(), buf);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) break;
        if (auto st = out->write(std::span(buf.data(), *n)); !st) return st;
    }
    return out->finish();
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
        auto digest = sha256_file(part);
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

    std::optional<BufferedWriter> writer;
    if (got->partial && have > 0) {
        log::info(kPatchTarget, "resuming {} at {} bytes", entry.path, have);
        auto opened = open_existing_for_write(part);
        if (!opened) return fail(std::move(opened.error()));
        if (::lseek(opened->get(), static_cast<off_t>(have), SEEK_SET) < 0) return fail_errno();
        writer.emplace(std::move(*opened));
    } else {
        // A server that ignored the range sends the file from its first byte.
        have = 0;
        auto created = BufferedWriter::create(part);
        if (!created) return fail(std::move(created.error()));
        writer.emplace(std::move(*created));
    }
    counters.done += have;

    {
        std::vector<std::byte> buf(kChunk);
        std::uint64_t unreported = 0;
        for (;;) {
            if (is_cancelled(job.cancel)) return fail("cancelled");
            auto n = body.read(buf);
            if (!n && is_cancelled(job.cancel)) return fail("cancelled");  // the read's wait, not the connection
            if (!n) return fail(std::move(n.error()).context("connection dropped"));
            if (*n == 0) break;
            if (auto st = writer->write(std::span(buf.data(), *n)); !st) return st;
            have += *n;
            counters.done += *n;
            unreported += *n;
            if (unreported >= kChunk) {
                progress.send(progress::Updating{entry.path, counters.done, counters.total});
                unreported = 0;
            }
        }
        if (auto st = writer->finish(); !st) return st;
    }

    if (have != entry.size) return fail(fmt::format("got {} of {} bytes", have, entry.size));

    auto digest = sha256_file(part);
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
        struct stat st {};
        if (::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) == entry.size) {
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
        if (ec) return fail(Error::from(ec));
    }
    if (::rename(part.c_str(), target.c_str()) == 0) return {};
    // Renaming fails across file systems and over some targets; a copy still
    // gets the verified bytes there.
    if (auto st = copy_file_over(part, target); !st)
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
