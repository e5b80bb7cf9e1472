/*
 * Runs test children on POSIX. The constructor spawns the program with pipes on its standard input
 * and output. read_line polls and buffers that output, splitting lines through take_line. wait,
 * try_wait and wait_for reap the child only once and keep its raw status for exit_code to
 * translate. The free functions build env and setpriv command prefixes and lower the process
 * limit.
 */
#include "support/subprocess.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace launcher::testing {

Subprocess::Subprocess(const std::vector<std::string>& argv, const std::filesystem::path& errors_to) {
    int in_pipe[2];
    int out_pipe[2];
    // Both pipes are close-on-exec, so the child keeps only the copies dup2 places on 0 and 1, and
    // our write end never leaks into it.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (!errors_to.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errors_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // This is posix_spawn, not posix_spawnp, so argv[0] is used as a path and PATH is not
    // searched.
    const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // With the child's ends closed here, a read on out_ sees end of file once everything holding
    // the child's standard output has closed it.
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    // The constructor throws here, so no destructor runs, and our two ends are closed by hand
    // instead.
    if (rc != 0) {
        ::close(in_);
        ::close(out_);
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    }
}

Subprocess::~Subprocess() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    close_stdin();
    if (out_ >= 0) ::close(out_);
}

// Each poll waits only for the time left before one deadline, so several short chunks cannot
// stretch the total past `timeout`. A buffered line is always taken before any more reading.
std::optional<std::string> Subprocess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto line = take_line(false)) return line;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{.fd = out_, .events = POLLIN, .revents = 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char chunk[512];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error hands back the unterminated remainder, and then nullopt on
        // every later call.
        if (n <= 0) return take_line(true);
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void Subprocess::close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void Subprocess::kill(int signal) {
    // Once reaped, the pid may already belong to some other process.
    if (!reaped_) ::kill(pid_, signal);
}

namespace {

// The status reads as a shell would show it: exit 3 gives 3, death by SIGKILL (9) gives 137, and
// anything else gives -1.
int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int Subprocess::wait() {
    if (!reaped_) {
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return exit_code(status_);
}

std::optional<int> Subprocess::try_wait() {
    if (!reaped_) {
        pid_t r;
        while ((r = ::waitpid(pid_, &status_, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r == 0) return std::nullopt;
        reaped_ = true;
    }
    return exit_code(status_);
}

std::optional<int> Subprocess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // This polls every 10 ms rather than blocking, so the deadline holds. An EINTR just retries.
    while (!reaped_) {
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            break;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return wait();
}

namespace {

// The build folder may lie where nobody cannot reach it (a checkout under
// /root), so programs run as nobody start from a copy in a folder everyone
// may enter. One folder per test process, removed at exit.
std::string reachable_copy(const std::string& program) {
    // The folder is made once per process, on first use, as a function-local static. Mode 0755
    // lets nobody enter it, and the atexit handler removes it along with its copies.
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-nobody-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        std::filesystem::permissions(tmpl, std::filesystem::perms(0755));
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return std::filesystem::path(tmpl);
    }();
    const std::filesystem::path copy = dir / std::filesystem::path(program).filename();
    std::error_code ec;
    // Each file name is copied only once, and later calls for the same name reuse that copy.
    if (!std::filesystem::exists(copy, ec)) {
        std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
    }
    return copy.string();
}

}  // namespace

std::vector<std::string> with_clean_env(const std::vector<std::string>& assignments,
                                        const std::vector<std::string>& argv) {
    // env -i drops the inherited environment. It then applies each NAME=value in order before the
    // program, so later assignments override earlier ones.
    std::vector<std::string> out = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
    }
    out.insert(out.end(), assignments.begin(), assignments.end());
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

std::vector<std::string> as_nobody(std::vector<std::string> argv) {
    // Only a path is swapped for its reachable copy; a bare program name passes through unchanged.
    if (!argv.empty() && argv[0].find('/') != std::string::npos) argv[0] = reachable_copy(argv[0]);
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

void refuse_new_threads() {
    // Groups and the group id are dropped before the user id, because once the process is no
    // longer root those calls would be refused.
    if (::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            throw std::runtime_error(std::string("cannot become nobody: ") + std::strerror(errno));
    }
    // The count includes this process's own threads, so no clone passes.
    const rlimit none{0, 0};
    // Both the soft and the hard limit are zero, so an unprivileged process cannot raise them
    // again.
    if (::setrlimit(RLIMIT_NPROC, &none) != 0)
        throw std::runtime_error(std::string("cannot limit threads: ") + std::strerror(errno));
}

std::string helper_path(const std::string& name) { return std::string(VELMORA_TEST_HELPERS_DIR) + "/" + name; }

}  // namespace launcher::testing
