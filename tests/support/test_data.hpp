// Reproducible pseudo-random bytes for tests: incompressible, and different
// for every seed and offset range, so a misplaced or dropped chunk shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace launcher::testing {

[[nodiscard]] inline std::string random_bytes(std::size_t n, std::uint64_t seed = 1) {
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = rng();
        for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
    }
    return out;
}

}  // namespace launcher::testing
