// A 7z archive reader over libarchive: list the entries, then hand each
// entry's data stream to a callback. Used by the 7z unpack driver only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace launcher {

struct SevenZipEntry {
    std::string name;  // UTF-8, as the archive stores it
    bool is_folder = false;
    bool has_data = false;
    std::uint64_t size = 0;
};

// The data of the entry the callback was given. Reads past its end give 0.
class SevenZipStream {
public:
    [[nodiscard]] Result<std::size_t> read(std::span<std::byte> buffer);

    struct Impl;
    explicit SevenZipStream(Impl& impl) : impl_(&impl) {}

private:
    Impl* impl_;
};

enum class EntryAnswer { Continue, Stop };

// Errors of the reader name what it was doing over libarchive's own text
// ("reading the data of 'a.bin': ..."), and the OS error under that when
// libarchive had one.
class SevenZipArchive {
public:
    SevenZipArchive(SevenZipArchive&&) noexcept;
    SevenZipArchive& operator=(SevenZipArchive&&) noexcept;
    ~SevenZipArchive();

    // Opens the archive (no password) and reads every header.
    [[nodiscard]] static Result<SevenZipArchive> open(const std::filesystem::path& path);
    [[nodiscard]] const std::vector<SevenZipEntry>& entries() const { return entries_; }

    // Calls `callback` once per entry, in archive order, on this thread. Data
    // the callback leaves unread is skipped. A Stop ends the iteration at once
    // with success; an error ends it with that error.
    using Callback = std::function<Result<EntryAnswer>(const SevenZipEntry&, SevenZipStream&)>;
    [[nodiscard]] Status for_each(const Callback& callback);

private:
    SevenZipArchive(std::filesystem::path path, std::vector<SevenZipEntry> entries)
        : path_(std::move(path)), entries_(std::move(entries)) {}
    std::filesystem::path path_;
    std::vector<SevenZipEntry> entries_;
};

}  // namespace launcher
