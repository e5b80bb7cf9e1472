// The platform layer on Windows. Paths stay UTF-16 from the file system to
// the Win32 call and back: a narrow path would pass through the ANSI code
// page and lose every character it cannot hold.
#include "platform_win32.hpp"
#include "platform_files.hpp"

#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwctype>
#include <mutex>
#include <system_error>

namespace launcher::platform {

namespace fs = std::filesystem;
using win32::UniqueHandle;

namespace win32 {

std::string utf8_of(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

Error last_error() { return os_error(static_cast<int>(GetLastError())); }

}  // namespace win32

// ---- text ------------------------------------------------------------------------

Error os_error(int code) {
    wchar_t* raw = nullptr;
    // With ALLOCATE_BUFFER the buffer argument receives a pointer to the text.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(raw, &LocalFree);
    if (length == 0 || raw == nullptr) return Error::os(code, "Unknown error");
    std::wstring_view text(raw, length);
    // The system's texts end in a line break.
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.back()))) text.remove_suffix(1);
    return Error::os(code, win32::utf8_of(text));
}

// ---- per-user folders -------------------------------------------------------

std::optional<fs::path> known_folder(KnownFolder folder) {
    const KNOWNFOLDERID* id = nullptr;
    switch (folder) {
        case KnownFolder::RoamingAppData: id = &FOLDERID_RoamingAppData; break;
        case KnownFolder::LocalAppData: id = &FOLDERID_LocalAppData; break;
        case KnownFolder::Profile: id = &FOLDERID_Profile; break;
    }
    if (id == nullptr) return std::nullopt;
    wchar_t* raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(*id, 0, nullptr, &raw);
    // The caller frees the buffer whether or not the call succeeded.
    const win32::CoTaskString owned(raw);
    if (FAILED(result) || raw == nullptr) return std::nullopt;
    return fs::path(raw);
}

// ---- exclusive lock on a whole file ------------------------------------------

namespace {

// INVALID_HANDLE_VALUE is -1, the "none" the header promises.
constexpr std::intptr_t kNoHandle = -1;

HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Offset 0 and a length of all ones: the whole file, however long it grows.
constexpr DWORD kWholeFileLow = MAXDWORD;
constexpr DWORD kWholeFileHigh = MAXDWORD;

}  // namespace

LockFile::~LockFile() { close(); }

LockFile::LockFile(LockFile&& other) noexcept : native_(std::exchange(other.native_, kNoHandle)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        close();
        native_ = std::exchange(other.native_, kNoHandle);
    }
    return *this;
}

bool LockFile::is_open() const { return native_ != kNoHandle; }

void LockFile::close() {
    if (native_ == kNoHandle) return;
    const HANDLE handle = as_handle(std::exchange(native_, kNoHandle));
    // Closing the handle releases the lock as well, but Windows may do that
    // only some time later; unlocking first frees it for the next launcher at
    // once. Without a lock held this fails harmlessly.
    OVERLAPPED whole{};
    UnlockFileEx(handle, 0, kWholeFileLow, kWholeFileHigh, &whole);
    CloseHandle(handle);
}

Result<LockFile> LockFile::open(const fs::path& path) {
    // OPEN_ALWAYS never truncates. The sharing lets a second launcher open
    // the file and find it locked; the handle is not inheritable, so the game
    // does not carry our lock.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(win32::last_error());
    LockFile file;
    file.native_ = reinterpret_cast<std::intptr_t>(handle);
    return file;
}

Result<LockFile::Outcome> LockFile::try_lock_exclusive() {
    if (native_ == kNoHandle) return fail(os_error(ERROR_INVALID_HANDLE));
    OVERLAPPED whole{};
    if (LockFileEx(as_handle(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kWholeFileLow,
                   kWholeFileHigh, &whole)) {
        return Outcome::Granted;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION) return Outcome::HeldElsewhere;
    return fail(os_error(static_cast<int>(code)));
}

// ---- starting a program through the shell -------------------------------------

ShellStartResult shell_start(const fs::path& file, std::string_view argument, const fs::path& working_dir) {
    const auto failure = [](DWORD code) {
        return std::unexpected(ShellStartError{.cancelled = false, .os_code = static_cast<int>(code)});
    };
    // The shell looks a relative file up against the working folder it is
    // given: absolute paths make it start the file the caller named.
    std::error_code ec;
    const fs::path absolute_file = fs::absolute(file, ec);
    if (ec) return failure(static_cast<DWORD>(ec.value()));
    const fs::path absolute_dir = fs::absolute(working_dir, ec);
    if (ec) return failure(static_cast<DWORD>(ec.value()));

    const std::vector<char16_t> wide_file = to_wide_nul(absolute_file);
    const std::vector<char16_t> wide_parameters = to_wide_nul(argument);
    const std::vector<char16_t> wide_dir = to_wide_nul(absolute_dir);

    // The shell may hand the start to extensions that are COM objects.
    const win32::ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No SEE_MASK_FLAG_NO_UI: the shell shows its own messages and prompts.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = win32::wide(wide_file);
    info.lpParameters = win32::wide(wide_parameters);
    info.lpDirectory = win32::wide(wide_dir);
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        const DWORD code = GetLastError();
        if (code == ERROR_CANCELLED) return std::unexpected(ShellStartError{.cancelled = true, .os_code = 0});
        return failure(code);
    }
    // We do not wait for the game: its handle is of no use to us.
    if (info.hProcess != nullptr) CloseHandle(info.hProcess);
    return {};
}

// ---- paths ----------------------------------------------------------------------

namespace {

// A Windows path holds at most 32,767 units.
constexpr std::size_t kLongestPath = 32768;

// Calls `fill(buffer, size)`, which returns the units written without the
// terminating zero, or 0 on failure; grows the buffer until the text fits.
template <class Fill>
Result<std::wstring> grow_until_it_fits(Fill fill) {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD written = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (written == 0) return fail(win32::last_error());
        if (written < buffer.size()) {
            buffer.resize(written);
            return buffer;
        }
        if (buffer.size() >= kLongestPath) return fail(os_error(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(std::min(std::max<std::size_t>(buffer.size() * 2, written + 1), kLongestPath));
    }
}

}  // namespace

namespace {

// Windows lets a running program's file be renamed, but the loader keeps the
// name it was started under: the places the file was moved to are noted,
// and the running file is the one among them with its identity.
struct ExeMoves {
    FileId running;
    std::vector<fs::path> places;  // the loader's name first, then each move's target
};

std::mutex exe_mutex;
std::optional<ExeMoves> exe_moves;  // guarded by exe_mutex

Result<fs::path> current_exe_locked() {
    if (exe_moves) {
        for (auto it = exe_moves->places.rbegin(); it != exe_moves->places.rend(); ++it) {
            if (file_id(*it) == exe_moves->running) return *it;
        }
        return fail(os_error(ERROR_FILE_NOT_FOUND));
    }
    // GetModuleFileNameW returns the buffer's size when it cut the path short.
    auto name = grow_until_it_fits(
        [](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); });
    if (!name) return fail(std::move(name.error()));
    return fs::path(std::move(*name));
}

}  // namespace

Result<fs::path> current_exe() {
    std::lock_guard lock(exe_mutex);
    return current_exe_locked();
}

void note_exe_move(const fs::path& from, const fs::path& to) {
    std::lock_guard lock(exe_mutex);
    auto now = current_exe_locked();
    if (!now || *now != from) return;
    if (!exe_moves) {
        const auto id = file_id(from);
        if (!id) return;
        exe_moves = ExeMoves{*id, {from}};
    }
    exe_moves->places.push_back(to);
}

namespace {

// A handle on the file or folder `path` leads to that asks for no access:
// only its attributes and name can be read through it, and others may go on
// reading, writing or deleting it meanwhile. Folders open only with
// FILE_FLAG_BACKUP_SEMANTICS.
UniqueHandle open_to_query(const fs::path& path) {
    return UniqueHandle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

Result<fs::path> canonical(const fs::path& path) {
    // The final name of an open handle has links and junctions resolved, no
    // "." or "..", and each component spelled as the file system keeps it.
    const UniqueHandle handle = open_to_query(path);
    if (handle.get() == INVALID_HANDLE_VALUE) return fail(win32::last_error());
    // Too small a buffer: the call returns the size needed, zero included.
    auto name = grow_until_it_fits([&handle](wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(handle.get(), buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (!name) return fail(std::move(name.error()));
    std::wstring_view result = *name;
    // The answer carries the \\?\ prefix of long paths; drop it so that it
    // compares equal to ordinary paths.
    constexpr std::wstring_view unc_prefix = LR"(\\?\UNC\)";
    constexpr std::wstring_view long_prefix = LR"(\\?\)";
    if (result.starts_with(unc_prefix)) return fs::path(LR"(\\)" + std::wstring(result.substr(unc_prefix.size())));
    if (result.starts_with(long_prefix)) result.remove_prefix(long_prefix.size());
    return fs::path(result);
}

// ---- plain files ---------------------------------------------------------------------

namespace {

Result<FileStatus> status_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return fail(win32::last_error());
    // The volume serial and file index are what device and inode are elsewhere.
    return FileStatus{.id = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow},
                      .regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
                      .size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                      .permissions = std::nullopt};
}

// Windows refuses to open a folder as access denied; say what it is, as
// other systems do.
void name_a_folder_as_such(const fs::path& path) {
    std::error_code ec;
    if (errno == EACCES && fs::is_directory(path, ec)) errno = EISDIR;
}

}  // namespace

Result<FileStatus> file_status(const fs::path& path) { return status_of(open_to_query(path).get()); }

Result<FileStatus> file_status(int fd) { return status_of(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))); }

int open(const fs::path& path, int flags, int mode) {
    const int fd = ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
    if (fd < 0) name_a_folder_as_such(path);
    return fd;
}

int open_replacing_link(const fs::path& path, int flags) { return open(path, flags, 0666); }

int close(int fd) { return ::_close(fd); }

std::int64_t read(int fd, void* data, std::size_t size) {
    return ::_read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

std::int64_t write(int fd, const void* data, std::size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

std::int64_t seek(int fd, std::int64_t offset, int whence) { return ::_lseeki64(fd, offset, whence); }

int truncate(int fd, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    const errno_t code = ::_chsize_s(fd, static_cast<long long>(size));
    if (code == 0) return 0;
    errno = code;
    return -1;
}

int sync(int fd) { return ::_commit(fd); }
// Flushing a file to the disk takes write access here.
const int kSyncAccess = O_WRONLY;

// Windows files carry no permission bits: only read-only, which no file we
// write should become.
int set_permissions(const fs::path&, mode_t) { return 0; }

Status rename_over(const fs::path& from, const fs::path& to) {
    // The C runtime's rename refuses an existing target; this replaces it in
    // one step, and returns once the move is on the disk too.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        // A folder in the way reads as access denied; name it as other
        // systems do.
        std::error_code ec;
        if (code == ERROR_ACCESS_DENIED && fs::is_directory(to, ec)) return fail_os(EISDIR);
        return fail(os_error(static_cast<int>(code)));
    }
    return {};
}

}  // namespace launcher::platform
