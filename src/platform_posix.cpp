// The platform layer on Linux and other POSIX systems.
#include "platform.hpp"
#include "file_io.hpp"
#include "platform_files.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace launcher::platform {

namespace fs = std::filesystem;

// ---- per-user folders -------------------------------------------------------

namespace {

// The XDG rule: an unset, empty or relative value does not count.
std::optional<fs::path> absolute_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<fs::path> xdg_folder(const char* variable, const char* under_home) {
    if (auto p = absolute_from_env(variable)) return p;
    if (auto home = absolute_from_env("HOME")) return *home / under_home;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> known_folder(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::RoamingAppData: return xdg_folder("XDG_CONFIG_HOME", ".config");
        case KnownFolder::LocalAppData: return xdg_folder("XDG_DATA_HOME", ".local/share");
        case KnownFolder::Profile: return absolute_from_env("HOME");
    }
    return std::nullopt;
}

// ---- exclusive lock on a whole file ------------------------------------------

LockFile::~LockFile() { close(); }

LockFile::LockFile(LockFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        close();
        native_ = std::exchange(other.native_, -1);
    }
    return *this;
}

bool LockFile::is_open() const { return native_ >= 0; }

void LockFile::close() {
    if (native_ >= 0) {
        ::close(static_cast<int>(native_));
        native_ = -1;
    }
}

Result<LockFile> LockFile::open(const fs::path& path) {
    // Never O_TRUNC: the file's content is not ours to change. CLOEXEC keeps
    // the game (or anything else we start) from inheriting the descriptor and
    // with it our lock.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail_errno();
    LockFile file;
    file.native_ = fd;
    return file;
}

Result<LockFile::Outcome> LockFile::try_lock_exclusive() {
    if (native_ < 0) return fail_os(EBADF);
    // flock covers the whole file whatever its length, and belongs to the open
    // file description, so a second open in any process finds it held.
    while (::flock(static_cast<int>(native_), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Outcome::HeldElsewhere;
        return fail_errno();
    }
    return Outcome::Granted;
}

// ---- starting a program through the shell -------------------------------------

namespace {

// The first executable regular file called `name` on PATH.
std::optional<std::string> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
        candidate += '/';
        candidate += name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            // The game runs in another folder: a relative PATH entry has to
            // be resolved against ours.
            std::error_code ec;
            const fs::path absolute = fs::absolute(candidate, ec);
            return ec ? candidate : absolute.native();
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

bool starts_with_mz(const std::string& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    std::array<std::byte, 2> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        auto n = read_some(fd.get(), std::span(head).subspan(got));
        if (!n || *n == 0) return false;
        got += *n;
    }
    return head[0] == std::byte{'M'} && head[1] == std::byte{'Z'};
}

// Whether exec may be handed the file itself. Unpacking sets no attributes,
// so an installed client's files carry no execute bit (EACCES also covers a
// noexec mount); and a Windows program goes to wine from the PATH before exec
// sees it, since binfmt_misc may map the format to some other wine of its own.
// Any other trouble with the file is left for exec to report.
bool runs_natively(const std::string& file) {
    if (::access(file.c_str(), X_OK) != 0) return errno != EACCES;
    return !starts_with_mz(file);
}

// Between fork and exec only async-signal-safe calls are allowed (the
// launcher has other threads): everything below works on buffers prepared
// before the fork.
[[noreturn]] void report_and_exit(int fd, int code) {
    const char* p = reinterpret_cast<const char*>(&code);
    std::size_t left = sizeof code;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::_exit(127);
}

void reset_signals_for_exec() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // SIGKILL/SIGSTOP refuse; fine
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

ShellStartResult shell_start(const fs::path& file, std::string_view argument, const fs::path& working_dir) {
    const auto os_failure = [](int code) { return std::unexpected(ShellStartError{.cancelled = false, .os_code = code}); };

    // The program runs in `working_dir`, so a relative `file` has to be made
    // absolute against our own working folder first.
    std::error_code ec;
    const fs::path absolute_file = fs::absolute(file, ec);
    if (ec) return os_failure(ec.value());

    std::string exe = absolute_file.native();
    std::string arg(argument);
    std::string dir = working_dir.native();
    std::string arg0 = exe;
    char* argv[] = {arg0.data(), arg.data(), nullptr};
    // What this system cannot run by itself, wine runs with the same
    // argument. Decided and looked up now: nothing may allocate after the fork.
    const bool native = runs_natively(exe);
    std::optional<std::string> wine = find_on_path("wine");
    if (!native && !wine) return std::unexpected(ShellStartError{.needs_wine = true});
    std::string wine_arg1 = exe;
    char* wine_argv[] = {wine ? wine->data() : nullptr, wine_arg1.data(), arg.data(), nullptr};

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return os_failure(errno);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    // Double fork: the game becomes a child of init (or the nearest
    // subreaper) and never lingers as our zombie; we only reap the short-lived
    // middle process. A failed exec reports its errno through the pipe, whose
    // write end closes by itself on a good exec.
    const pid_t middle = ::fork();
    if (middle < 0) return os_failure(errno);
    if (middle == 0) {
        const pid_t game = ::fork();
        if (game < 0) report_and_exit(write_end.get(), errno);
        if (game > 0) ::_exit(0);
        ::setsid();  // the game outlives us and ignores our terminal's signals
        reset_signals_for_exec();
        if (::chdir(dir.c_str()) != 0) report_and_exit(write_end.get(), errno);
        if (!native) {
            ::execv(wine_argv[0], wine_argv);
            report_and_exit(write_end.get(), errno);
        }
        ::execv(exe.c_str(), argv);
        const int exec_error = errno;
        // Marked executable but in no format the kernel knows: wine may.
        if (exec_error == ENOEXEC && wine_argv[0] != nullptr) ::execv(wine_argv[0], wine_argv);
        // Report the game's own error: that is the file the player asked for.
        report_and_exit(write_end.get(), exec_error);
    }
    write_end.reset();

    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

    int code = 0;
    std::size_t got = 0;
    char* p = reinterpret_cast<char*>(&code);
    while (got < sizeof code) {
        const ssize_t n = ::read(read_end.get(), p + got, sizeof code - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == sizeof code) return os_failure(code);
    // There is no counterpart of the Windows shell's "the user cancelled" on
    // this side: nothing here ever sets ShellStartError::cancelled.
    return {};
}

// ---- paths ----------------------------------------------------------------------

namespace {

std::mutex exe_mutex;
std::optional<fs::path> moved_exe;  // guarded by exe_mutex

// Whether `path` leads to the file this process runs from. stat follows
// /proc/self/exe to that file even once it is deleted.
bool is_running_file(const fs::path& path) {
    const auto running = file_id("/proc/self/exe");
    return running && file_id(path) == running;
}

Result<fs::path> current_exe_locked() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(Error::from(ec));
    // A rename on one file system is followed by the kernel's link. Once the
    // file is gone, the link reads "<old path> (deleted)", a path that leads
    // nowhere, or to some other file that happens to carry that name.
    if (is_running_file(p)) return p;
    if (moved_exe) return *moved_exe;
    return fail_os(ENOENT);
}

}  // namespace

Result<fs::path> current_exe() {
    std::lock_guard lock(exe_mutex);
    return current_exe_locked();
}

void note_exe_move(const fs::path& from, const fs::path& to) {
    std::lock_guard lock(exe_mutex);
    auto now = current_exe_locked();
    if (now && *now == from) moved_exe = to;
}

Result<fs::path> canonical(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    if (ec) return fail(Error::from(ec));
    return p;
}

// ---- plain files ---------------------------------------------------------------------

namespace {

FileStatus status_of(const struct stat& st) {
    return FileStatus{.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                      .regular = S_ISREG(st.st_mode),
                      .size = static_cast<std::uint64_t>(st.st_size),
                      .permissions = static_cast<mode_t>(st.st_mode & 07777)};
}

}  // namespace

Result<FileStatus> file_status(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail_errno();
    return status_of(st);
}

Result<FileStatus> file_status(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail_errno();
    return status_of(st);
}

int open(const fs::path& path, int flags, int mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// O_NOFOLLOW refuses a link at the last component with ELOOP; that link is
// then removed, unless it leads to a folder, which is refused as the folder
// itself would be.
int open_replacing_link(const fs::path& path, int flags) {
    const int fd = open(path, flags | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != ELOOP) return fd;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        errno = ELOOP;  // a loop in the folders above: nothing of ours to replace
        return -1;
    }
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (::unlink(path.c_str()) != 0) return -1;
    return open(path, flags | O_NOFOLLOW | O_EXCL, 0666);
}

int close(int fd) { return ::close(fd); }
std::int64_t read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
std::int64_t write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
std::int64_t seek(int fd, std::int64_t offset, int whence) { return ::lseek(fd, static_cast<off_t>(offset), whence); }

int truncate(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }

int sync(int fd) { return ::fsync(fd); }
const int kSyncAccess = O_RDONLY;

int set_permissions(const fs::path& path, mode_t mode) { return ::chmod(path.c_str(), mode); }

Status rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
    return {};
}

// ---- text ------------------------------------------------------------------------

Error os_error(int code) { return Error::os(code); }

}  // namespace launcher::platform
