// The zip unpack driver, over our own zip reader.
#include <fmt/format.h>

#include "install.hpp"
#include "install_unpack.hpp"
#include "log.hpp"
#include "safe_join.hpp"
#include "zip.hpp"

#include "utf8.hpp"

namespace launcher {

namespace {

// A name ending in either slash marks a folder entry; an empty name is not counted as a folder, so
// it goes down the file path.
bool zip_entry_is_folder(const ZipEntry& entry) {
    return !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
}

}  // namespace

// The archive is opened and sized before any report. Each entry is then handled in archive order,
// and the first error ends the run. Refused names and the archive's own path are only warned about
// and skipped.
Status unpack_zip(const std::filesystem::path& archive_path, const std::filesystem::path& install_dir,
                  const CancelFlag& cancel, ProgressSender& progress) {
    auto opened = ZipArchive::open(archive_path);
    if (!opened) return fail(std::move(opened.error()));
    ZipArchive& archive = *opened;
    const std::vector<ZipEntry>& entries = archive.entries();

    UnpackRun run(archive_path, install_dir, cancel, progress);
    // Only file entries add to the total: for example, files of 3 and 5 bytes plus a folder entry
    // make total 8.
    for (const ZipEntry& entry : entries)
        if (!zip_entry_is_folder(entry)) run.total += entry.uncompressed_size;
    log::info(kInstallTarget, "unpacking {} bytes from {}", run.total, path_text(archive_path));
    run.send_first();

    for (const ZipEntry& entry : entries) {
        // This is checked once per entry; copy_entry also checks before each chunk.
        if (is_cancelled(cancel)) return fail("cancelled");
        const auto target = safe_join(install_dir, entry.name);
        if (!target) {
            warn_skipped(entry.name);
            continue;
        }
        if (zip_entry_is_folder(entry)) {
            if (auto s = create_folders(*target); !s) return s;
            continue;
        }
        // The parent is created even when the archive holds no folder entry for it.
        if (auto s = create_folders(target->parent_path()); !s) return s;
        // The reader comes first, so an entry we cannot read leaves the file
        // it would have replaced untouched.
        auto reader = archive.entry_reader(entry);
        if (!reader) return fail(std::move(reader.error()));
        auto file = open_target(run, *target);
        if (!file) return fail(std::move(file.error()));
        // Nullopt means the target is the archive being unpacked.
        if (!*file) {
            warn_skipped(entry.name);
            continue;
        }

        auto copied = copy_entry(run, [&](std::span<std::byte> b) { return reader->read(b); }, **file);
        if (!copied) {
            PumpFailure& failure = copied.error();
            // A read failure gets the entry's name as context; a write failure is returned
            // unchanged.
            if (failure.kind == PumpFailure::Kind::Read)
                return fail(std::move(failure.error).context(fmt::format("unpacking '{}' failed", entry.name)));
            return fail(std::move(failure.error));
        }
    }
    // The final report is sent only after every entry has been handled.
    run.send_last();
    return {};
}

}  // namespace launcher
