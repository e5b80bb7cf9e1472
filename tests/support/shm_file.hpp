// A file on /dev/shm, a memory file system apart from the temp folder's, for
// tests that need a rename across file systems to fail. Removed when it goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace launcher::testing {

class ShmFile {
public:
    // `content`, then zeros up to `size` when that is longer: a sparse tail
    // that costs no memory however large it is.
    explicit ShmFile(std::string_view content, std::uint64_t size = 0);
    ~ShmFile();
    ShmFile(const ShmFile&) = delete;
    ShmFile& operator=(const ShmFile&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// True when the two paths lie on different file systems; throws when either
// cannot be looked at.
[[nodiscard]] bool on_different_file_systems(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace launcher::testing
