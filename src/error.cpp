#include "error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>


namespace launcher {

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

// errno values take the C library's text. The system category would name them
// as the system's own codes, which on Windows are another numbering: errno 22
// (EINVAL) read as "Bad command", 13 (EACCES) as "The data is invalid".
Error Error::os(int errnum) { return os(errnum, std::generic_category().message(errnum)); }

Error Error::os(int code, std::string_view system_text) {
    Error e(std::string(system_text) + " (os error " + std::to_string(code) + ")");
    e.os_code_ = code;
    return e;
}

Error Error::last_os_error() { return os(errno); }

Error Error::from(const std::error_code& ec) {
    if (ec.category() == std::generic_category()) return os(ec.value());
    if (ec.category() == std::system_category()) return os(ec.value(), ec.message());
    return Error(ec.message());
}

Error Error::unexpected_eof() { return Error("failed to fill whole buffer"); }

Error Error::context(std::string message) && {
    chain_.push_back(std::move(message));
    return std::move(*this);
}

Error Error::context(std::string message) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(message));
}

std::string Error::long_form() const {
    std::string out;
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
        if (!out.empty() || it != chain_.rbegin()) out += ": ";
        out += *it;
    }
    return out;
}

void fatal(std::string_view report) {
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace launcher
