// A shared test whose scene only a POSIX system can set (a run as the user
// nobody, symbolic links, /proc, a file system that tells names apart by
// case) skips itself on Windows and says why, so that it still shows in the
// Windows run's list instead of being left out by name.
#pragma once

#include <gtest/gtest.h>

namespace launcher::testing {

#ifdef _WIN32
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

}  // namespace launcher::testing

// First statement of such a test: `POSIX_ONLY("runs a step as nobody");`.
#define POSIX_ONLY(reason)                                                              \
    do {                                                                                \
        if (::launcher::testing::kOnWindows) GTEST_SKIP() << "holds on POSIX only: " << (reason); \
    } while (false)
