// Crafted zip bytes for tests: every record of the format with every field
// settable, and a builder that lays entries out and fills in the sizes and
// offsets that a test does not override.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::testing::zip {

inline constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kSaturated16 = 0xFFFF;

// Little-endian appenders, for tests that write odd bytes of their own.
void put16(std::string& out, std::uint16_t v);
void put32(std::string& out, std::uint32_t v);
void put64(std::string& out, std::uint64_t v);

struct LocalHeader {
    std::uint32_t signature = 0x04034B50;
    std::uint16_t version_needed = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::string name;
    std::string extra;
    // Lengths written instead of the real ones.
    std::optional<std::uint16_t> name_length;
    std::optional<std::uint16_t> extra_length;

    [[nodiscard]] std::string bytes() const;
};

struct CentralHeader {
    std::uint32_t signature = 0x02014B50;
    std::uint16_t version_made_by = 0x031E;
    std::uint16_t version_needed = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::string name;
    std::string extra;
    std::string comment;
    std::uint16_t disk_start = 0;
    std::uint16_t internal_attributes = 0;
    std::uint32_t external_attributes = 0;
    std::uint32_t local_header_offset = 0;
    std::optional<std::uint16_t> name_length;
    std::optional<std::uint16_t> extra_length;
    std::optional<std::uint16_t> comment_length;

    [[nodiscard]] std::string bytes() const;
};

struct EndRecord {
    std::uint32_t signature = 0x06054B50;
    std::uint16_t disk = 0;
    std::uint16_t directory_disk = 0;
    std::uint16_t entries_on_disk = 0;
    std::uint16_t total_entries = 0;
    std::uint32_t directory_size = 0;
    std::uint32_t directory_offset = 0;
    std::string comment;
    std::optional<std::uint16_t> comment_length;

    [[nodiscard]] std::string bytes() const;  // 22 bytes and the comment
};

struct Zip64EndRecord {
    std::uint32_t signature = 0x06064B50;
    std::uint64_t record_size = 44;
    std::uint16_t version_made_by = 0x031E;
    std::uint16_t version_needed = 45;
    std::uint32_t disk = 0;
    std::uint32_t directory_disk = 0;
    std::uint64_t entries_on_disk = 0;
    std::uint64_t total_entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
    std::string extensible_data;

    [[nodiscard]] std::string bytes() const;  // 56 bytes and the extensible data
};

struct Zip64Locator {
    std::uint32_t signature = 0x07064B50;
    std::uint32_t record_disk = 0;
    std::uint64_t record_offset = 0;
    std::uint32_t total_disks = 1;

    [[nodiscard]] std::string bytes() const;  // 20 bytes
};

// One extra-field record: id, data size, data.
[[nodiscard]] std::string extra_record(std::uint16_t id, std::string_view data);
// A zip64 extended-information record holding these 64-bit values in order.
[[nodiscard]] std::string zip64_extra(const std::vector<std::uint64_t>& values);

// Raw Deflate (no zlib or gzip wrapper), as zip stores it.
[[nodiscard]] std::string deflate_raw(std::string_view data, int level = 6);

struct Entry {
    std::string name;
    std::string data;  // the bytes behind the local header, compressed when method is 8
    std::uint16_t method = 0;
    std::uint32_t uncompressed_size = 0;
    // Run after the builder has filled a header in; anything set here is written as is.
    std::function<void(LocalHeader&)> local;
    std::function<void(CentralHeader&)> central;
};

[[nodiscard]] Entry stored(std::string name, std::string data);
[[nodiscard]] Entry deflated(std::string name, std::string_view data);

// Where build() put things, for tests that point records at them.
struct Layout {
    std::vector<std::uint64_t> local_offsets;
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    std::optional<std::uint64_t> zip64_record_offset;
    std::uint64_t end_record_offset = 0;
};

struct Archive {
    std::string prefix;  // bytes before the first local header
    std::vector<Entry> entries;
    // Writes a zip64 record and locator; the end record then saturates both
    // the count and the directory offset unless `end` changes that.
    bool zip64 = false;
    std::string between_locator_and_end;  // bytes between the locator and the end record
    std::function<void(Zip64EndRecord&)> zip64_record;
    std::function<void(Zip64Locator&)> locator;
    std::function<void(EndRecord&)> end;

    [[nodiscard]] std::string build(Layout* layout = nullptr) const;
};

}  // namespace launcher::testing::zip
