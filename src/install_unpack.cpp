// The 7z unpack driver with its per-entry callback, and what both drivers
// share: opening an entry's target and copying its data.
#include "install_unpack.hpp"

#include "utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform_win32.hpp"
#else
#include <unistd.h>
#endif

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "install.hpp"
#include "log.hpp"
#include "safe_join.hpp"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// What open_target needs to know of the file it opened.
struct Opened {
    FileId id;
    bool regular = false;
    std::uint64_t size = 0;
};

// The calls that differ between the systems: identity by path and by open
// file, the opening of an entry's target, and truncation.
namespace sys {
#ifdef _WIN32
// The volume serial and file index are what device and inode are elsewhere;
// the C runtime's st_ino is always 0 here.
std::optional<Opened> describe(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info)) return std::nullopt;
    return Opened{.id = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow},
                  .regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
                  .size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
}

std::optional<FileId> file_id(const fs::path& path) {
    // No access asked for: only the file's attributes are read, and others
    // may go on reading, writing or deleting it meanwhile.
    const platform::win32::UniqueHandle h(::CreateFileW(path.c_str(), 0,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const auto opened = describe(h.get());
    if (!opened) return std::nullopt;
    return opened->id;
}

std::optional<Opened> describe(int fd) { return describe(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))); }

// The archive never brings links (making one takes a privilege here), so the
// target is opened as it stands.
UniqueFd open_without_following(const fs::path& target) { return open_file(target, O_WRONLY | O_CREAT); }

int truncate(int fd) { return ::_chsize_s(fd, 0) == 0 ? 0 : -1; }

// The 7z reader holds the archive open without letting others write to it,
// so an entry that reaches it is recognised before its target is opened.
bool is_archive_by_name(const fs::path& target, const std::optional<FileId>& archive) {
    return archive && file_id(target) == archive;
}
#else
std::optional<FileId> file_id(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::optional<Opened> describe(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return Opened{.id = {st.st_dev, st.st_ino},
                  .regular = S_ISREG(st.st_mode),
                  .size = static_cast<std::uint64_t>(st.st_size)};
}

// O_NOFOLLOW refuses a link at the last component with ELOOP; that link is
// then removed, unless it leads to a folder, which is refused as the folder
// itself would be.
UniqueFd open_without_following(const fs::path& target) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_NOFOLLOW;
    UniqueFd fd = open_file(target, kFlags);
    if (fd || errno != ELOOP) return fd;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        errno = ELOOP;  // a loop in the folders above: nothing of ours to replace
        return UniqueFd();
    }
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return UniqueFd();
    }
    if (::unlink(target.c_str()) != 0) return UniqueFd();
    return open_file(target, kFlags | O_EXCL);
}

int truncate(int fd) { return ::ftruncate(fd, 0); }

// Recognised once opened, where a link at the entry's name has already been
// replaced rather than followed.
bool is_archive_by_name(const fs::path&, const std::optional<FileId>&) { return false; }
#endif
}  // namespace sys

}  // namespace

UnpackRun::UnpackRun(const fs::path& archive_path, const fs::path& install_dir_, const CancelFlag& cancel_,
                     ProgressSender& progress_)
    : install_dir(install_dir_), cancel(cancel_), progress(progress_), archive(sys::file_id(archive_path)) {}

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
    if (sys::is_archive_by_name(target, run.archive)) return std::nullopt;
    UniqueFd fd = sys::open_without_following(target);
    if (!fd) return cannot_write();
    // Truncating only now, once we know that this is not the archive itself
    // (reached through its own name, a link to its folder or a hard link).
    const auto opened = sys::describe(fd.get());
    if (!opened) return cannot_write();
    if (run.archive && *run.archive == opened->id) return std::nullopt;
    if (opened->regular && opened->size != 0 && sys::truncate(fd.get()) != 0) return cannot_write();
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
