// The per-user folders that platform::known_folder gives this process,
// pointed at folders of a test's own for one scope and restored afterwards.
#pragma once

#include <filesystem>
#include <memory>

namespace launcher::testing {

// On POSIX through HOME and the XDG variables. On Windows through a private
// copy of the registry keys that SHGetKnownFolderPath reads, mapped over the
// real ones for this process alone (RegOverridePredefKey): the program's own
// call is what the tests exercise, and the user's folders are never touched.
class KnownFolders {
public:
    struct Present {
        bool roaming = true;
        bool local = true;
        bool profile = true;
    };

    // The folders lie under `root`. Those present exist; the others do not
    // resolve. POSIX derives the XDG folders from HOME, so there a missing
    // roaming or local folder needs a missing profile folder too.
    explicit KnownFolders(const std::filesystem::path& root);
    KnownFolders(const std::filesystem::path& root, Present present);
    ~KnownFolders();
    KnownFolders(const KnownFolders&) = delete;
    KnownFolders& operator=(const KnownFolders&) = delete;

    void set(Present present);

    // Where each folder lies when present.
    [[nodiscard]] const std::filesystem::path& roaming() const { return roaming_; }
    [[nodiscard]] const std::filesystem::path& local() const { return local_; }
    [[nodiscard]] const std::filesystem::path& profile() const { return profile_; }

private:
    struct Os;
    std::filesystem::path roaming_, local_, profile_;
    std::unique_ptr<Os> os_;
};

}  // namespace launcher::testing
