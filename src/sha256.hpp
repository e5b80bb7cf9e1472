// SHA-256 (FIPS 180-4) and the digest of a whole file as lower-case hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

// The SHA extensions path exists only where the compiler targets x86.
#if defined(__x86_64__) || defined(__i386__)
#define LAUNCHER_SHA256_HAS_SHANI 1
#else
#define LAUNCHER_SHA256_HAS_SHANI 0
#endif

namespace launcher {

class Sha256 {
public:
    using State = std::array<std::uint32_t, 8>;

    Sha256();  // initial hash value, nothing absorbed
    void update(std::span<const std::byte> data);
    void update(std::string_view data);
    // Consumes the hasher: 64 lower-case hex characters.
    [[nodiscard]] std::string finalize() &&;

    // The compression function on `blocks` consecutive 64-byte blocks. Picks
    // the x86 SHA extensions when the CPU has them, the portable rounds otherwise.
    static void compress(State& state, const std::byte* blocks, std::size_t count);
    // Both implementations, callable directly so tests and the benchmark can
    // compare them. compress_shani must only run where cpu_has_sha_extensions().
    static void compress_portable(State& state, const std::byte* blocks, std::size_t count);
#if LAUNCHER_SHA256_HAS_SHANI
    static void compress_shani(State& state, const std::byte* blocks, std::size_t count);
#endif
    // SHA extensions plus the SSE4.1/SSSE3 shuffles the fast path leans on;
    // always false off x86.
    [[nodiscard]] static bool cpu_has_sha_extensions();

private:
    std::array<std::byte, 64> buffer_{};
    State state_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

// The digest of the file's whole content, read in 1 MiB chunks; the I/O error
// unchanged (no context) when it cannot be opened or read.
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace launcher
