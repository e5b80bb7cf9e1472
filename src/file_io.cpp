/*
 * Moves bulk data through raw descriptors opened by the platform layer and owned by UniqueFd.
 * BufferedWriter gathers small writes in an 8 KiB buffer and hands them, or any write too large
 * for it, to write_fully. pump reads a source in 1 MiB chunks into such a writer, checking the
 * cancel flag and the limit before each write, and finishes the writer only when the source ends.
 * FileReplacement writes into a randomly named sibling opened exclusively, with a durable writer,
 * and commit brings it to disk before renaming it over the target. replace_with_copy and
 * replace_with_bytes chain these steps.
 */
#include "file_io.hpp"

#include "platform_files.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <random>
#include <system_error>

namespace launcher {

namespace fs = std::filesystem;

UniqueFd open_file(const fs::path& path, int flags, int mode) { return UniqueFd(platform::open(path, flags, mode)); }

// An offset of 2^63 fails here with EINVAL before any seek is tried, instead of turning negative
// in the cast.
Status seek_to(int fd, std::uint64_t offset) {
    // Offsets come from archives as unsigned 64-bit values; one past the
    // signed range is refused as the system refuses any seek it cannot do.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail_os(EINVAL);
    if (platform::seek(fd, static_cast<std::int64_t>(offset), SEEK_SET) < 0) return fail_errno();
    return {};
}

Result<std::uint64_t> seek_to_end(int fd) {
    const std::int64_t end = platform::seek(fd, 0, SEEK_END);
    if (end < 0) return fail_errno();
    return static_cast<std::uint64_t>(end);
}

// Any error from closing the old descriptor is dropped.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) platform::close(fd_);
    fd_ = fd;
}

Result<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
    for (;;) {
        const auto n = platform::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail_errno();
    }
}

Status write_fully(int fd, std::span<const std::byte> data) {
    while (!data.empty()) {
        const auto n = platform::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        // A write that reports zero bytes would otherwise repeat forever.
        if (n == 0) return fail("failed to write whole buffer");
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

[[nodiscard]] Error cannot_write(Error e, const fs::path& path) {
    return std::move(e).context(fmt::format("cannot write {}", path.string()));
}

[[nodiscard]] Status fsync_fd(int fd) {
    while (platform::sync(fd) != 0) {
        if (errno != EINTR) return fail_errno();
    }
    return {};
}

}  // namespace

BufferedWriter::BufferedWriter(UniqueFd fd, fs::path name)
    : fd_(std::move(fd)), name_(std::move(name)), buffer_(std::make_unique<std::byte[]>(kCapacity)) {}

Result<BufferedWriter> BufferedWriter::create(const fs::path& path) {
    UniqueFd fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return fail(cannot_write(Error::last_os_error(), path));
    return BufferedWriter(std::move(fd), path);
}

Result<BufferedWriter> BufferedWriter::resume(const fs::path& path, std::uint64_t offset) {
    UniqueFd fd = open_file(path, O_WRONLY);
    if (!fd) return fail(cannot_write(Error::last_os_error(), path));
    if (auto s = seek_to(fd.get(), offset); !s) return fail(cannot_write(std::move(s.error()), path));
    return BufferedWriter(std::move(fd), path);
}

// Errors from this last flush are lost; the UniqueFd member closes the file afterwards.
BufferedWriter::~BufferedWriter() {
    if (fd_) (void)flush();
}

// A writer built from a bare descriptor has no name, as in FileReplacement::begin, so its errors
// stay unwrapped for the caller to name.
Status BufferedWriter::named(Status s) const {
    if (s || name_.empty()) return s;
    return fail(cannot_write(std::move(s.error()), name_));
}

Status BufferedWriter::write(std::span<const std::byte> data) {
    // With 8000 bytes buffered, a 500-byte write exceeds 8192, so the buffer is flushed first and
    // the data then fills the empty buffer; a 1 MiB write also flushes and then goes straight to
    // the file.
    if (used_ + data.size() > kCapacity) {
        if (auto s = flush(); !s) return s;
    }
    if (data.size() >= kCapacity) return named(write_fully(fd_.get(), data));
    std::copy(data.begin(), data.end(), buffer_.get() + used_);
    used_ += data.size();
    return {};
}

Status BufferedWriter::flush() {
    if (used_ == 0 || !fd_) return {};
    // used_ is zeroed before the write, so a failed write drops those bytes rather than sending
    // them again.
    const std::size_t n = std::exchange(used_, 0);
    return named(write_fully(fd_.get(), {buffer_.get(), n}));
}

Status BufferedWriter::finish() {
    // finish releases fd_ below, so a second call returns here.
    if (!fd_) return {};
    if (auto s = flush(); !s) return s;
    if (durable_) {
        if (auto s = named(fsync_fd(fd_.get())); !s) return s;
    }
    // Releasing first keeps UniqueFd from closing the descriptor a second time.
    if (platform::close(fd_.release()) != 0) return named(fail_errno());
    return {};
}

std::expected<std::uint64_t, PumpFailure> pump(const PumpSource& read, BufferedWriter& out, const Pump& how) {
    using Kind = PumpFailure::Kind;
    // Zero-filled, once per copy.
    const auto buffer = std::make_unique<std::byte[]>(Pump::kChunk);
    std::uint64_t copied = 0;
    const auto cancelled = [&] { return how.cancel != nullptr && how.cancel->load(std::memory_order_relaxed); };
    for (;;) {
        if (cancelled()) return std::unexpected(PumpFailure{Kind::Cancelled, Error("cancelled"), copied});
        std::size_t want = Pump::kChunk;
        // Asking for one byte more than may come is enough to see that the
        // source runs past its limit.
        if (how.limit) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *how.limit - copied + 1));
        auto n = read({buffer.get(), want});
        // A source may watch the flag too (the network's waits do): a read
        // that fails once it is set was cut short by the cancel.
        if (!n && cancelled()) return std::unexpected(PumpFailure{Kind::Cancelled, Error("cancelled"), copied});
        if (!n) return std::unexpected(PumpFailure{Kind::Read, std::move(n.error()), copied});
        if (*n == 0) break;
        copied += *n;
        if (how.limit && copied > *how.limit)
            return std::unexpected(PumpFailure{Kind::TooLong, Error("the source ran past its limit"), copied});
        if (auto s = out.write({buffer.get(), *n}); !s)
            return std::unexpected(PumpFailure{Kind::Write, std::move(s.error()), copied});
        // A report is sent only when a throttle and a callback are both given and the throttle
        // says one is due.
        if (how.throttle != nullptr && how.throttle->add(*n) && how.report) how.report(how.throttle->done());
    }
    // Reached only once the source reports its end; every failure path leaves the writer
    // unfinished.
    if (auto s = out.finish(); !s) return std::unexpected(PumpFailure{Kind::Write, std::move(s.error()), copied});
    return copied;
}

FileReplacement::FileReplacement(fs::path target, fs::path temp, BufferedWriter writer)
    : target_(std::move(target)), temp_(std::move(temp)) {
    writer_.emplace(std::move(writer));
}

Result<FileReplacement> FileReplacement::begin(const fs::path& target, std::optional<mode_t> mode) {
    std::random_device rd;
    // Each attempt picks a fresh random 32-bit suffix; eight clashes in a row fail as EEXIST.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path temp = target;
        temp += fmt::format(".{:08x}.tmp", rd());
        // O_EXCL: never take over a file that someone else is writing.
        UniqueFd fd = open_file(temp, O_WRONLY | O_CREAT | O_EXCL);
        if (!fd) {
            if (errno == EEXIST) continue;
            return fail_errno();
        }
        BufferedWriter writer(std::move(fd));
        writer.make_durable();
        FileReplacement replacement(target, std::move(temp), std::move(writer));
        // The replacement already owns the temporary file here, so a failure to set permissions
        // removes it as the replacement is dropped.
        if (mode && platform::set_permissions(replacement.temp_, *mode) != 0) return fail_errno();
        return replacement;
    }
    return fail_os(EEXIST);
}

// The writer is closed before the temporary file is removed.
FileReplacement::~FileReplacement() {
    if (temp_.empty()) return;
    writer_.reset();
    std::error_code ignored;
    fs::remove(temp_, ignored);
}

Status FileReplacement::commit() {
    // The data is on the disk before the rename: otherwise a crash right
    // after it could leave the target empty.
    if (auto s = writer_->finish(); !s) return s;
    if (auto s = rename_over(temp_, target_); !s) return s;
    // With temp_ empty the destructor does nothing, so the file now holding the target's name is
    // not removed.
    temp_.clear();
    return {};
}

Status replace_with_copy(const fs::path& source, const fs::path& target) {
    UniqueFd in = open_file(source, O_RDONLY);
    if (!in) return fail_errno();
    // The source's permission bits become the replacement's exact mode.
    const auto status = platform::file_status(in.get());
    if (!status) return fail(status.error());
    auto replacement = FileReplacement::begin(target, status->permissions);
    if (!replacement) return fail(std::move(replacement.error()));
    // pump already finishes the writer, so the finish inside commit does nothing more.
    auto copied = pump([&](std::span<std::byte> b) { return read_some(in.get(), b); }, replacement->writer());
    if (!copied) return fail(std::move(copied.error().error));
    return replacement->commit();
}

Status replace_with_bytes(const fs::path& target, std::string_view bytes) {
    auto replacement = FileReplacement::begin(target);
    if (!replacement) return fail(std::move(replacement.error()));
    // The bytes may still sit in the buffer; commit's finish writes and syncs them.
    if (auto s = replacement->writer().write(std::as_bytes(std::span(bytes))); !s) return s;
    return replacement->commit();
}

Status sync_file(const fs::path& path) {
    UniqueFd fd = open_file(path, platform::kSyncAccess);
    if (!fd) return fail_errno();
    return fsync_fd(fd.get());
}

}  // namespace launcher
