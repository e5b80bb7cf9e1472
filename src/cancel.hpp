// A job's cancel flag: the one thing a worker reads that the window writes.
#pragma once

#include <atomic>
#include <memory>

namespace launcher {

// Set only by the window's Cancel button, never reset; new for every job.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

[[nodiscard]] inline CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }
// The flag publishes no other data, so relaxed ordering is enough.
[[nodiscard]] inline bool is_cancelled(const CancelFlag& flag) { return flag->load(std::memory_order_relaxed); }
inline void cancel(const CancelFlag& flag) { flag->store(true, std::memory_order_relaxed); }

}  // namespace launcher
