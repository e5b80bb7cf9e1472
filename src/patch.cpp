#include "patch.hpp"

#include "utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "file_io.hpp"
#include "json.hpp"
#include "log.hpp"
#include "patch_digest.hpp"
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
    if (!digest) return fail(std::move(digest.error()).context(fmt::format("cannot read {}", path_text(part))));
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
                    ArrivingDigest& digest, ProgressSender& progress) {
    std::uint64_t have = 0;
    auto part_len = file_length(part);
    if (part_len && *part_len <= entry.size) have = *part_len;

    if (part_len && have == entry.size) {
        // A complete part from an earlier pass: no request when it is right.
        auto complete = hash_part(part);
        if (!complete) return fail(std::move(complete.error()));
        if (*complete == entry.sha256.hex()) {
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
    // The bytes are hashed on their way to the part (a resumed part's
    // prefix first), so the finished part is not read again; a body of one
    // chunk or less has nothing to overlap with and is hashed as it comes.
    digest.begin(part, have, entry.size - have > Pump::kChunk);

    ReportThrottle throttle(kReportStep, counters.done);
    auto received = pump([&](std::span<std::byte> b) { return body.read(b); }, *writer,
                         {.cancel = job.cancel.get(),
                          .throttle = &throttle,
                          .report =
                              [&](std::uint64_t done) {
                                  progress.send(progress::Updating{std::string(entry.path), done, counters.total});
                              },
                          .limit = entry.size - have,
                          .lender = &digest});
    if (!received) {
        PumpFailure& failure = received.error();
        switch (failure.kind) {
            case PumpFailure::Kind::Read: return fail(std::move(failure.error).context("connection dropped"));
            case PumpFailure::Kind::TooLong: {
                // More than the manifest lists is never the file: what came is
                // dropped rather than kept for a resume that cannot succeed.
                writer.reset();
                digest.abandon();  // lets go of the part before it goes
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

    auto got_digest = digest.finish();
    if (!got_digest) return fail(std::move(got_digest.error()));
    if (*got_digest != entry.sha256.hex()) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return fail(fmt::format("sha256 mismatch: got {}, expected {}", *got_digest, entry.sha256));
    }
    if (auto st = move_into_place(part, target); !st) return st;
    progress.send(progress::Updating{std::string(entry.path), counters.done, counters.total});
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
    std::string bytes;
    if (const auto length = got->body.content_length()) {
        if (*length > limit) return too_large();
        // Room for the whole body at once: grown by doubling instead, a body
        // of 33 MiB would pass through 64 MiB with its old copy beside it.
        bytes.reserve(static_cast<std::size_t>(*length));
    }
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

namespace {

// ---- the check phase ----------------------------------------------------------

// How far hashing may run ahead of the oldest entry not yet reported: what
// waits to be reported in order stays bounded whatever the manifest's size.
constexpr std::size_t kCheckWindow = 1024;

// What the check found for one entry.
struct CheckVerdict {
    enum class Kind {
        Waiting,     // not checked yet
        UpToDate,
        Stale,       // `target` goes to the download phase
        Unhashable,  // stale too; `text` is the I/O error for the warning
        Refused,     // the path leaves the client root; `text` is the failure
        Cancelled,   // the hash was cut short by the cancel flag
    };
    Kind kind = Kind::Waiting;
    std::filesystem::path target;
    std::string text;
};

// The files of one disk that pays for seeking (or cannot say) are read one at
// a time, in the order they reach it: tickets served first come, first
// served, which follows manifest order since entries are started in it.
class DiskTurns {
public:
    void acquire() {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_++;
        turn_.wait(lock, [&] { return serving_ == ticket; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        ++serving_;
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

struct Disk {
    std::once_flag asked;
    bool one_at_a_time = true;
    DiskTurns turns;
};

// One file's turn on its disk, from before its first read until its last
// byte has been read: its hash then finishes while the next file is read.
class DiskTurn {
public:
    explicit DiskTurn(Disk& disk) : disk_(disk.one_at_a_time ? &disk : nullptr) {
        if (disk_ != nullptr) disk_->turns.acquire();
    }
    ~DiskTurn() { release(); }
    DiskTurn(const DiskTurn&) = delete;
    DiskTurn& operator=(const DiskTurn&) = delete;

    // From the thread that read last; the hash has joined it before the
    // destructor runs.
    void release() {
        if (disk_ != nullptr) std::exchange(disk_, nullptr)->turns.release();
    }

private:
    Disk* disk_;
};

// The disks met so far, by device number, each asked once.
class Disks {
public:
    explicit Disks(const platform::SeekPenaltyProbe& probe) : probe_(probe) {}

    Disk& of(std::uint64_t device, const std::filesystem::path& file) {
        Disk* disk = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto& slot = disks_[device];
            if (!slot) slot = std::make_unique<Disk>();
            disk = slot.get();
        }
        std::call_once(disk->asked, [&] { disk->one_at_a_time = probe_(file) != platform::SeekPenalty::No; });
        return *disk;
    }

private:
    const platform::SeekPenaltyProbe& probe_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::unique_ptr<Disk>> disks_;
};

// One entry, cheapest test first: metadata, then size, then the digest.
CheckVerdict check_entry(const WorkerJob& job, const ManifestFile& entry, const CheckOptions& options, Disks& disks) {
    using Kind = CheckVerdict::Kind;
    auto target = safe_join(job.install_dir, entry.path);
    if (!target)
        return {Kind::Refused, {}, fmt::format("manifest path {} escapes the client root", json::quoted(entry.path))};
    const auto status = platform::file_status(*target);
    if (!status || !status->regular || status->size != entry.size) return {Kind::Stale, std::move(*target), {}};

    DiskTurn turn(disks.of(status->id.volume, *target));
    std::uint64_t read = 0;
    const ReadObserver observe = [&turn, &read, size = status->size](std::size_t bytes) {
        read += bytes;
        if (bytes == 0 || read >= size) turn.release();
    };
    auto digest = options.hash(*target, job.cancel.get(), observe);
    turn.release();
    if (!digest) {
        // A read that fails once the flag is set was cut short by the cancel.
        if (is_cancelled(job.cancel)) return {Kind::Cancelled, {}, {}};
        return {Kind::Unhashable, std::move(*target), digest.error().long_form()};
    }
    if (*digest == entry.sha256) return {Kind::UpToDate, {}, {}};
    return {Kind::Stale, std::move(*target), {}};
}

// Hashing threads that take entries in manifest order and leave their
// verdicts in a window of slots, which the pass's own thread reports in
// manifest order. The cancel flag is read before each entry is started;
// once it is set no entry starts.
class CheckPool {
public:
    CheckPool(const WorkerJob& job, const Manifest& manifest, const CheckOptions& options)
        : job_(job), manifest_(manifest), options_(options), disks_(options.seek_penalty),
          slots_(std::min(manifest.files.size(), kCheckWindow)) {}

    ~CheckPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        for (auto& t : threads_) t.join();
    }

    CheckPool(const CheckPool&) = delete;
    CheckPool& operator=(const CheckPool&) = delete;

    // Starts up to `count` threads; false when not even one could start.
    bool start(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads hash; none: the caller checks alone
            }
        }
        return !threads_.empty();
    }

    // The verdict of entry `k` (taken in order, from 0 up), or nullopt when
    // the cancel flag stopped the pool before entry `k` started.
    std::optional<CheckVerdict> take(std::size_t k) {
        std::unique_lock lock(mutex_);
        CheckVerdict& slot = slots_[k % slots_.size()];
        done_.wait(lock, [&] { return slot.kind != CheckVerdict::Kind::Waiting || (stop_ && k >= next_); });
        if (slot.kind == CheckVerdict::Kind::Waiting) return std::nullopt;
        CheckVerdict verdict = std::move(slot);
        slot = CheckVerdict{};
        reported_ = k + 1;
        room_.notify_all();
        return verdict;
    }

private:
    void work() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] {
                    return stop_ || next_ >= manifest_.files.size() || next_ < reported_ + slots_.size();
                });
                if (stop_ || next_ >= manifest_.files.size()) return;
                if (is_cancelled(job_.cancel)) {
                    stop_ = true;
                    done_.notify_all();
                    room_.notify_all();
                    return;
                }
                i = next_++;
            }
            CheckVerdict verdict = check_entry(job_, manifest_.files[i], options_, disks_);
            std::lock_guard lock(mutex_);
            slots_[i % slots_.size()] = std::move(verdict);
            if (i == reported_) done_.notify_all();
        }
    }

    const WorkerJob& job_;
    const Manifest& manifest_;
    const CheckOptions& options_;
    Disks disks_;
    std::mutex mutex_;
    std::condition_variable room_;  // a slot came free, or stop
    std::condition_variable done_;  // the oldest slot's verdict came, or stop
    std::vector<CheckVerdict> slots_;
    std::size_t next_ = 0;      // the next entry to start
    std::size_t reported_ = 0;  // entries taken by the reporting thread
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

unsigned check_threads(const CheckOptions& options, std::size_t entries) {
    unsigned n = options.threads;
    if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxCheckThreads);
    return static_cast<unsigned>(std::min<std::size_t>(n, entries));
}

}  // namespace

Result<std::vector<PendingDownload>> check_files(const WorkerJob& job, const Manifest& manifest,
                                                 ProgressSender& progress, const CheckOptions& options) {
    using Kind = CheckVerdict::Kind;
    const std::uint64_t total = manifest.files.size();
    progress.send(progress::Checking{0, total});
    std::vector<PendingDownload> pending;
    if (total == 0) return pending;

    // Reports entry k (from 0): its warning, its place in the list and its
    // `Checking`; a failure ends the phase.
    const auto report = [&](std::size_t k, CheckVerdict verdict) -> Status {
        switch (verdict.kind) {
            case Kind::Waiting:
            case Kind::Cancelled: return fail("cancelled");
            case Kind::Refused: return fail(std::move(verdict.text));
            case Kind::Unhashable:
                log::warn(kPatchTarget, "cannot hash {}: {}", path_text(verdict.target), verdict.text);
                [[fallthrough]];
            case Kind::Stale: pending.push_back(PendingDownload{manifest.files[k], std::move(verdict.target)}); break;
            case Kind::UpToDate: break;
        }
        progress.send(progress::Checking{k + 1, total});
        return {};
    };

    const unsigned threads = check_threads(options, manifest.files.size());
    std::optional<CheckPool> pool;
    if (threads > 1) {
        pool.emplace(job, manifest, options);
        if (!pool->start(threads)) pool.reset();
    }
    if (!pool) {
        // One thread: each entry checked and reported in turn.
        Disks disks(options.seek_penalty);
        for (std::size_t k = 0; k < manifest.files.size(); ++k) {
            if (is_cancelled(job.cancel)) return fail("cancelled");
            if (auto st = report(k, check_entry(job, manifest.files[k], options, disks)); !st)
                return fail(std::move(st.error()));
        }
        return pending;
    }
    for (std::size_t k = 0; k < manifest.files.size(); ++k) {
        // Entries run ahead of their reports: a cancel also stops the
        // reports where it finds them, as it stops one file checked after
        // another at the next entry.
        if (is_cancelled(job.cancel)) return fail("cancelled");
        auto verdict = pool->take(k);
        if (!verdict) return fail("cancelled");
        if (auto st = report(k, std::move(*verdict)); !st) return fail(std::move(st.error()));
    }
    return pending;
}

Result<std::string> download_url(const ManifestFile& entry, const Manifest& manifest, std::string_view manifest_url) {
    if (entry.url) return std::string(*entry.url);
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
        if (ec) return fail(Error::from(ec).context(fmt::format("cannot create {}", path_text(target.parent_path()))));
    }
    // No wait for the disk here: every client file is hashed again at the
    // next start, so one that a power loss cut short is found and fetched
    // again, while a sync per file would cost milliseconds each (far more on
    // a spinning disk) in a patch of thousands. The rename still keeps a kill
    // of the program from ever leaving a target half written. What nothing
    // verifies again (the settings, the relocated launcher) is synced.
    if (rename_over(part, target)) return {};
    // Renaming fails across file systems and over some targets; a copy still
    // gets the verified bytes there, beside the target first.
    if (auto st = replace_with_copy(part, target, Durability::Unsynced); !st)
        return fail(std::move(st.error()).context(fmt::format("cannot write {}", path_text(target))));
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
        if (ec) return fail(Error::from(ec).context(fmt::format("cannot create {}", path_text(staging))));
    }

    Counters counters;
    for (const auto& p : pending) counters.total += p.file.get().size;
    DownloadTotals totals;
    ArrivingDigest digest;

    for (const auto& p : pending) {
        const ManifestFile& entry = p.file.get();
        auto url = download_url(entry, manifest, job.url);
        if (!url) return fail(std::move(url.error()));
        log::info(kPatchTarget, "downloading {} ({} bytes) from {}", entry.path, entry.size, *url);
        auto part = staging / (entry.sha256.hex() + ".part");
        if (auto st = download_one(client, job, entry, *url, part, p.target, counters, digest, progress); !st)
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
