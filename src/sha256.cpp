#include "sha256.hpp"
#include "file_io.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>

#if LAUNCHER_SHA256_HAS_SHANI
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace launcher {
namespace {

constexpr std::size_t kBlock = 64;
// Every read asks for this much; the patch pass hashes whole game archives,
// so fewer, larger reads are what keeps the check fast.
constexpr std::size_t kReadChunk = 1024 * 1024;

constexpr const auto& kRound = Sha256::kRound;

inline std::uint32_t load_be32(const std::byte* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
}

inline std::uint32_t big_sigma0(std::uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
inline std::uint32_t big_sigma1(std::uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
inline std::uint32_t small_sigma0(std::uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
inline std::uint32_t small_sigma1(std::uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }
// FIPS's Ch with one operation fewer. Maj is spelled inside the round below.
inline std::uint32_t choose(std::uint32_t e, std::uint32_t f, std::uint32_t g) { return g ^ (e & (f ^ g)); }

// Word t of the message schedule, kept in a 16-word ring: from round 16 on each
// word replaces the one 16 rounds older, so the schedule never leaves registers
// and the rounds below can be unrolled with constant indices.
inline std::uint32_t schedule(std::uint32_t (&w)[16], int t) {
    if (t < 16) return w[t];
    w[t & 15] += small_sigma1(w[(t - 2) & 15]) + w[(t - 7) & 15] + small_sigma0(w[(t - 15) & 15]);
    return w[t & 15];
}

// One round with the working variables renamed instead of shifted: the caller
// rotates the argument order, so no register moves are spent per round.
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and this round's b ^ c is the previous
// round's a ^ b, carried in `bc`: a measured 5 % over the four-operation form.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, t)                                                  \
    do {                                                                                         \
        const std::uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + kRound[t] + schedule(w, t); \
        const std::uint32_t ab = a ^ b;                                                          \
        d += t1;                                                                                 \
        h = t1 + big_sigma0(a) + (b ^ (ab & bc));                                                \
        bc = ab;                                                                                 \
    } while (0)

#define SHA256_EIGHT_ROUNDS(t)                        \
    SHA256_ROUND(a, b, c, d, e, f, g, h, (t) + 0);    \
    SHA256_ROUND(h, a, b, c, d, e, f, g, (t) + 1);    \
    SHA256_ROUND(g, h, a, b, c, d, e, f, (t) + 2);    \
    SHA256_ROUND(f, g, h, a, b, c, d, e, (t) + 3);    \
    SHA256_ROUND(e, f, g, h, a, b, c, d, (t) + 4);    \
    SHA256_ROUND(d, e, f, g, h, a, b, c, (t) + 5);    \
    SHA256_ROUND(c, d, e, f, g, h, a, b, (t) + 6);    \
    SHA256_ROUND(b, c, d, e, f, g, h, a, (t) + 7)

void compress_portable_impl(Sha256::State& state, const std::byte* blocks, std::size_t count) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (; count > 0; --count, blocks += kBlock) {
        std::uint32_t w[16];
        for (int t = 0; t < 16; ++t) w[t] = load_be32(blocks + 4 * t);
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
        std::uint32_t bc = b ^ c;
        SHA256_EIGHT_ROUNDS(0);
        SHA256_EIGHT_ROUNDS(8);
        SHA256_EIGHT_ROUNDS(16);
        SHA256_EIGHT_ROUNDS(24);
        SHA256_EIGHT_ROUNDS(32);
        SHA256_EIGHT_ROUNDS(40);
        SHA256_EIGHT_ROUNDS(48);
        SHA256_EIGHT_ROUNDS(56);
        a += a0, b += b0, c += c0, d += d0, e += e0, f += f0, g += g0, h += h0;
    }
    state = {a, b, c, d, e, f, g, h};
}

#undef SHA256_EIGHT_ROUNDS
#undef SHA256_ROUND

#if LAUNCHER_SHA256_HAS_SHANI

// Four rounds: sha256rnds2 does two, taking its two round inputs (W+K) from
// the low half of `msg`, so the high half is shuffled down for the second.
#define SHANI_ROUNDS(cur, g)                                                                 \
    msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * (g)]))); \
    st1 = _mm_sha256rnds2_epu32(st1, st0, msg);                                              \
    msg = _mm_shuffle_epi32(msg, 0x0E);                                                      \
    st0 = _mm_sha256rnds2_epu32(st0, st1, msg)

// Four rounds that also finish the next four schedule words in `next`, which
// already holds sha256msg1 of the words 12 and 16 rounds back: adding W[t-7]
// (the words straddling prev and cur) and sha256msg2 against cur completes them.
#define SHANI_ROUNDS_SCHEDULE(cur, prev, next, g)                                            \
    msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * (g)]))); \
    st1 = _mm_sha256rnds2_epu32(st1, st0, msg);                                              \
    next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4));                               \
    next = _mm_sha256msg2_epu32(next, cur);                                                  \
    msg = _mm_shuffle_epi32(msg, 0x0E);                                                      \
    st0 = _mm_sha256rnds2_epu32(st0, st1, msg)

__attribute__((target("sha,sse4.1,ssse3")))
void compress_shani_impl(Sha256::State& state, const std::byte* blocks, std::size_t count) {
    if (count == 0) return;
    // The instructions want the state as ABEF and CDGH; convert once per call
    // and keep it in registers across all blocks.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));  // DCBA
    __m128i st1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));  // HGFE
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                                           // CDAB
    st1 = _mm_shuffle_epi32(st1, 0x1B);                                           // EFGH
    __m128i st0 = _mm_alignr_epi8(tmp, st1, 8);                                   // ABEF
    st1 = _mm_blend_epi16(st1, tmp, 0xF0);                                        // CDGH

    for (; count > 0; --count, blocks += kBlock) {
        const __m128i abef_saved = st0;
        const __m128i cdgh_saved = st1;
        const auto* in = reinterpret_cast<const __m128i*>(blocks);
        __m128i msg;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byte_swap);
        SHANI_ROUNDS(m0, 0);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byte_swap);
        SHANI_ROUNDS(m1, 1);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byte_swap);
        SHANI_ROUNDS(m2, 2);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byte_swap);
        SHANI_ROUNDS_SCHEDULE(m3, m2, m0, 3);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        SHANI_ROUNDS_SCHEDULE(m0, m3, m1, 4);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        SHANI_ROUNDS_SCHEDULE(m1, m0, m2, 5);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        SHANI_ROUNDS_SCHEDULE(m2, m1, m3, 6);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        SHANI_ROUNDS_SCHEDULE(m3, m2, m0, 7);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        SHANI_ROUNDS_SCHEDULE(m0, m3, m1, 8);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        SHANI_ROUNDS_SCHEDULE(m1, m0, m2, 9);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        SHANI_ROUNDS_SCHEDULE(m2, m1, m3, 10);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        SHANI_ROUNDS_SCHEDULE(m3, m2, m0, 11);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        SHANI_ROUNDS_SCHEDULE(m0, m3, m1, 12);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        SHANI_ROUNDS_SCHEDULE(m1, m0, m2, 13);
        SHANI_ROUNDS_SCHEDULE(m2, m1, m3, 14);
        SHANI_ROUNDS(m3, 15);
        st0 = _mm_add_epi32(st0, abef_saved);
        st1 = _mm_add_epi32(st1, cdgh_saved);
    }

    tmp = _mm_shuffle_epi32(st0, 0x1B);       // FEBA
    st1 = _mm_shuffle_epi32(st1, 0xB1);       // DCHG
    st0 = _mm_blend_epi16(tmp, st1, 0xF0);    // DCBA
    st1 = _mm_alignr_epi8(st1, tmp, 8);       // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), st0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), st1);
}

#undef SHANI_ROUNDS_SCHEDULE
#undef SHANI_ROUNDS

bool detect_sha_extensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return sha && sse41 && ssse3;
}

#endif  // LAUNCHER_SHA256_HAS_SHANI

using CompressFn = void (*)(Sha256::State&, const std::byte*, std::size_t);

CompressFn pick_compress() {
#if LAUNCHER_SHA256_HAS_SHANI
    if (Sha256::cpu_has_sha_extensions()) return compress_shani_impl;
#endif
    return compress_portable_impl;
}

}  // namespace

Sha256::Sha256() : state_(kInitialHash) {}

void Sha256::update(std::span<const std::byte> data) {
    const std::byte* in = data.data();
    std::size_t n = data.size();
    total_ += n;
    if (n == 0) return;
    if (buffered_ > 0) {
        const std::size_t take = std::min(kBlock - buffered_, n);
        std::memcpy(buffer_.data() + buffered_, in, take);
        buffered_ += take;
        in += take;
        n -= take;
        if (buffered_ < kBlock) return;
        compress(state_, buffer_.data(), 1);
        buffered_ = 0;
    }
    const std::size_t whole = n / kBlock;
    if (whole > 0) {
        compress(state_, in, whole);
        in += whole * kBlock;
        n -= whole * kBlock;
    }
    if (n > 0) std::memcpy(buffer_.data(), in, n);
    buffered_ = n;
}

void Sha256::update(std::string_view data) { update(std::as_bytes(std::span(data))); }

Digest Sha256::digest() && {
    const std::uint64_t bit_length = total_ * 8;  // wraps like the format's 64-bit field
    std::array<std::byte, kBlock> padding{};
    padding[0] = std::byte{0x80};
    const std::size_t pad_len = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
    update(std::span(padding.data(), pad_len));
    std::array<std::byte, 8> length{};
    for (std::size_t i = 0; i < length.size(); ++i) {
        length[i] = static_cast<std::byte>(bit_length >> (56 - 8 * i));
    }
    update(length);

    Digest out;
    for (std::size_t i = 0; i < state_.size(); ++i) {
        for (std::size_t byte = 0; byte < 4; ++byte) {
            out.bytes[4 * i + byte] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * byte));
        }
    }
    return out;
}

std::string Sha256::finalize() && { return std::move(*this).digest().hex(); }

std::string Digest::hex() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(64, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    return out;
}

std::optional<Digest> Digest::from_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    Digest out;
    for (std::size_t i = 0; i < out.bytes.size(); ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

void Sha256::compress(State& state, const std::byte* blocks, std::size_t count) {
    // Chosen once; a function-local static is initialised exactly once even
    // when several workers hash at the same time.
    static const CompressFn chosen = pick_compress();
    chosen(state, blocks, count);
}

void Sha256::compress_portable(State& state, const std::byte* blocks, std::size_t count) {
    compress_portable_impl(state, blocks, count);
}

#if LAUNCHER_SHA256_HAS_SHANI
void Sha256::compress_shani(State& state, const std::byte* blocks, std::size_t count) {
    compress_shani_impl(state, blocks, count);
}
#endif

bool Sha256::cpu_has_sha_extensions() {
#if LAUNCHER_SHA256_HAS_SHANI
    static const bool has = detect_sha_extensions();
    return has;
#else
    return false;
#endif
}

namespace {

// Two chunk buffers and the hand-over between the thread that hashes and the
// one that reads ahead. The reader fills the buffers in turn; a buffer is the
// hasher's from the moment it is marked full until it hands it back.
class ReadAhead {
public:
    ReadAhead(const ChunkSource& read, const std::atomic<bool>* cancel, std::byte* first, std::byte* second)
        : read_(read), cancel_(cancel), buffers_{first, second} {}

    // Reads into buffer `slot` first, then the other one, and so on, each
    // time waiting until the hasher gave the buffer back.
    void run(std::size_t slot) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || !full_[slot]; });
                if (stop_) return;
            }
            Result<std::size_t> got = std::unexpected(Error("cancelled"));
            if (!cancelled()) got = read_({buffers_[slot], kReadChunk});
            std::lock_guard lock(mutex_);
            if (!got) {
                error_ = std::move(got.error());
                changed_.notify_all();
                return;
            }
            length_[slot] = *got;
            full_[slot] = true;
            changed_.notify_all();
            if (*got == 0) return;
            slot ^= 1;
        }
    }

    // Waits for buffer `slot`: its length (0 at the end), or the read's error.
    Result<std::size_t> take(std::size_t slot) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return full_[slot] || error_; });
        if (full_[slot]) return length_[slot];
        return fail(std::move(*error_));
    }

    void give_back(std::size_t slot) {
        std::lock_guard lock(mutex_);
        full_[slot] = false;
        changed_.notify_all();
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }

    [[nodiscard]] bool cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

private:
    const ChunkSource& read_;
    const std::atomic<bool>* cancel_;
    std::byte* buffers_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    // The first buffer holds the chunk read before the reader started: it is
    // the hasher's until given back.
    bool full_[2] = {true, false};
    std::size_t length_[2] = {0, 0};
    std::optional<Error> error_;
    bool stop_ = false;
};

}  // namespace

Result<Digest> sha256_of_source(const ChunkSource& read, const std::atomic<bool>* cancel) {
    // Two read buffers per thread, reused for every file: the client check
    // hashes thousands of files, and fresh 1 MiB allocations per file cost
    // their page faults every time (measured: 5 % of a check of 2,000 files).
    // Not zero-filled: a page costs memory only once a read reaches it, so a
    // thread that only meets small files keeps little of them.
    thread_local const auto buffers = std::make_unique_for_overwrite<std::byte[]>(2 * kReadChunk);
    std::byte* const first = buffers.get();
    std::byte* const second = buffers.get() + kReadChunk;
    const auto cancelled = [&] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };

    Sha256 hasher;
    // The first chunk is read here: a file that ends within it, as most
    // files of a client do, is done without a second thread.
    if (cancelled()) return fail("cancelled");
    auto got = read({first, kReadChunk});
    if (!got) return fail(std::move(got.error()));
    while (*got > 0 && *got < kReadChunk) {
        hasher.update(std::span<const std::byte>(first, *got));
        if (cancelled()) return fail("cancelled");
        got = read({first, kReadChunk});
        if (!got) return fail(std::move(got.error()));
    }
    if (*got == 0) return std::move(hasher).digest();

    // A whole chunk came, so there may be many more: from here the next
    // chunk is read on another thread while this one is hashed.
    ReadAhead ahead(read, cancel, first, second);
    std::thread reader;
    try {
        reader = std::thread([&ahead] { ahead.run(1); });
    } catch (const std::system_error&) {
        // No thread to spare: read and hash in turn, as one thread does.
        for (;;) {
            hasher.update(std::span<const std::byte>(first, *got));
            if (cancelled()) return fail("cancelled");
            got = read({first, kReadChunk});
            if (!got) return fail(std::move(got.error()));
            if (*got == 0) return std::move(hasher).digest();
        }
    }
    struct Joiner {
        ReadAhead& ahead;
        std::thread& thread;
        ~Joiner() {
            ahead.stop();
            thread.join();
        }
    } joiner{ahead, reader};

    std::size_t slot = 0;
    std::size_t length = *got;
    for (;;) {
        hasher.update(std::span<const std::byte>(slot == 0 ? first : second, length));
        ahead.give_back(slot);
        slot ^= 1;
        auto next = ahead.take(slot);
        if (!next) return fail(std::move(next.error()));
        if (*next == 0) break;
        length = *next;
    }
    return std::move(hasher).digest();
}

Result<Digest> sha256_file_digest(const std::filesystem::path& path, const std::atomic<bool>* cancel,
                                  const ReadObserver& observe) {
    const UniqueFd file = open_file(path, O_RDONLY);
    if (!file) return fail_errno();
    if (!observe)
        return sha256_of_source([fd = file.get()](std::span<std::byte> b) { return read_some(fd, b); }, cancel);
    return sha256_of_source(
        [fd = file.get(), &observe](std::span<std::byte> b) {
            auto got = read_some(fd, b);
            if (got) observe(*got);
            return got;
        },
        cancel);
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    auto digest = sha256_file_digest(path);
    if (!digest) return fail(std::move(digest.error()));
    return digest->hex();
}

}  // namespace launcher
