// Child processes for tests: helper programs, other users via setpriv.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher::testing {

// A running child with its standard input and output on pipes. Killed and
// reaped when the object goes.
class Subprocess {
public:
    // `errors_to`: a file that takes its standard error; empty leaves it on ours.
    explicit Subprocess(const std::vector<std::string>& argv, const std::filesystem::path& errors_to = {});
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // The next line of its output without the line feed; nullopt at the end
    // of the output or after `timeout`.
    [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void close_stdin();
    void kill(int signal);
    // Waits for the end; the exit code, or 128 + the signal that ended it.
    int wait();
    // The same without waiting: nullopt while it still runs.
    [[nodiscard]] std::optional<int> try_wait();
    // The same, giving up after `timeout` (nullopt, the child still running).
    [[nodiscard]] std::optional<int> wait_for(std::chrono::milliseconds timeout);
    [[nodiscard]] int pid() const { return pid_; }

private:
    // The next complete line in what was read so far (without its \r\n or
    // \n); at the end of the output, whatever is left, if anything.
    std::optional<std::string> take_line(bool at_end);

    int pid_ = -1;
    int in_ = -1;   // C runtime descriptors on every OS
    int out_ = -1;
    std::string buffer_;
    bool reaped_ = false;
    int status_ = 0;
    std::intptr_t process_ = 0;  // the process handle on Windows
};

struct RunResult {
    int exit_code;
    std::string output;  // standard output
};

// Runs `argv` to its end, with standard input empty.
[[nodiscard]] RunResult run(const std::vector<std::string>& argv);

// `argv` run with only `assignments` ("NAME=value") in its environment,
// besides a plain PATH and the sanitizers' options of this run; later
// assignments win (POSIX only).
[[nodiscard]] std::vector<std::string> with_clean_env(const std::vector<std::string>& assignments,
                                                      const std::vector<std::string>& argv);

// The command prefix that runs a program as the unprivileged user nobody
// (POSIX only).
[[nodiscard]] std::vector<std::string> as_nobody(std::vector<std::string> argv);

// From now on this process can create no thread: for a forked child (a death
// test) that checks what happens when the system refuses one. As root the
// process first becomes nobody, since the limit does not bind root.
void refuse_new_threads();

// Path of a program built from tests/helpers.
[[nodiscard]] std::string helper_path(const std::string& name);

}  // namespace launcher::testing
