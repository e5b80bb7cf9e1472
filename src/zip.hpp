// Our own zip reader: the central directory (zip64 included) and one entry's
// data at a time, stored or raw Deflate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace launcher {

struct ZipEntry {
    std::string name;  // UTF-8, invalid sequences as U+FFFD, otherwise untouched
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint16_t method = 0;
    bool operator==(const ZipEntry&) const = default;
};

// Yields one entry's uncompressed data, then 0 at its end. Borrows the
// archive it came from: only one exists at a time.
class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    [[nodiscard]] Result<std::size_t> read(std::span<std::byte> buffer);

    struct Impl;
    explicit ZipEntryReader(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// The raw Deflate decoder behind entry readers. Both end a truncated stream
// quietly and fail undecodable data with "corrupt deflate stream". ISA-L is
// the default: about three times zlib's speed on ordinary client files. zlib
// stays as the reference the tests hold ISA-L to; on damaged streams ISA-L
// also decodes Huffman tables zlib refuses as incomplete, and on a cut stream
// may hold back the last symbol or two.
enum class DeflateEngine { isal, zlib };

class ZipArchive {
public:
    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    [[nodiscard]] static Result<ZipArchive> open(const std::filesystem::path& path);
    [[nodiscard]] static Result<ZipArchive> open(const std::filesystem::path& path, DeflateEngine engine);
    [[nodiscard]] const std::vector<ZipEntry>& entries() const;
    [[nodiscard]] Result<ZipEntryReader> entry_reader(const ZipEntry& entry);

    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace launcher
