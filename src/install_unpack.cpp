// The 7z unpack driver with its per-entry callback, and what both drivers
// share: opening an entry's target and copying its data.
#include "install_unpack.hpp"

#include "utf8.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "install.hpp"
#include "log.hpp"
#include "platform_files.hpp"
#include "safe_join.hpp"

namespace launcher {

namespace fs = std::filesystem;

UnpackRun::UnpackRun(const fs::path& archive_path, const fs::path& install_dir_, const CancelFlag& cancel_,
                     ProgressSender& progress_)
    : install_dir(install_dir_), cancel(cancel_), progress(progress_), archive(platform::file_id(archive_path)) {}

Status create_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(Error::from(ec).context(fmt::format("cannot create {}", path_text(path))));
    return {};
}

Result<std::optional<BufferedWriter>> open_target(const UnpackRun& run, const fs::path& target) {
    const auto cannot_write = [&] {
        return fail(Error::last_os_error().context(fmt::format("cannot write {}", path_text(target))));
    };
    UniqueFd fd(platform::open_replacing_link(target, O_WRONLY | O_CREAT));
    if (!fd) {
        // The 7z reader on Windows holds the archive open without letting
        // others write to it: an entry that names the archive cannot open it.
        const int refusal = errno;
        if (run.archive && platform::file_id(target) == run.archive) return std::nullopt;
        errno = refusal;
        return cannot_write();
    }
    // Truncating only now, once we know that this is not the archive itself
    // (reached through its own name, a link to its folder or a hard link).
    const auto opened = platform::file_status(fd.get());
    if (!opened) return fail(opened.error().context(fmt::format("cannot write {}", path_text(target))));
    if (run.archive && *run.archive == opened->id) return std::nullopt;
    if (opened->regular && opened->size != 0 && platform::truncate(fd.get(), 0) != 0) return cannot_write();
    return BufferedWriter(std::move(fd), target);
}

std::expected<std::uint64_t, PumpFailure> copy_entry(UnpackRun& run, const PumpSource& read, BufferedWriter& out) {
    return pump(read, out,
                {.cancel = run.cancel.get(),
                 .throttle = &run.counter,
                 .report = [&run](std::uint64_t done) { run.progress.send(progress::Unpacking{done, run.total}); }});
}

void warn_skipped(std::string_view name) {
    log::warn(kInstallTarget, "skipping entry outside the install dir: {}", name);
}

Result<EntryAnswer> extract_7z_entry(UnpackRun& run, const SevenZipEntry& entry, SevenZipStream& stream) {
    if (is_cancelled(run.cancel)) return EntryAnswer::Stop;
    const auto target = safe_join(run.install_dir, entry.name);
    if (!target) {
        warn_skipped(entry.name);
        return EntryAnswer::Continue;
    }
    if (entry.is_folder) {
        if (auto s = create_folders(*target); !s) return fail(std::move(s.error()));
        return EntryAnswer::Continue;
    }
    if (auto s = create_folders(target->parent_path()); !s) return fail(std::move(s.error()));
    auto file = open_target(run, *target);
    if (!file) return fail(std::move(file.error()));
    if (!*file) {
        warn_skipped(entry.name);
        return EntryAnswer::Continue;
    }
    auto copied = copy_entry(run, [&](std::span<std::byte> b) { return stream.read(b); }, **file);
    if (copied) return EntryAnswer::Continue;
    // A cancel leaves the file with what reached it; the writer flushes on drop.
    if (copied.error().kind == PumpFailure::Kind::Cancelled) return EntryAnswer::Stop;
    return fail(std::move(copied.error().error));
}

Error map_7z_error(const Error& error) { return Error(fmt::format("unpacking failed: {}", error.long_form())); }

Status unpack_7z(const fs::path& archive_path, const fs::path& install_dir, const CancelFlag& cancel,
                 ProgressSender& progress) {
    auto opened = SevenZipArchive::open(archive_path);
    if (!opened) return fail(std::move(opened.error()).context(fmt::format("cannot open {}", path_text(archive_path))));
    SevenZipArchive& archive = *opened;

    UnpackRun run(archive_path, install_dir, cancel, progress);
    for (const SevenZipEntry& entry : archive.entries())
        if (entry.has_data && !entry.is_folder) run.total += entry.size;
    log::info(kInstallTarget, "unpacking {} bytes", run.total);
    run.send_first();

    auto iterated = archive.for_each(
        [&](const SevenZipEntry& entry, SevenZipStream& stream) { return extract_7z_entry(run, entry, stream); });
    if (!iterated) return fail(map_7z_error(iterated.error()));
    if (is_cancelled(cancel)) return fail("cancelled");
    run.send_last();
    return {};
}

}  // namespace launcher
