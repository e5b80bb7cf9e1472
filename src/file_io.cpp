#include "file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace launcher {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail_errno();
    }
}

Status write_fully(int fd, std::span<const std::byte> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) return fail("failed to write whole buffer");
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

BufferedWriter::BufferedWriter(UniqueFd fd)
    : fd_(std::move(fd)), buffer_(std::make_unique<std::byte[]>(kCapacity)) {}

Result<BufferedWriter> BufferedWriter::create(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail_errno();
    return BufferedWriter(std::move(fd));
}

BufferedWriter::~BufferedWriter() {
    if (fd_) (void)flush();
}

Status BufferedWriter::write(std::span<const std::byte> data) {
    if (used_ + data.size() > kCapacity) {
        if (auto s = flush(); !s) return s;
    }
    if (data.size() >= kCapacity) return write_fully(fd_.get(), data);
    std::copy(data.begin(), data.end(), buffer_.get() + used_);
    used_ += data.size();
    return {};
}

Status BufferedWriter::flush() {
    if (used_ == 0 || !fd_) return {};
    const std::size_t n = std::exchange(used_, 0);
    return write_fully(fd_.get(), {buffer_.get(), n});
}

Status BufferedWriter::finish() {
    if (auto s = flush(); !s) return s;
    if (::close(fd_.release()) != 0) return fail_errno();
    return {};
}

}  // namespace launcher
