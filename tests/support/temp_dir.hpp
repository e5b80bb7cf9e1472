// A fresh folder under the system's temp folder, removed with everything in it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace launcher::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Everything under `root` by relative path: a file's content, "<dir>" for a
// folder, "<link>" for a link to anything else; for "same tree" and
// "nothing changed" checks.
[[nodiscard]] std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

}  // namespace launcher::testing
