// Child processes for the Windows tests: the same interface as on POSIX,
// through CreateProcessW and anonymous pipes.
#include "support/subprocess.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace launcher::testing {

namespace {

// A first call measures the UTF-16 length, and a second converts into a string of that size. An
// empty input returns at once.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// One argument as the C runtime's parser of the child will split it again:
// quotes around it, backslashes doubled only where a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An argument stays bare only when it is non-empty and has no blanks or quotes. An empty
    // argument becomes "" so it still counts as one.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Each pass takes a run of backslashes and the character after it. For example, say "hi"
    // becomes "say \"hi\"". In x\"y, the one backslash before the quote becomes three, giving
    // "x\\\"y".
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }
HANDLE process_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// A pipe whose end `ours_reads` says is ours; only the child's end is inheritable.
struct Pipe {
    HANDLE ours = nullptr;
    HANDLE childs = nullptr;
};

// Both ends are created inheritable, and then ours is made private again, so the child inherits
// only its own end.
Pipe make_pipe(bool ours_reads) {
    SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                    .bInheritHandle = TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) throw std::runtime_error("CreatePipe failed");
    Pipe p = ours_reads ? Pipe{read_end, write_end} : Pipe{write_end, read_end};
    SetHandleInformation(p.ours, HANDLE_FLAG_INHERIT, 0);
    return p;
}

// A file for the child's standard error, inheritable; the handle is closed
// when this goes.
struct ErrorFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // An empty path opens nothing and leaves the handle invalid, which the destructor skips.
    explicit ErrorFile(const std::filesystem::path& path) {
        if (path.empty()) return;
        SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                        .bInheritHandle = TRUE};
        // CREATE_ALWAYS truncates an existing file. The share flags let the test read or delete
        // the file while the child writes to it.
        handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot open " + path.string() + ": error " + std::to_string(GetLastError()));
    }
    ~ErrorFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    ErrorFile(const ErrorFile&) = delete;
    ErrorFile& operator=(const ErrorFile&) = delete;
};

}  // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv, const std::filesystem::path& errors_to) {
    std::wstring line;
    for (const auto& arg : argv) {
        if (!line.empty()) line += L' ';
        append_quoted(line, widen(arg));
    }
    const Pipe input = make_pipe(false);
    const Pipe output = make_pipe(true);
    const ErrorFile errors(errors_to);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.childs;
    startup.hStdOutput = output.childs;
    startup.hStdError = errors_to.empty() ? GetStdHandle(STD_ERROR_HANDLE) : errors.handle;
    PROCESS_INFORMATION info{};
    // As the application name, argv[0] is not searched for on PATH, so it must name the program
    // file itself.
    const std::wstring application = widen(argv.at(0));
    // CreateProcessW requires the command line as a writable buffer. Handle inheritance is on so
    // the child receives the pipe ends and the error file.
    const BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &info);
    // The error is read at once, before the CloseHandle calls below can change the last error.
    const DWORD error = GetLastError();
    // Closing the child's ends here lets our reads see the pipe break once the child has closed
    // its output.
    CloseHandle(input.childs);
    CloseHandle(output.childs);
    // The handles become C runtime descriptors, and closing such a descriptor later closes its
    // handle too.
    in_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(input.ours), _O_WRONLY | _O_BINARY);
    out_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(output.ours), _O_RDONLY | _O_BINARY);
    if (!started) {
        close_stdin();
        _close(out_);
        out_ = -1;
        reaped_ = true;
        throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(error));
    }
    CloseHandle(info.hThread);
    process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    pid_ = static_cast<int>(info.dwProcessId);
}

Subprocess::~Subprocess() {
    if (!reaped_) {
        // The process is terminated with exit code 1 and waited for before its handles close.
        TerminateProcess(process_of(process_), 1);
        wait();
    }
    close_stdin();
    if (out_ >= 0) _close(out_);
    if (process_ != 0) CloseHandle(process_of(process_));
}

std::optional<std::string> Subprocess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto line = take_line(false)) return line;
        // Anonymous pipes cannot be waited on: look, and nap while empty.
        DWORD available = 0;
        // PeekNamedPipe fails once the writer's end is closed. That counts as end of output, and
        // so does a read of zero or less.
        const bool open = PeekNamedPipe(handle_of(out_), nullptr, 0, nullptr, &available, nullptr) != 0;
        if (open && available == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        char chunk[512];
        const int n = open ? _read(out_, chunk, sizeof chunk) : 0;
        if (n <= 0) return take_line(true);
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void Subprocess::close_stdin() {
    if (in_ >= 0) _close(in_);
    in_ = -1;
}

// There are no signals: the process ends with the code a POSIX shell would
// report for the signal.
void Subprocess::kill(int signal) {
    // For example, signal 9 gives exit code 137, the same value the POSIX exit_code reports.
    if (!reaped_) TerminateProcess(process_of(process_), static_cast<UINT>(128 + signal));
}

int Subprocess::wait() {
    if (!reaped_) WaitForSingleObject(process_of(process_), INFINITE);
    // After the unlimited wait the process has ended, so try_wait records and returns its code.
    return try_wait().value();
}

std::optional<int> Subprocess::wait_for(std::chrono::milliseconds timeout) {
    if (!reaped_) {
        // Whole milliseconds below INFINITE, so that no timeout waits forever.
        const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
        WaitForSingleObject(process_of(process_), static_cast<DWORD>(ms));
    }
    return try_wait();
}

std::optional<int> Subprocess::try_wait() {
    if (!reaped_) {
        // A zero wait only checks whether the process has ended.
        if (WaitForSingleObject(process_of(process_), 0) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_of(process_), &code);
        // Unlike POSIX, status_ holds the exit code itself, so it is returned without translation.
        status_ = static_cast<int>(code);
        reaped_ = true;
    }
    return status_;
}

// Windows has no user to switch to without a password, no setpriv, and no
// per-user thread limit: the tests that need these skip themselves here
// (POSIX_ONLY, support/posix_only.hpp).
std::vector<std::string> as_nobody(std::vector<std::string>) {
    throw std::runtime_error("as_nobody: no unprivileged user to run as on Windows (a test for POSIX only)");
}

std::vector<std::string> with_clean_env(const std::vector<std::string>&, const std::vector<std::string>&) {
    throw std::runtime_error("with_clean_env: runs through /usr/bin/env (a test for POSIX only)");
}

void refuse_new_threads() {
    throw std::runtime_error("refuse_new_threads: no thread limit on Windows (a test for POSIX only)");
}

// Helpers are built beside the test program, in its test-helpers folder.
std::string helper_path(const std::string& name) {
    // GetModuleFileNameW truncates and returns the buffer size when the path does not fit, so the
    // buffer doubles until the length comes back smaller than it.
    std::wstring self(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    const std::filesystem::path helper = std::filesystem::path(self).parent_path() / "test-helpers" / (name + ".exe");
    const auto utf8 = helper.u8string();
    // In C++20 u8string yields char8_t text, which is copied byte for byte into a std::string.
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace launcher::testing
