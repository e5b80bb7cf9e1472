// The parts of the test subprocesses that are the same on every OS.
#include "support/subprocess.hpp"

namespace launcher::testing {

// Lines split at \n only, and one \r before it is dropped, so "a\r\nb" yields "a" and keeps "b"
// buffered until more arrives or at_end hands it back without a terminator.
std::optional<std::string> Subprocess::take_line(bool at_end) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    if (!at_end || buffer_.empty()) return std::nullopt;
    std::string rest = std::move(buffer_);
    buffer_.clear();
    return rest;
}

// Closing stdin first lets a child that reads input see end of file. Every line gets a \n, so an
// unterminated last line gains one.
RunResult run(const std::vector<std::string>& argv) {
    Subprocess p(argv);
    p.close_stdin();
    std::string output;
    while (auto line = p.read_line(std::chrono::seconds(60))) {
        output += *line;
        output += '\n';
    }
    return RunResult{p.wait(), output};
}

}  // namespace launcher::testing
