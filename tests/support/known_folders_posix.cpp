/*
 * On POSIX the known folders are set through HOME, XDG_CONFIG_HOME and XDG_DATA_HOME, pointed at
 * folders under the root by a ScopedEnv that the object owns for its lifetime.
 */
#include "support/known_folders.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace launcher::testing {

namespace fs = std::filesystem;

struct KnownFolders::Os {
    ScopedEnv env;
};

KnownFolders::KnownFolders(const fs::path& root, Present present)
    : roaming_(root / "roaming"), local_(root / "local"), profile_(root / "home"), os_(std::make_unique<Os>()) {
    set(present);
}

KnownFolders::KnownFolders(const fs::path& root) : KnownFolders(root, Present{}) {}

KnownFolders::~KnownFolders() = default;

void KnownFolders::set(Present present) {
    // This only records a test failure and then carries on: with HOME set, an unset XDG variable
    // still resolves under HOME, so that folder would not be absent.
    if (present.profile && !(present.roaming && present.local))
        ADD_FAILURE() << "on POSIX a missing XDG folder falls back to one under HOME";
    // An absent folder is passed on as nullopt and is never created; a present one is created
    // first, so that it resolves.
    const auto folder = [](bool on, const fs::path& path) -> std::optional<std::string> {
        if (!on) return std::nullopt;
        fs::create_directories(path);
        return path.string();
    };
    os_->env.set("HOME", folder(present.profile, profile_));
    os_->env.set("XDG_CONFIG_HOME", folder(present.roaming, roaming_));
    os_->env.set("XDG_DATA_HOME", folder(present.local, local_));
}

}  // namespace launcher::testing
