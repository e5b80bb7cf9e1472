// 7z fixtures: written by libarchive's writer (always one solid block), or by
// the 7zz tool from a folder of files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher::testing {

struct SevenZipItem {
    std::string name;
    std::string data;
    bool folder = false;
};

// Writes `items` in order as a 7z archive, LZMA2-compressed.
void write_7z(const std::filesystem::path& archive, const std::vector<SevenZipItem>& items);

// Runs `7zz a` in `folder` over `names` (relative to it), with extra switches
// such as "-ms=on". Throws when the tool fails. Not on Windows, where the
// host's tool cannot be run.
void run_7zz(const std::filesystem::path& archive, const std::filesystem::path& folder,
             const std::vector<std::string>& names, const std::vector<std::string>& switches);

}  // namespace launcher::testing
