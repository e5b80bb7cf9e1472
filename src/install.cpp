// The install worker: download the client archive, unpack it, clean up, and
// report exactly one `Done` or `Failed`.
#include "install.hpp"

#include "utf8.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <system_error>

#include "file_io.hpp"
#include "log.hpp"

namespace launcher {

namespace {

// Bytes between two Downloading reports: 4 MiB, handed to ReportThrottle by download_to.
constexpr std::uint64_t kDownloadReportStep = 4ull << 20;

[[nodiscard]] Status download_archive(HttpClient& client, const WorkerJob& job, const std::filesystem::path& archive,
                                      ProgressSender& progress) {
    // A failed request returns before the archive file is created, so no empty cache file is left
    // behind.
    auto response = http_get(client, job.url, 0);
    if (!response) return fail(std::move(response.error()));
    HttpBody& body = response->body;
    const std::optional<std::uint64_t> expected = body.content_length();
    log::info(kInstallTarget, "downloading {} ({})", job.url,
              expected ? fmt::format("{} bytes", *expected) : std::string("size unknown"));
    // The lambda borrows `body` by reference, which outlives the call. A missing Content-Length
    // reaches download_to as an empty `expected`, which skips its length check.
    return download_to([&](std::span<std::byte> b) { return body.read(b); }, expected, archive, job.cancel, progress);
}

[[nodiscard]] Status install(const WorkerJob& job, ProgressSender& progress, std::chrono::milliseconds http_timeout) {
    std::error_code ec;
    std::filesystem::create_directories(job.install_dir, ec);
    if (ec) return fail(Error::from(ec).context(fmt::format("cannot create {}", path_text(job.install_dir))));

    // The URL is checked before any folder or network work beyond the install folder, so an
    // unsupported link fails without downloading anything.
    auto choice = archive_kind_for_url(job.url);
    if (!choice) return fail(std::move(choice.error()));

    const std::filesystem::path cache = job.install_dir / kCacheFolder;
    std::filesystem::create_directories(cache, ec);
    if (ec) return fail(Error::from(ec).context(fmt::format("cannot create {}", path_text(cache))));
    const std::filesystem::path archive = cache / choice->file_name;

    {
        // The client, the response and the archive file live only for the
        // download; unpacking opens the archive again.
        auto client = build_http_client({.cancel = job.cancel, .timeout = http_timeout});
        if (!client) return fail(std::move(client.error()));
        if (auto s = download_archive(*client, job, archive, progress); !s) return s;
    }
    // Catches a cancel that arrives after the last read succeeded, so unpacking never starts on a
    // cancelled job.
    if (is_cancelled(job.cancel)) return fail("cancelled");

    const Status unpacked = choice->kind == ArchiveKind::SevenZip
                                ? unpack_7z(archive, job.install_dir, job.cancel, progress)
                                : unpack_zip(archive, job.install_dir, job.cancel, progress);
    if (!unpacked) return unpacked;

    // Neither result matters: a leftover archive is truncated by the next
    // install, and the cache folder goes only when nothing else lives in it.
    std::filesystem::remove(archive, ec);
    std::filesystem::remove(cache, ec);
    return {};
}

}  // namespace

Status download_to(const PumpSource& read, std::optional<std::uint64_t> expected, const std::filesystem::path& archive,
                   const CancelFlag& cancel, ProgressSender& progress) {
    auto file = BufferedWriter::create(archive);
    if (!file) return fail(std::move(file.error()));
    ReportThrottle throttle(kDownloadReportStep);
    auto received = pump(read, *file,
                         {.cancel = cancel.get(),
                          .throttle = &throttle,
                          .report = [&](std::uint64_t done) { progress.send(progress::Downloading{done, expected}); }});
    // Only a source-side failure gets the "connection dropped" context. Write and cancel failures
    // pass their error through unchanged.
    if (!received) {
        PumpFailure& failure = received.error();
        if (failure.kind == PumpFailure::Kind::Read)
            return fail(std::move(failure.error).context("connection dropped mid-download"));
        return fail(std::move(failure.error));
    }
    // Sent regardless of the throttle, so the last report carries the exact byte count even when
    // it is not a multiple of 4 MiB.
    progress.send(progress::Downloading{*received, expected});
    // For example, with expected 1000 and received 900, this fails with "got 900 of 1000 bytes". A
    // body longer than announced fails the same way.
    if (expected && *expected != *received)
        return fail(fmt::format("download incomplete: got {} of {} bytes", *received, *expected));
    return {};
}

Result<ArchiveChoice> archive_kind_for_url(std::string_view url) {
    std::string_view rest = url.substr(0, url.find_first_of("?#"));
    if (const auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
    if (const auto dot = rest.rfind('.'); dot != std::string_view::npos) rest = rest.substr(dot + 1);
    std::string extension(rest);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The cache file name is fixed per kind, so each install of that kind writes over the same
    // file.
    if (extension == "7z") return ArchiveChoice{ArchiveKind::SevenZip, "client.7z"};
    if (extension == "zip") return ArchiveChoice{ArchiveKind::Zip, "client.zip"};
    return fail(fmt::format(
        "the published client at {} is not a .zip or .7z archive; ask the server operator to publish one of those", url));
}

// Connecting is always the first message. Each path below ends with exactly one Done or Failed.
void run_install_worker(ProgressSender progress, WorkerJob job, std::chrono::milliseconds http_timeout) {
    progress.send(progress::Connecting{});
    const Status result = install(job, progress, http_timeout);
    if (result) {
        log::info(kInstallTarget, "install complete");
        progress.send(progress::Done{});
        return;
    }
    const Error& err = result.error();
    // Cancellation is judged by the flag, not by the error. Any failure while the flag is set is
    // shown as "Cancelled", and only the error's outermost text is logged.
    if (is_cancelled(job.cancel)) {
        log::info(kInstallTarget, "install cancelled: {}", err.outermost());
        progress.send(progress::Failed{"Cancelled"});
    } else {
        const std::string text = err.long_form();
        log::error(kInstallTarget, "install failed: {}", text);
        progress.send(progress::Failed{text});
    }
}

}  // namespace launcher
