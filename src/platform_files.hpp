// The raw file calls whose names, types or meaning differ between systems,
// written once for each system in platform_posix.cpp and platform_win32.cpp.
// The modules that move file data (file_io, unpacking, the patch pass) build
// on these and make no system call of their own.
//
// Descriptors are the C runtime's on every system. The calls that return an
// int or a count report failure as the C runtime does: a negative value, with
// errno set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "error.hpp"

namespace launcher::platform {

// ---- files by identity -----------------------------------------------------------

// A file by identity, whatever path reaches it: a rename keeps it, a copy is
// another file. Device and inode here; on Windows the volume serial and the
// file index (the C runtime's st_ino is always 0 there).
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

struct FileStatus {
    FileId id;
    bool regular = false;  // a plain file: no folder, device or pipe
    std::uint64_t size = 0;
    // The permission bits; none where files carry none (Windows).
    std::optional<mode_t> permissions;
};

// What the system says of the file that `path` leads to, links followed.
// Others may go on reading, writing or deleting it meanwhile.
[[nodiscard]] Result<FileStatus> file_status(const std::filesystem::path& path);
// The same of an open descriptor.
[[nodiscard]] Result<FileStatus> file_status(int fd);

[[nodiscard]] inline std::optional<FileId> file_id(const std::filesystem::path& path) {
    auto status = file_status(path);
    if (!status) return std::nullopt;
    return status->id;
}

// ---- descriptors -------------------------------------------------------------------

// open(2) with `flags` and `mode`; programs we start never inherit the
// descriptor. On Windows the path's UTF-16 name is opened, in binary mode, so
// that no name is lost to the ANSI code page.
[[nodiscard]] int open(const std::filesystem::path& path, int flags, int mode);

// Opens `path` with `flags` for writing an archive's entry in its place. A
// symbolic link at the last component is not followed but replaced by a new
// file; one that leads to a folder fails as the folder itself would. On
// Windows the path is opened as it stands: an archive brings no links there,
// where making one takes a privilege.
[[nodiscard]] int open_replacing_link(const std::filesystem::path& path, int flags);

int close(int fd);
// One call of each; Windows takes at most INT_MAX bytes at a time.
[[nodiscard]] std::int64_t read(int fd, void* data, std::size_t size);
[[nodiscard]] std::int64_t write(int fd, const void* data, std::size_t size);
// 64 bits wide whatever off_t is.
[[nodiscard]] std::int64_t seek(int fd, std::int64_t offset, int whence);
// Cuts the file (or grows it with zeros) to `size` bytes.
[[nodiscard]] int truncate(int fd, std::uint64_t size);
// Waits until the file's data is on the disk; the descriptor needs the access
// kSyncAccess names (write access on Windows).
[[nodiscard]] int sync(int fd);
extern const int kSyncAccess;

// ---- paths --------------------------------------------------------------------------

// Sets a file's permission bits; does nothing where files carry none.
[[nodiscard]] int set_permissions(const std::filesystem::path& path, mode_t mode);

// Renames `from` over `to`, replacing a file already there in one step; fails
// where a rename cannot go (another volume), leaving both as they were. A
// folder in the way fails as "Is a directory" on every system.
[[nodiscard]] Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace launcher::platform
