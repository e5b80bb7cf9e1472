// Child processes for tests: helper programs, other users via setpriv.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace launcher::testing {

// A running child with its standard input and output on pipes. Killed and
// reaped when the object goes.
class Subprocess {
public:
    explicit Subprocess(const std::vector<std::string>& argv);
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
    [[nodiscard]] int pid() const { return pid_; }

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool reaped_ = false;
    int status_ = 0;
};

struct RunResult {
    int exit_code;
    std::string output;  // standard output
};

// Runs `argv` to its end, with standard input empty.
[[nodiscard]] RunResult run(const std::vector<std::string>& argv);

// The command prefix that runs a program as the unprivileged user nobody.
[[nodiscard]] std::vector<std::string> as_nobody(std::vector<std::string> argv);

// Path of a program built from tests/helpers.
[[nodiscard]] std::string helper_path(const std::string& name);

}  // namespace launcher::testing
