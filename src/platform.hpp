// The few operating-system services the launcher shell needs beyond plain
// files: per-user folders, an exclusive lock on a file, starting a program the
// way the desktop shell would, and the path of our own executable. Each OS has
// its own implementation file (platform_posix.cpp, platform_win32.cpp); the
// rest of the program only sees this header.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::platform {

// ---- per-user folders -------------------------------------------------------

enum class KnownFolder {
    RoamingAppData,  // settings that follow the user
    LocalAppData,    // data that stays on this machine
    Profile,         // the user's home folder
};

// The folder, resolved anew at every call; nullopt when the system cannot
// give it.
[[nodiscard]] std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// ---- exclusive lock on a whole file ------------------------------------------

// An open file whose lock, once taken, lasts until the handle goes away.
class LockFile {
public:
    LockFile() = default;
    ~LockFile();
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    [[nodiscard]] bool is_open() const;
    // Closes the file now, which also releases the lock.
    void close();

    // Opens `path` for writing, creating it when missing and never truncating
    // it; other processes can still open it, so that they can find it locked.
    [[nodiscard]] static Result<LockFile> open(const std::filesystem::path& path);

    enum class Outcome { Granted, HeldElsewhere };
    // Asks for an exclusive lock on the whole file without waiting.
    // HeldElsewhere: another open handle holds it. An error: any other refusal.
    [[nodiscard]] Result<Outcome> try_lock_exclusive();

private:
    // A file descriptor here, a HANDLE on Windows; -1 is "none" for both.
    std::intptr_t native_ = -1;
};

// ---- starting a program through the shell -------------------------------------

struct ShellStartError {
    // The player declined a prompt the shell showed (elevation, permission).
    // Only the Windows shell asks such questions.
    bool cancelled = false;
    // The file is a Windows program, or one without execute permission, and
    // there is no `wine` on the PATH to run it. Never set on Windows.
    bool needs_wine = false;
    // The operating system's error code when neither of the above.
    int os_code = 0;
};

using ShellStartResult = std::expected<void, ShellStartError>;

// Starts `file` with the single argument `argument` in `working_dir`, without
// waiting for it and without keeping anything of it. The argument reaches the
// program as one argument, never through a command interpreter. Outside
// Windows, a file the system cannot run by itself (a Windows program: it
// starts with "MZ"; or one without execute permission) runs as
// `wine <file> <argument>`, with the `wine` found on the PATH.
[[nodiscard]] ShellStartResult shell_start(const std::filesystem::path& file, std::string_view argument,
                                           const std::filesystem::path& working_dir);

// What callers take so that tests can stand in for the shell.
using ShellStart = std::function<ShellStartResult(const std::filesystem::path& file, std::string_view argument,
                                                  const std::filesystem::path& working_dir)>;

// ---- paths ----------------------------------------------------------------------

// Full path of the running executable's file. When the system only knows
// a deleted file (Linux, once the file was moved to another file system by a
// copy and a delete), the place note_exe_move gave for it; an error when
// there is none.
[[nodiscard]] Result<std::filesystem::path> current_exe();

// Tells current_exe() that the running executable's file, which it gave as
// `from`, is about to be moved to `to`: once the running file no longer lies
// at `from`, current_exe() gives `to`. While it still does (the move failed,
// or copied and left the original behind), `from` stays the answer. Ignored
// when `from` is not current_exe()'s answer, as with a test's made-up paths.
void note_exe_move(const std::filesystem::path& from, const std::filesystem::path& to);

using CurrentExe = std::function<Result<std::filesystem::path>()>;

// Links and relative parts resolved, in the file system's own spelling; an
// error when the path does not exist.
[[nodiscard]] Result<std::filesystem::path> canonical(const std::filesystem::path& path);

// ---- disks -----------------------------------------------------------------------

// Whether the storage under a file pays for seeking: a spinning disk reading
// several files at once spends its time moving heads between them.
enum class SeekPenalty {
    No,       // solid-state, or a file system that lives in memory
    Yes,      // the system says seeking costs
    Unknown,  // the system cannot tell (no device to ask, or it did not answer)
};

// Asks the system about the storage that holds `path` (an existing file or
// folder): on Linux the block device's queue/rotational, on Windows the
// volume's seek-penalty property. Never fails: what cannot be asked is Unknown.
[[nodiscard]] SeekPenalty seek_penalty(const std::filesystem::path& path);

// What callers take so that tests can stand in for the system.
using SeekPenaltyProbe = std::function<SeekPenalty(const std::filesystem::path& path)>;

// ---- text ------------------------------------------------------------------------

// The error the operating system means by `code` as this layer's calls report
// it (errno here, GetLastError on Windows): "<the system's text> (os error N)".
[[nodiscard]] Error os_error(int code);

// UTF-16 code units of `text` followed by one zero unit: the form the Windows
// API takes. Never fails: UTF-8 that encodes a lone surrogate keeps that
// surrogate's value (that is how a Windows name holding one arrives here),
// and a byte that is not UTF-8 becomes U+FFFD.
[[nodiscard]] std::vector<char16_t> to_wide_nul(std::string_view text);
[[nodiscard]] std::vector<char16_t> to_wide_nul(const std::filesystem::path& path);

}  // namespace launcher::platform
