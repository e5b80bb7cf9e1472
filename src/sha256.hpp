// SHA-256 (FIPS 180-4) and the digest of a whole file as lower-case hex.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "error.hpp"

// The SHA extensions path exists only where the compiler targets x86.
#if defined(__x86_64__) || defined(__i386__)
#define LAUNCHER_SHA256_HAS_SHANI 1
#else
#define LAUNCHER_SHA256_HAS_SHANI 0
#endif

namespace launcher {

// A SHA-256 digest as its 32 bytes: what the manifest keeps of each entry's
// `sha256`, at half the size of its text and with no allocation.
struct Digest {
    std::array<std::uint8_t, 32> bytes{};

    // 64 lower-case hex characters: the text form the manifest and the part
    // files' names use.
    [[nodiscard]] std::string hex() const;
    // The digest `text` spells as exactly 64 lower-case hex characters;
    // nullopt for any other text (upper case included).
    [[nodiscard]] static std::optional<Digest> from_hex(std::string_view text);
    bool operator==(const Digest&) const = default;
};

class Sha256 {
public:
    using State = std::array<std::uint32_t, 8>;

    // FIPS 180-4's initial hash value and round constants, shared with the
    // benchmark's interleaved compression.
    static constexpr State kInitialHash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

    alignas(16) static constexpr std::uint32_t kRound[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };

    Sha256();  // initial hash value, nothing absorbed
    void update(std::span<const std::byte> data);
    void update(std::string_view data);
    // Consumes the hasher: 64 lower-case hex characters.
    [[nodiscard]] std::string finalize() &&;
    // Consumes the hasher: the same digest as bytes.
    [[nodiscard]] Digest digest() &&;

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

// Told the bytes of each read of a file as it returns (0 at the end of the
// file), from whichever thread made the read.
using ReadObserver = std::function<void(std::size_t bytes)>;

// The same as bytes. With `cancel`, the flag is looked at before every read,
// and once it is set the call ends with "cancelled" instead of reading on.
// `observe`, when given, is told of every read that succeeds.
[[nodiscard]] Result<Digest> sha256_file_digest(const std::filesystem::path& path,
                                                const std::atomic<bool>* cancel = nullptr,
                                                const ReadObserver& observe = {});

// The digest of everything `read` yields, asked for 1 MiB at a time until it
// returns 0 or fails (its error comes back unchanged). Once a whole chunk has
// come, the next one is read on another thread while this one is hashed, so
// reading and hashing overlap; `read` is still called one call at a time, in
// order, and never again after it returned 0 or failed.
using ChunkSource = std::function<Result<std::size_t>(std::span<std::byte>)>;
[[nodiscard]] Result<Digest> sha256_of_source(const ChunkSource& read, const std::atomic<bool>* cancel = nullptr);

}  // namespace launcher

// Digests print as their hex text.
template <>
struct fmt::formatter<launcher::Digest> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const launcher::Digest& d, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(d.hex(), ctx);
    }
};
