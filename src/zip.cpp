/*
 * Reads a zip archive's index from the records at its end and streams one entry's data at a time.
 * open opens the file and read_index scans backwards through the file's tail for the
 * end-of-central-directory record. When its count or offset is saturated, read_index follows the
 * zip64 locator to 64-bit values. It then reads every central-directory header through an 8 KiB
 * buffered reader into ZipEntry values. entry_reader seeks the archive's single descriptor past an
 * entry's local header and wraps the data in a StoredReader or a DeflateReader, whose Inflater is
 * zlib or ISA-L as chosen at open. All readers read at the descriptor's current position, so a
 * later entry_reader call moves the file position under any earlier reader.
 */
#include "zip.hpp"
#include "file_io.hpp"
#include "utf8.hpp"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace launcher {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kLocatorSignature = 0x07064B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;

// Fixed parts of each record in bytes; names, extras and comments that follow are sized from
// fields inside these parts.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
// Enough of the zip64 end record to reach the 8-byte directory offset at 48; its extensible data
// is never read.
constexpr std::size_t kZip64EndRead = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The end record plus the longest comment it can announce.
constexpr std::uint64_t kEndWindow = kEndSize + 0xFFFF;
// The zip64 locator lies just before the end record, so its window is one locator longer than the
// end window.
constexpr std::uint64_t kLocatorWindow = kEndWindow + kLocatorSize;

constexpr std::size_t kDirectoryBuffer = 8 * 1024;
// Caps the up-front reservation, so a count field claiming billions of entries does not allocate
// before any header is read.
constexpr std::size_t kReserveCap = 100'000;
constexpr std::size_t kDeflateInput = 32 * 1024;

// A 32-bit directory field holding this value defers to the zip64 extra field.
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;

// Assembles the value byte by byte, so host byte order and alignment do not matter; bytes 0x50
// 0x4B give 0x4B50.
std::uint16_t le16(const std::byte* p) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8));
}
std::uint32_t le32(const std::byte* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }
std::uint64_t le64(const std::byte* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Loops because read_some may return fewer bytes than asked; zero bytes before the request is met
// is a truncated file and fails as unexpected EOF.
[[nodiscard]] Status read_exact(int fd, std::byte* data, std::size_t size) {
    while (size > 0) {
        auto n = read_some(fd, {data, size});
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return fail(Error::unexpected_eof());
        data += *n;
        size -= *n;
    }
    return {};
}

// The central directory is read front to back through this, so a directory
// of many small headers costs one system call per 8 KiB, not per field.
class BufferedReader {
public:
    explicit BufferedReader(int fd) : fd_(fd) {}

    [[nodiscard]] Status read_exact(std::byte* data, std::size_t size) {
        while (size > 0) {
            // Refills only when every buffered byte has been handed out; fill resets pos_ and len_
            // together.
            if (pos_ == len_) {
                auto filled = fill();
                if (!filled) return fail(std::move(filled.error()));
                if (*filled == 0) return fail(Error::unexpected_eof());
            }
            const std::size_t n = std::min(size, len_ - pos_);
            std::memcpy(data, buffer_.data() + pos_, n);
            pos_ += n;
            data += n;
            size -= n;
        }
        return {};
    }

    // Drops up to `size` bytes; the end of the file ends it quietly.
    [[nodiscard]] Status skip(std::size_t size) {
        while (size > 0) {
            if (pos_ == len_) {
                auto filled = fill();
                if (!filled) return fail(std::move(filled.error()));
                // A comment that runs past the end is not an error here; a following read_exact
                // meets the same end and fails.
                if (*filled == 0) return {};
            }
            const std::size_t n = std::min(size, len_ - pos_);
            pos_ += n;
            size -= n;
        }
        return {};
    }

private:
    [[nodiscard]] Result<std::size_t> fill() {
        auto n = read_some(fd_, buffer_);
        // A failed read leaves pos_ and len_ as they were.
        if (!n) return n;
        pos_ = 0;
        len_ = *n;
        return n;
    }

    int fd_;
    // The descriptor's position runs ahead of the logical position by len_ - pos_, so the file
    // offset must not be used directly while this reader is in use.
    std::array<std::byte, kDirectoryBuffer> buffer_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// Values of the first zip64 extended-information record stand in for the
// directory fields that read 0xFFFFFFFF, in the format's fixed order.
void apply_zip64_extra(const std::byte* extra, std::size_t size, ZipEntry& entry) {
    // Each extra record is a 2-byte id, a 2-byte data size, then the data. Suppose only
    // uncompressed_size is saturated: the first 8 bytes of the record replace it, and
    // compressed_size and local_header_offset keep their 32-bit values.
    std::size_t pos = 0;
    while (pos + 4 <= size) {
        const std::uint16_t id = le16(extra + pos);
        const std::size_t data_size = le16(extra + pos + 2);
        // A record that overruns the extra field ends the walk, leaving any saturated fields as
        // they are.
        if (pos + 4 + data_size > size) return;
        if (id != 0x0001) {
            pos += 4 + data_size;
            continue;
        }
        std::size_t cursor = pos + 4;
        const std::size_t end = cursor + data_size;
        for (std::uint64_t* field :
             {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
            if (*field != kSaturated32) continue;
            // Too few bytes for a needed value leaves it, and any later fields, saturated.
            if (end - cursor < 8) return;
            *field = le64(extra + cursor);
            cursor += 8;
        }
        return;
    }
}

// Index of the last occurrence of `signature` whose record of `record_size`
// bytes starts inside `window`, searching from the end.
std::optional<std::size_t> find_backwards(const std::vector<std::byte>& window, std::size_t record_size,
                                          std::uint32_t signature) {
    if (window.size() < record_size) return std::nullopt;
    // Starts at the last position where a whole record still fits, and `p-- > 0` counts down to 0
    // without unsigned wrap-around. With a 30-byte window and a 22-byte record, p runs from 8 to
    // 0, so the match nearest the end wins.
    for (std::size_t p = window.size() - record_size + 1; p-- > 0;) {
        if (le32(window.data() + p) == signature) return p;
    }
    return std::nullopt;
}

[[nodiscard]] Result<std::vector<std::byte>> read_tail(int fd, std::uint64_t length, std::uint64_t window) {
    // Files shorter than the window are read whole from offset 0.
    const std::uint64_t tail = std::min(length, window);
    if (auto s = seek_to(fd, length - tail); !s) return fail(std::move(s.error()));
    std::vector<std::byte> bytes(static_cast<std::size_t>(tail));
    if (auto s = read_exact(fd, bytes.data(), bytes.size()); !s) return fail(std::move(s.error()));
    return bytes;
}

// Everything `open` does after the file is open; its errors get the archive's context.
[[nodiscard]] Result<std::vector<ZipEntry>> read_index(int fd) {
    auto end = seek_to_end(fd);
    if (!end) return fail(std::move(end.error()));
    const std::uint64_t length = *end;
    // 22 bytes is the smallest possible end record, which has an empty comment.
    if (length < kEndSize) return fail(fmt::format("the file is {} bytes; too short to be a zip archive", length));

    auto tail = read_tail(fd, length, kEndWindow);
    if (!tail) return fail(std::move(tail.error()));
    const auto end_at = find_backwards(*tail, kEndSize, kEndSignature);
    if (!end_at) return fail("no end-of-central-directory record; the file is not a zip archive");
    const std::byte* record = tail->data() + *end_at;
    // The 16-bit total entry count at offset 10 and the 32-bit directory start offset at 16.
    std::uint64_t count = le16(record + 10);
    std::uint64_t directory = le32(record + 16);

    // If either field is saturated, the zip64 record is consulted, and its 64-bit values replace
    // both fields.
    if (count == 0xFFFF || directory == kSaturated32) {
        auto window = read_tail(fd, length, kLocatorWindow);
        if (!window) return fail(std::move(window.error()));
        const auto locator_at = find_backwards(*window, kLocatorSize, kLocatorSignature);
        if (!locator_at) return fail("archive needs zip64 but carries no zip64 locator");
        // The locator's 8-byte field at offset 8 holds the zip64 record's absolute file offset.
        const std::uint64_t record_offset = le64(window->data() + *locator_at + 8);
        if (auto s = seek_to(fd, record_offset); !s) return fail(std::move(s.error()));
        std::array<std::byte, kZip64EndRead> zip64{};
        if (auto s = read_exact(fd, zip64.data(), zip64.size()); !s)
            return fail(std::move(s.error()).context("truncated zip64 end-of-central-directory record"));
        if (le32(zip64.data()) != kZip64EndSignature)
            return fail("zip64 locator does not point at a zip64 record");
        // The zip64 record's total entry count at 32 and directory offset at 48, both 64-bit.
        count = le64(zip64.data() + 32);
        directory = le64(zip64.data() + 48);
    }

    // Only the offset is checked against the file length; a count too large for the file fails
    // later at the first truncated header.
    if (directory >= length)
        return fail(fmt::format("central directory offset {} is past the end of the file", directory));
    if (auto s = seek_to(fd, directory); !s) return fail(std::move(s.error()));

    // The count is the archive's claim; the directory's real size bounds the list.
    std::vector<ZipEntry> entries;
    // At most 100000 slots are reserved; a larger real count still grows through push_back.
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, kReserveCap)));
    BufferedReader reader(fd);
    // One buffer is reused by every header, so there is no allocation per entry once it has grown
    // to the largest name plus extra.
    std::vector<std::byte> name_and_extra;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::array<std::byte, kCentralSize> header{};
        if (auto s = reader.read_exact(header.data(), header.size()); !s)
            return fail(std::move(s.error()).context(fmt::format("truncated central directory at entry {}", i)));
        if (le32(header.data()) != kCentralSignature)
            return fail(fmt::format("central directory entry {} has a bad signature", i));
        // Bit 0 of the general-purpose flags marks an encrypted entry.
        if ((le16(header.data() + 8) & 1) != 0)
            return fail("the archive is encrypted; the launcher cannot unpack it");

        ZipEntry entry;
        entry.method = le16(header.data() + 10);
        entry.compressed_size = le32(header.data() + 20);
        entry.uncompressed_size = le32(header.data() + 24);
        const std::size_t name_size = le16(header.data() + 28);
        const std::size_t extra_size = le16(header.data() + 30);
        const std::size_t comment_size = le16(header.data() + 32);
        // These 32-bit sizes and offset may be saturated until apply_zip64_extra below overwrites
        // them.
        entry.local_header_offset = le32(header.data() + 42);

        // Name first, extra field right after it, in the order they follow the header in the file.
        name_and_extra.resize(name_size + extra_size);
        if (auto s = reader.read_exact(name_and_extra.data(), name_size); !s) return fail(std::move(s.error()));
        if (auto s = reader.read_exact(name_and_extra.data() + name_size, extra_size); !s)
            return fail(std::move(s.error()));
        // Skipping the comment leaves the reader at the next header before this entry is finished.
        if (auto s = reader.skip(comment_size); !s) return fail(std::move(s.error()));

        apply_zip64_extra(name_and_extra.data() + name_size, extra_size, entry);
        // Only the first name_size bytes form the name; the extra bytes after them are excluded.
        entry.name = utf8::decode_lossy(
            std::string_view(reinterpret_cast<const char*>(name_and_extra.data()), name_size));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// One step of a raw Deflate decoder over the caller's buffers.
struct InflateStep {
    // more means neither the end nor an error. consumed and produced count only this call's bytes,
    // and the caller advances its positions by them.
    enum class Outcome { more, end, corrupt };
    Outcome outcome = Outcome::more;
    std::size_t consumed = 0;
    std::size_t produced = 0;
};

// Implementations keep decoder state between calls, so successive run calls must continue one
// stream, with unconsumed input passed again.
class Inflater {
public:
    virtual ~Inflater() = default;
    [[nodiscard]] virtual InflateStep run(const std::byte* in, std::size_t in_size, std::byte* out,
                                          std::size_t out_size) = 0;
};

class ZlibInflater final : public Inflater {
public:
    ZlibInflater() = default;
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
    ~ZlibInflater() override {
        if (ready_) inflateEnd(&stream_);
    }

    [[nodiscard]] bool init() {
        // Negative window bits select raw Deflate with a 32 KiB window, the form zip entries use.
        // ready_ lets the destructor call inflateEnd only after a successful init.
        ready_ = inflateInit2(&stream_, -15) == Z_OK;
        return ready_;
    }

    InflateStep run(const std::byte* in, std::size_t in_size, std::byte* out, std::size_t out_size) override {
        // zlib counts in 32-bit units; larger buffers are simply taken in parts.
        constexpr std::size_t kMax = std::numeric_limits<uInt>::max();
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in));
        // Capping leaves the rest for a later call, since consumed reports only what zlib took.
        stream_.avail_in = static_cast<uInt>(std::min(in_size, kMax));
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = static_cast<uInt>(std::min(out_size, kMax));
        const uInt in_before = stream_.avail_in;
        const uInt out_before = stream_.avail_out;
        const int rc = inflate(&stream_, Z_NO_FLUSH);
        InflateStep step;
        step.consumed = in_before - stream_.avail_in;
        step.produced = out_before - stream_.avail_out;
        // Z_BUF_ERROR means no progress was possible and stays more. DeflateReader's no-progress
        // checks end that case.
        if (rc == Z_STREAM_END) {
            step.outcome = InflateStep::Outcome::end;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            // Z_DATA_ERROR for undecodable data; Z_NEED_DICT cannot be met in
            // a raw stream; anything else leaves the stream unusable too.
            step.outcome = InflateStep::Outcome::corrupt;
        }
        return step;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

class IsalInflater final : public Inflater {
public:
    IsalInflater() : state_(std::make_unique<inflate_state>()) {
        isal_inflate_init(state_.get());
        // Selects raw Deflate with no wrapper header or trailer to check.
        state_->crc_flag = ISAL_DEFLATE;
    }

    InflateStep run(const std::byte* in, std::size_t in_size, std::byte* out, std::size_t out_size) override {
        constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
        state_->next_in = reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(in));
        state_->avail_in = static_cast<std::uint32_t>(std::min(in_size, kMax));
        state_->next_out = reinterpret_cast<std::uint8_t*>(out);
        state_->avail_out = static_cast<std::uint32_t>(std::min(out_size, kMax));
        const std::uint32_t in_before = state_->avail_in;
        const std::uint32_t out_before = state_->avail_out;
        const int rc = isal_inflate(state_.get());
        InflateStep step;
        step.consumed = in_before - state_->avail_in;
        step.produced = out_before - state_->avail_out;
        // Negative returns are ISA-L errors; the end is taken from block_state reaching the
        // final-block finish, not from the return code.
        if (rc < 0 || rc == ISAL_NEED_DICT) {
            step.outcome = InflateStep::Outcome::corrupt;
        } else if (state_->block_state == ISAL_BLOCK_FINISH) {
            step.outcome = InflateStep::Outcome::end;
        }
        return step;
    }

private:
    std::unique_ptr<inflate_state> state_;
};

}  // namespace

// ---------------------------------------------------------------- entry reader

struct ZipEntryReader::Impl {
    virtual ~Impl() = default;
    [[nodiscard]] virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
};

namespace {

// Stored data: the file itself, limited to the entry's compressed size. The
// file ending first simply ends the data.
class StoredReader final : public ZipEntryReader::Impl {
public:
    StoredReader(int fd, std::uint64_t size) : fd_(fd), remaining_(size) {}

    Result<std::size_t> read(std::span<std::byte> buffer) override {
        // remaining_ counts down from the compressed size. Once it reaches zero, read returns 0
        // without touching the file, which ends the entry.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
        if (want == 0) return 0;
        auto n = read_some(fd_, buffer.first(want));
        if (!n) return n;
        remaining_ -= *n;
        return n;
    }

private:
    int fd_;
    std::uint64_t remaining_;
};

class DeflateReader final : public ZipEntryReader::Impl {
public:
    // remaining_ limits file bytes read to the compressed size; input_ is a 32 KiB staging buffer
    // refilled only when fully consumed.
    DeflateReader(int fd, std::uint64_t size, std::unique_ptr<Inflater> inflater)
        : fd_(fd), remaining_(size), inflater_(std::move(inflater)), input_(kDeflateInput) {}

    // Fills as much of the caller's buffer as the stream allows: handing back
    // one 32 KiB input's worth at a time would cost the caller a round trip
    // per 32 KiB.
    Result<std::size_t> read(std::span<std::byte> buffer) override {
        // An error found after some bytes were decoded is reported on the next call. finished_ is
        // already set then, so calls after it return 0.
        if (pending_error_) {
            pending_error_ = false;
            return fail("corrupt deflate stream");
        }
        std::size_t produced = 0;
        // With a 1 MiB caller buffer, one call may refill input_ many times, returning once the
        // buffer is full or the stream is finished.
        while (!finished_ && produced < buffer.size()) {
            if (in_pos_ == in_len_ && !input_ended_) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), remaining_));
                std::size_t got = 0;
                // want is 0 once the compressed size is used up, so got stays 0 and the input
                // counts as ended without a read.
                if (want > 0) {
                    auto n = read_some(fd_, {input_.data(), want});
                    if (!n) {
                        if (produced > 0) break;  // the next read meets the failing file again
                        return n;
                    }
                    got = *n;
                }
                // The inflater still runs once on empty input, so a decoder holding back output
                // can still release it.
                if (got == 0) input_ended_ = true;
                remaining_ -= got;
                in_pos_ = 0;
                in_len_ = got;
            }
            const InflateStep step = inflater_->run(input_.data() + in_pos_, in_len_ - in_pos_,
                                                    buffer.data() + produced, buffer.size() - produced);
            in_pos_ += step.consumed;
            if (step.outcome == InflateStep::Outcome::corrupt) {
                finished_ = true;
                // What earlier steps decoded is handed out first.
                if (produced > 0) {
                    pending_error_ = true;
                    break;
                }
                return fail("corrupt deflate stream");
            }
            // Output is counted only for steps that were not corrupt; a corrupt step's output is
            // discarded.
            produced += step.produced;
            if (step.outcome == InflateStep::Outcome::end) {
                // Whatever follows the final block within the limit is not ours.
                finished_ = true;
            } else if (step.produced == 0 && input_ended_) {
                // The input ran out before the final block: the data is short,
                // which the size and digest checks after unpacking will see.
                finished_ = true;
            } else if (step.produced == 0 && step.consumed == 0 && in_pos_ < in_len_) {
                // A decoder that takes neither input nor gives output with
                // room for both would spin here for ever.
                finished_ = true;
                if (produced > 0) {
                    pending_error_ = true;
                    break;
                }
                return fail("corrupt deflate stream");
            }
        }
        // Returns 0 once finished_ leaves nothing to decode, which callers take as the entry's
        // end.
        return produced;
    }

private:
    int fd_;
    std::uint64_t remaining_;
    std::unique_ptr<Inflater> inflater_;
    std::vector<std::byte> input_;
    std::size_t in_pos_ = 0;
    std::size_t in_len_ = 0;
    bool input_ended_ = false;
    bool finished_ = false;
    bool pending_error_ = false;
};

}  // namespace

ZipEntryReader::ZipEntryReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
// Defined here, where Impl is a complete type, so unique_ptr<Impl> can destroy it.
ZipEntryReader::~ZipEntryReader() = default;

Result<std::size_t> ZipEntryReader::read(std::span<std::byte> buffer) { return impl_->read(buffer); }

// ---------------------------------------------------------------- archive

struct ZipArchive::Impl {
    // Owns the descriptor; entry readers borrow its number and do not close it.
    UniqueFd file;
    std::vector<ZipEntry> entries;
    DeflateEngine engine = DeflateEngine::isal;
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) { return open(path, DeflateEngine::isal); }

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path, DeflateEngine engine) {
    UniqueFd file = open_file(path, O_RDONLY);
    // The OS error is captured right after the open fails, before any other call can change errno.
    if (!file) return fail(Error::last_os_error().context(fmt::format("cannot open {}", path_text(path))));

    // Every index error gets the path as context.
    auto entries = read_index(file.get());
    if (!entries)
        return fail(std::move(entries.error()).context(fmt::format("{} is not a readable zip archive", path_text(path))));

    auto impl = std::make_unique<Impl>();
    impl->file = std::move(file);
    impl->entries = std::move(*entries);
    impl->engine = engine;
    return ZipArchive(std::move(impl));
}

const std::vector<ZipEntry>& ZipArchive::entries() const { return impl_->entries; }

Result<ZipEntryReader> ZipArchive::entry_reader(const ZipEntry& entry) {
    const int fd = impl_->file.get();
    // The data start comes from the local header, because its name and extra lengths at 26 and 28
    // can differ from the central ones.
    if (auto s = seek_to(fd, entry.local_header_offset); !s) return fail(std::move(s.error()));
    std::array<std::byte, kLocalSize> header{};
    if (auto s = read_exact(fd, header.data(), header.size()); !s)
        return fail(std::move(s.error())
                        .context(fmt::format("truncated local header for '{}' at {}", entry.name,
                                             entry.local_header_offset)));
    if (le32(header.data()) != kLocalSignature)
        return fail(fmt::format("entry '{}' has no local header where the index says", entry.name));
    // A local header at 1000 with an 8-byte name and a 4-byte extra puts the data at 1000 + 30 + 8
    // + 4 = 1042.
    const std::uint64_t data_start =
        entry.local_header_offset + kLocalSize + le16(header.data() + 26) + le16(header.data() + 28);
    if (auto s = seek_to(fd, data_start); !s) return fail(std::move(s.error()));

    switch (entry.method) {
        case 0:
            // Method 0 is stored data, so the compressed size is exactly the byte count to read.
            return ZipEntryReader(std::make_unique<StoredReader>(fd, entry.compressed_size));
        // Method 8 is raw Deflate, decoded by the engine chosen at open.
        case 8: {
            std::unique_ptr<Inflater> inflater;
            if (impl_->engine == DeflateEngine::zlib) {
                auto z = std::make_unique<ZlibInflater>();
                // zlib's setup can fail, and that failure is reported; the ISA-L constructor has
                // no failure path here.
                if (!z->init()) return fail("cannot set up the deflate decoder");
                inflater = std::move(z);
            } else {
                inflater = std::make_unique<IsalInflater>();
            }
            return ZipEntryReader(std::make_unique<DeflateReader>(fd, entry.compressed_size, std::move(inflater)));
        }
        default:
            return fail(fmt::format("entry '{}' uses unsupported zip compression method {}", entry.name, entry.method));
    }
}

}  // namespace launcher
