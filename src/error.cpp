#include "error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>


namespace launcher {

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

Error Error::os(int errnum) {
    Error e(std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")");
    e.os_code_ = errnum;
    return e;
}

Error Error::last_os_error() { return os(errno); }

Error Error::from(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os(ec.value());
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
