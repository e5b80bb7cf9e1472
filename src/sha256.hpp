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
