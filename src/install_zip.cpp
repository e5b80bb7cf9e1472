// The zip unpack driver, over our own zip reader.
#include <fmt/format.h>

#include "install.hpp"
#include "install_copy.hpp"
#include "log.hpp"
#include "safe_join.hpp"
#include "zip.hpp"

namespace launcher {

using namespace unpack_detail;

namespace {

bool zip_entry_is_folder(const ZipEntry& entry) {
    return !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
}

}  // namespace

Status unpack_zip(const std::filesystem::path& archive_path, const std::filesystem::path& install_dir,
                  const CancelFlag& cancel, ProgressSender& progress) {
    auto opened = ZipArchive::open(archive_path);
    if (!opened) return fail(std::move(opened.error()));
    ZipArchive& archive = *opened;
    const std::vector<ZipEntry>& entries = archive.entries();

    UnpackRun run{install_dir, cancel, progress};
    for (const ZipEntry& entry : entries)
        if (!zip_entry_is_folder(entry)) run.total += entry.uncompressed_size;
    log::info(kInstallTarget, "unpacking {} bytes from {}", run.total, archive_path.string());
    send_first(run);

    for (const ZipEntry& entry : entries) {
        if (is_cancelled(cancel)) return fail("cancelled");
        const auto target = safe_join(install_dir, entry.name);
        if (!target) {
            warn_refused(entry.name);
            continue;
        }
        if (zip_entry_is_folder(entry)) {
            if (auto s = create_folders(*target); !s) return s;
            continue;
        }
        if (auto s = create_folders(target->parent_path()); !s) return s;
        // The reader comes first, so an entry we cannot read leaves the file
        // it would have replaced untouched.
        auto reader = archive.entry_reader(entry);
        if (!reader) return fail(std::move(reader.error()));
        auto file = BufferedWriter::create(*target);
        if (!file) return fail(std::move(file.error()).context(fmt::format("cannot write {}", target->string())));

        auto copied = copy_entry<Error>([&](std::span<std::byte> b) { return reader->read(b); }, *file, run);
        if (!copied) {
            auto& failure = copied.error();
            if (failure.read) return fail(std::move(*failure.read).context(fmt::format("unpacking '{}' failed", entry.name)));
            return fail(std::move(*failure.write));
        }
        if (*copied == CopyEnd::Cancelled) return fail("cancelled");
    }
    send_last(run);
    return {};
}

}  // namespace launcher
