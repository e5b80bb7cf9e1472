// The 7z unpack driver and its per-entry callback, and the progress counting
// that both drivers share.
#include <fmt/format.h>

#include "install.hpp"
#include "install_copy.hpp"
#include "log.hpp"
#include "safe_join.hpp"

namespace launcher {

using namespace unpack_detail;

void UnpackRun::count(std::uint64_t bytes) {
    done += bytes;
    if (done - last_sent >= kProgressStep) {
        progress.send(progress::Unpacking{done, total});
        last_sent = done;
    }
}

EntryResult extract_7z_entry(UnpackRun& run, const SevenZipEntry& entry, SevenZipStream& stream) {
    if (is_cancelled(run.cancel)) return EntryAnswer::Stop;
    const auto target = safe_join(run.install_dir, entry.name);
    if (!target) {
        warn_refused(entry.name);
        return EntryAnswer::Continue;
    }
    if (entry.is_folder) {
        if (auto s = create_folders(*target); !s) return std::unexpected(SevenZipError::io(s.error()));
        return EntryAnswer::Continue;
    }
    if (auto s = create_folders(target->parent_path()); !s) return std::unexpected(SevenZipError::io(s.error()));
    auto file = BufferedWriter::create(*target);
    if (!file) return std::unexpected(SevenZipError::io(file.error()));

    auto copied = copy_entry<SevenZipError>([&](std::span<std::byte> b) { return stream.read(b); }, *file, run);
    if (!copied) {
        auto& failure = copied.error();
        if (failure.read) return std::unexpected(std::move(*failure.read));
        return std::unexpected(SevenZipError::io(*failure.write));
    }
    // A cancel leaves the file with what reached it; the writer flushes on drop.
    return *copied == CopyEnd::Cancelled ? EntryAnswer::Stop : EntryAnswer::Continue;
}

Error map_7z_error(const SevenZipError& error) { return Error(fmt::format("unpacking failed: {}", error.diagnostic())); }

Status unpack_7z(const std::filesystem::path& archive_path, const std::filesystem::path& install_dir,
                 const CancelFlag& cancel, ProgressSender& progress) {
    auto opened = SevenZipArchive::open(archive_path);
    if (!opened)
        return fail(Error(opened.error().diagnostic()).context(fmt::format("cannot open {}", archive_path.string())));
    SevenZipArchive& archive = *opened;

    UnpackRun run{install_dir, cancel, progress};
    for (const SevenZipEntry& entry : archive.entries())
        if (entry.has_data && !entry.is_folder) run.total += entry.size;
    log::info(kInstallTarget, "unpacking {} bytes", run.total);
    send_first(run);

    auto iterated = archive.for_each(
        [&](const SevenZipEntry& entry, SevenZipStream& stream) { return extract_7z_entry(run, entry, stream); });
    if (!iterated) return fail(map_7z_error(iterated.error()));
    if (is_cancelled(cancel)) return fail("cancelled");
    send_last(run);
    return {};
}

}  // namespace launcher
