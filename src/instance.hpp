// The single-instance lock: one launcher per user holds `launcher.lock` in
// the settings folder while its window lives.
#pragma once

#include "platform.hpp"

#include <filesystem>
#include <string_view>
#include <variant>

namespace launcher {

inline constexpr std::string_view kInstanceTarget = "launcher::instance";

namespace instance_guard {
// This process holds the lock until the file closes.
struct Locked {
    platform::LockFile file;
};
// Another process holds the lock.
struct AlreadyRunning {};
// The lock could not be used; the launcher runs without it.
struct Unguarded {
    Error error;
};
}  // namespace instance_guard

using InstanceGuard =
    std::variant<instance_guard::Locked, instance_guard::AlreadyRunning, instance_guard::Unguarded>;

// Takes the lock on `launcher.lock` in `config_dir()`, logging a warning when
// the lock cannot be used.
[[nodiscard]] InstanceGuard acquire_instance_lock();
// The same with the settings folder given.
[[nodiscard]] InstanceGuard acquire_instance_lock(const std::filesystem::path& dir);

}  // namespace launcher
