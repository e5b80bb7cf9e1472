// Error values: a chain of messages, outermost first, and the result type that
// every fallible function returns.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace launcher {

class Error {
public:
    explicit Error(std::string message);

    // An errno value as an error, spelled like "No such file or directory (os error 2)".
    [[nodiscard]] static Error os(int errnum);
    // An operating-system error whose text the system gave for its code: the
    // Windows calls report codes that the C library cannot name.
    [[nodiscard]] static Error os(int code, std::string_view system_text);
    // The current errno as an operating-system error.
    [[nodiscard]] static Error last_os_error();
    [[nodiscard]] static Error from(const std::error_code& ec);
    // A fixed-size record that ended early.
    [[nodiscard]] static Error unexpected_eof();

    // Wraps this error in one more layer that names what was being done.
    [[nodiscard]] Error context(std::string message) &&;
    [[nodiscard]] Error context(std::string message) const&;

    // The chain outermost first, joined by ": ".
    [[nodiscard]] std::string long_form() const;
    [[nodiscard]] const std::string& outermost() const { return chain_.back(); }
    // The innermost message: the cause the chain started from.
    [[nodiscard]] const std::string& root() const { return chain_.front(); }
    // Messages innermost first.
    [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }
    // errno of the root cause when it was an OS error, else 0.
    [[nodiscard]] int os_code() const { return os_code_; }

private:
    std::vector<std::string> chain_;  // innermost first, so context() appends
    int os_code_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// `return fail("...")` / `return fail(std::move(err))` from a Result function.
[[nodiscard]] inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) { return fail(Error(std::move(message))); }
[[nodiscard]] inline std::unexpected<Error> fail_os(int errnum) { return fail(Error::os(errnum)); }
[[nodiscard]] inline std::unexpected<Error> fail_errno() { return fail(Error::last_os_error()); }

// Stops the process at once: `report` and a line feed on standard error, then
// abort. For faults of the build or of the machine that no player can mend
// (an embedded image that does not decode, a thread that cannot start).
[[noreturn]] void fatal(std::string_view report);

// The value, or a fatal stop with the error's long form.
template <class T>
[[nodiscard]] T value_or_fatal(Result<T>&& r) {
    if (!r) fatal(r.error().long_form());
    return std::move(*r);
}

}  // namespace launcher
