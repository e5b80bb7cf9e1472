/*
 * Takes a single-instance lock on a file in a given folder, creating that folder first. A failure
 * to create the folder, open the file or lock it becomes Unguarded, which is logged as a warning
 * and not treated as fatal. A lock held by another process is AlreadyRunning. Locked owns the
 * file, so the lock lasts as long as the guard is kept.
 */
#include "instance.hpp"

#include "config.hpp"
#include "log.hpp"
#include "utf8.hpp"

#include <system_error>

namespace launcher {

namespace fs = std::filesystem;

namespace {

InstanceGuard try_lock(const fs::path& lock_path) {
    using namespace instance_guard;
    std::error_code ec;
    // A bare file name has no parent folder to create.
    if (lock_path.has_parent_path()) {
        fs::create_directories(lock_path.parent_path(), ec);
        if (ec) return Unguarded{Error::from(ec)};
    }
    auto file = platform::LockFile::open(lock_path);
    if (!file) return Unguarded{std::move(file.error())};
    auto outcome = file->try_lock_exclusive();
    if (!outcome) return Unguarded{std::move(outcome.error())};
    // Any other outcome means this process now holds the lock.
    if (*outcome == platform::LockFile::Outcome::HeldElsewhere) return AlreadyRunning{};
    return Locked{std::move(*file)};
}

}  // namespace

InstanceGuard acquire_instance_lock(const fs::path& dir) {
    const fs::path lock_path = dir / "launcher.lock";
    InstanceGuard guard = try_lock(lock_path);
    if (const auto* unguarded = std::get_if<instance_guard::Unguarded>(&guard)) {
        log::warn(kInstanceTarget, "could not use single-instance lock at {}: {}; continuing unguarded",
                  path_text(lock_path), unguarded->error.long_form());
    }
    return guard;
}

InstanceGuard acquire_instance_lock() { return acquire_instance_lock(config_dir()); }

}  // namespace launcher
