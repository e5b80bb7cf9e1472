// A 7z archive reader over libarchive: list the entries, then hand each
// entry's data stream to a callback. Used by the 7z unpack driver only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "error.hpp"

namespace launcher {

// An error of the 7z reader. Its diagnostic form (`diagnostic()`) is what
// follows "unpacking failed: " and what stands as a cause elsewhere.
struct SevenZipError {
    enum class Kind {
        Io,       // an I/O failure of ours or the file system's: os error + description
        Archive,  // libarchive refused the archive or failed while decoding it
    };
    Kind kind = Kind::Archive;
    int os_code = 0;          // errno (Io), archive_errno (Archive); 0 when none
    std::string description;  // Io: empty from the callback; Archive: libarchive's text or our own
    std::string operation;    // Archive: what the reader was doing ("open", "read data of 'x'")

    [[nodiscard]] static SevenZipError io(int errnum, std::string description = {});
    [[nodiscard]] static SevenZipError io(const Error& err);
    [[nodiscard]] std::string diagnostic() const;
};

struct SevenZipEntry {
    std::string name;  // UTF-8, as the archive stores it
    bool is_folder = false;
    bool has_data = false;
    std::uint64_t size = 0;
};

// The data of the entry the callback was given. Reads past its end give 0.
class SevenZipStream {
public:
    [[nodiscard]] std::expected<std::size_t, SevenZipError> read(std::span<std::byte> buffer);

    struct Impl;
    explicit SevenZipStream(Impl& impl) : impl_(&impl) {}

private:
    Impl* impl_;
};

enum class EntryAnswer { Continue, Stop };
using EntryResult = std::expected<EntryAnswer, SevenZipError>;

class SevenZipArchive {
public:
    SevenZipArchive(SevenZipArchive&&) noexcept;
    SevenZipArchive& operator=(SevenZipArchive&&) noexcept;
    ~SevenZipArchive();

    // Opens the archive (no password) and reads every header.
    [[nodiscard]] static std::expected<SevenZipArchive, SevenZipError> open(const std::filesystem::path& path);
    [[nodiscard]] const std::vector<SevenZipEntry>& entries() const { return entries_; }

    // Calls `callback` once per entry, in archive order, on this thread. Data
    // the callback leaves unread is skipped. A Stop ends the iteration at once
    // with success; an error ends it with that error.
    using Callback = std::function<EntryResult(const SevenZipEntry&, SevenZipStream&)>;
    [[nodiscard]] std::expected<void, SevenZipError> for_each(const Callback& callback);

private:
    SevenZipArchive(std::filesystem::path path, std::vector<SevenZipEntry> entries)
        : path_(std::move(path)), entries_(std::move(entries)) {}
    std::filesystem::path path_;
    std::vector<SevenZipEntry> entries_;
};

}  // namespace launcher
