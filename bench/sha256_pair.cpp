// Whether two SHA-256 streams interleaved on one core beat one stream at a
// time, with the x86 SHA extensions. Each sha256rnds2 waits for the one
// before it, so one stream leaves the unit idle between rounds; a second,
// independent stream can fill those gaps.
//
// Everything is hashed from memory (two 256 MiB buffers of pseudo-random
// bytes), best of several runs, the two sides taking turns so drift hits both.
// Line 1: ratio=<two streams one after the other with compress_shani / the same
// two streams interleaved> (above 1: interleaving pays on one core).
// Line 2: pool_ratio=<2N threads hashing one stream each / N threads hashing two
// streams each, interleaved>, N the cores, over the same bytes split in 2N
// slices: what a pool with one thread per core would gain (above 1: it pays).
// Line 3: pool_ratio_turns=<N threads hashing two streams each one after the
// other / the same interleaved>: the gain over one thread per core hashing one
// file at a time, as the check's pool does today.
// Then the figures: MB/s (10^6 bytes) per core, and for the pools MB per
// CPU-second, which other programs busy on the same machine disturb far less
// than the wall clock.
//
// The interleaved compression lives here, not in the launcher, until the
// figures say it is worth having there. Before anything is timed, and after,
// every digest it gives is checked against the single-stream hasher's digest
// of the same bytes; a mismatch ends the run with a non-zero exit.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <latch>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sha256.hpp"

#if LAUNCHER_SHA256_HAS_SHANI
#include <immintrin.h>
#endif

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_sha256_pair: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

#if LAUNCHER_SHA256_HAS_SHANI

namespace {

using launcher::Digest;
using launcher::Sha256;

constexpr std::size_t kBlock = 64;
constexpr std::size_t kBufferSize = std::size_t{256} << 20;
constexpr int kRuns = 5;
// A pool's run is short and other programs' threads land on its cores at
// random: more runs let the best of them see a quiet machine.
constexpr int kPoolRuns = 9;
// The pool passes over its slices this many times per run, so that a run
// lasts long enough (about a quarter of a second) to time well.
constexpr int kPoolPasses = 4;

#define SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

// The instructions want the state as ABEF and CDGH.
SHANI_TARGET void load_state(const Sha256::State& state, __m128i& abef, __m128i& cdgh) {
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    abef = _mm_alignr_epi8(cdab, efgh, 8);
    cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
}

SHANI_TARGET void store_state(Sha256::State& state, __m128i abef, __m128i cdgh) {
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));  // DCBA
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));     // HGFE
}

#undef SHANI_TARGET

// Four rounds of both streams, step by step: sha256rnds2 does two rounds,
// taking W+K from the low half of its message operand, so the high half is
// shuffled down for the second pair. The round constants are shared.
#define PAIR_ROUNDS(cur_a, cur_b, g)                                                       \
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(&Sha256::kRound[4 * (g)]));        \
    msg_a = _mm_add_epi32(cur_a, k);                                                       \
    msg_b = _mm_add_epi32(cur_b, k);                                                       \
    cdgh_a = _mm_sha256rnds2_epu32(cdgh_a, abef_a, msg_a);                                 \
    cdgh_b = _mm_sha256rnds2_epu32(cdgh_b, abef_b, msg_b);                                 \
    msg_a = _mm_shuffle_epi32(msg_a, 0x0E);                                                \
    msg_b = _mm_shuffle_epi32(msg_b, 0x0E);                                                \
    abef_a = _mm_sha256rnds2_epu32(abef_a, cdgh_a, msg_a);                                 \
    abef_b = _mm_sha256rnds2_epu32(abef_b, cdgh_b, msg_b)

// The same four rounds, which also finish each stream's next four schedule
// words in `next` (already holding sha256msg1 of the words 16 and 12 rounds
// back): add W[t-7], the words straddling `prev` and `cur`, then sha256msg2.
#define PAIR_ROUNDS_SCHEDULE(cur_a, prev_a, next_a, cur_b, prev_b, next_b, g)              \
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(&Sha256::kRound[4 * (g)]));        \
    msg_a = _mm_add_epi32(cur_a, k);                                                       \
    msg_b = _mm_add_epi32(cur_b, k);                                                       \
    cdgh_a = _mm_sha256rnds2_epu32(cdgh_a, abef_a, msg_a);                                 \
    cdgh_b = _mm_sha256rnds2_epu32(cdgh_b, abef_b, msg_b);                                 \
    next_a = _mm_add_epi32(next_a, _mm_alignr_epi8(cur_a, prev_a, 4));                     \
    next_b = _mm_add_epi32(next_b, _mm_alignr_epi8(cur_b, prev_b, 4));                     \
    next_a = _mm_sha256msg2_epu32(next_a, cur_a);                                          \
    next_b = _mm_sha256msg2_epu32(next_b, cur_b);                                          \
    msg_a = _mm_shuffle_epi32(msg_a, 0x0E);                                                \
    msg_b = _mm_shuffle_epi32(msg_b, 0x0E);                                                \
    abef_a = _mm_sha256rnds2_epu32(abef_a, cdgh_a, msg_a);                                 \
    abef_b = _mm_sha256rnds2_epu32(abef_b, cdgh_b, msg_b)

#define PAIR_LOAD(m, word)                                                                 \
    __m128i m##_a = _mm_shuffle_epi8(_mm_loadu_si128(in_a + (word)), byte_swap);           \
    __m128i m##_b = _mm_shuffle_epi8(_mm_loadu_si128(in_b + (word)), byte_swap)

#define PAIR_MSG1(m, n)                                                                    \
    m##_a = _mm_sha256msg1_epu32(m##_a, n##_a);                                            \
    m##_b = _mm_sha256msg1_epu32(m##_b, n##_b)

// The compression function on two independent streams at once: `count`
// consecutive 64-byte blocks of `blocks_a` into `state_a`, and as many of
// `blocks_b` into `state_b`. Must only run where the CPU has the SHA
// extensions (Sha256::cpu_has_sha_extensions()).
__attribute__((target("sha,sse4.1,ssse3"))) void compress_shani_pair(Sha256::State& state_a,
                                                                     const std::byte* blocks_a,
                                                                     Sha256::State& state_b,
                                                                     const std::byte* blocks_b, std::size_t count) {
    if (count == 0) return;
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i abef_a, cdgh_a, abef_b, cdgh_b;
    load_state(state_a, abef_a, cdgh_a);
    load_state(state_b, abef_b, cdgh_b);

    for (; count > 0; --count, blocks_a += kBlock, blocks_b += kBlock) {
        const __m128i abef_a_saved = abef_a, cdgh_a_saved = cdgh_a;
        const __m128i abef_b_saved = abef_b, cdgh_b_saved = cdgh_b;
        const auto* in_a = reinterpret_cast<const __m128i*>(blocks_a);
        const auto* in_b = reinterpret_cast<const __m128i*>(blocks_b);
        __m128i k, msg_a, msg_b;
        PAIR_LOAD(m0, 0);
        PAIR_ROUNDS(m0_a, m0_b, 0);
        PAIR_LOAD(m1, 1);
        PAIR_ROUNDS(m1_a, m1_b, 1);
        PAIR_MSG1(m0, m1);
        PAIR_LOAD(m2, 2);
        PAIR_ROUNDS(m2_a, m2_b, 2);
        PAIR_MSG1(m1, m2);
        PAIR_LOAD(m3, 3);
        PAIR_ROUNDS_SCHEDULE(m3_a, m2_a, m0_a, m3_b, m2_b, m0_b, 3);
        PAIR_MSG1(m2, m3);
        PAIR_ROUNDS_SCHEDULE(m0_a, m3_a, m1_a, m0_b, m3_b, m1_b, 4);
        PAIR_MSG1(m3, m0);
        PAIR_ROUNDS_SCHEDULE(m1_a, m0_a, m2_a, m1_b, m0_b, m2_b, 5);
        PAIR_MSG1(m0, m1);
        PAIR_ROUNDS_SCHEDULE(m2_a, m1_a, m3_a, m2_b, m1_b, m3_b, 6);
        PAIR_MSG1(m1, m2);
        PAIR_ROUNDS_SCHEDULE(m3_a, m2_a, m0_a, m3_b, m2_b, m0_b, 7);
        PAIR_MSG1(m2, m3);
        PAIR_ROUNDS_SCHEDULE(m0_a, m3_a, m1_a, m0_b, m3_b, m1_b, 8);
        PAIR_MSG1(m3, m0);
        PAIR_ROUNDS_SCHEDULE(m1_a, m0_a, m2_a, m1_b, m0_b, m2_b, 9);
        PAIR_MSG1(m0, m1);
        PAIR_ROUNDS_SCHEDULE(m2_a, m1_a, m3_a, m2_b, m1_b, m3_b, 10);
        PAIR_MSG1(m1, m2);
        PAIR_ROUNDS_SCHEDULE(m3_a, m2_a, m0_a, m3_b, m2_b, m0_b, 11);
        PAIR_MSG1(m2, m3);
        PAIR_ROUNDS_SCHEDULE(m0_a, m3_a, m1_a, m0_b, m3_b, m1_b, 12);
        PAIR_MSG1(m3, m0);
        PAIR_ROUNDS_SCHEDULE(m1_a, m0_a, m2_a, m1_b, m0_b, m2_b, 13);
        PAIR_ROUNDS_SCHEDULE(m2_a, m1_a, m3_a, m2_b, m1_b, m3_b, 14);
        PAIR_ROUNDS(m3_a, m3_b, 15);
        abef_a = _mm_add_epi32(abef_a, abef_a_saved);
        cdgh_a = _mm_add_epi32(cdgh_a, cdgh_a_saved);
        abef_b = _mm_add_epi32(abef_b, abef_b_saved);
        cdgh_b = _mm_add_epi32(cdgh_b, cdgh_b_saved);
    }

    store_state(state_a, abef_a, cdgh_a);
    store_state(state_b, abef_b, cdgh_b);
}

#undef PAIR_MSG1
#undef PAIR_LOAD
#undef PAIR_ROUNDS_SCHEDULE
#undef PAIR_ROUNDS

Digest digest_of(const Sha256::State& state) {
    Digest out;
    for (std::size_t i = 0; i < state.size(); ++i) {
        for (std::size_t byte = 0; byte < 4; ++byte) {
            out.bytes[4 * i + byte] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * byte));
        }
    }
    return out;
}

// Absorbs what is left of `data` after its whole blocks (which `state` has
// taken already) and the padding, through the single-stream compression.
Digest finish(Sha256::State& state, std::span<const std::byte> data) {
    const std::size_t tail = data.size() % kBlock;
    std::byte last[2 * kBlock] = {};
    if (tail > 0) std::memcpy(last, data.data() + data.size() - tail, tail);
    last[tail] = std::byte{0x80};
    const std::size_t blocks = tail < 56 ? 1 : 2;
    const std::uint64_t bits = std::uint64_t{data.size()} * 8;
    for (std::size_t i = 0; i < 8; ++i) last[blocks * kBlock - 8 + i] = static_cast<std::byte>(bits >> (56 - 8 * i));
    Sha256::compress_shani(state, last, blocks);
    return digest_of(state);
}

// The digests of two messages, their common run of whole blocks hashed
// interleaved; the longer one's remaining blocks and both tails one stream
// at a time, as a hasher pairing files of different sizes would have to.
std::pair<Digest, Digest> pair_digests(std::span<const std::byte> a, std::span<const std::byte> b) {
    Sha256::State state_a = Sha256::kInitialHash, state_b = Sha256::kInitialHash;
    const std::size_t blocks_a = a.size() / kBlock, blocks_b = b.size() / kBlock;
    const std::size_t common = std::min(blocks_a, blocks_b);
    compress_shani_pair(state_a, a.data(), state_b, b.data(), common);
    Sha256::compress_shani(state_a, a.data() + common * kBlock, blocks_a - common);
    Sha256::compress_shani(state_b, b.data() + common * kBlock, blocks_b - common);
    return {finish(state_a, a), finish(state_b, b)};
}

Digest reference_digest(std::span<const std::byte> data) {
    Sha256 hasher;
    hasher.update(data);
    return std::move(hasher).digest();
}

void fill(std::span<std::byte> out, std::uint64_t seed) {
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    std::size_t i = 0;
    for (; i + 8 <= out.size(); i += 8) {  // xorshift64: no runs a hasher could exploit
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, 8);
    }
    for (; i < out.size(); ++i) out[i] = static_cast<std::byte>(x >> (8 * (i % 8)));
}

void check_pair(std::span<const std::byte> a, std::span<const std::byte> b, const char* what) {
    const auto [got_a, got_b] = pair_digests(a, b);
    const Digest want_a = reference_digest(a), want_b = reference_digest(b);
    const auto lengths = std::to_string(a.size()) + " and " + std::to_string(b.size()) + " bytes";
    if (got_a != want_a)
        die(std::string("digest mismatch (") + what + ", " + lengths + "), first stream: interleaved " +
            got_a.hex() + ", single " + want_a.hex());
    if (got_b != want_b)
        die(std::string("digest mismatch (") + what + ", " + lengths + "), second stream: interleaved " +
            got_b.hex() + ", single " + want_b.hex());
}

// Lengths around the padding's edges (55/56 bytes of tail need one padding
// block or two), unequal pairs so one stream runs on alone, and an empty one.
void self_check() {
    constexpr std::pair<std::size_t, std::size_t> kLengths[] = {
        {0, 0},          {0, 64},         {1, 1},           {55, 56},          {56, 55},
        {63, 64},        {64, 63},        {64, 65},         {119, 120},        {127, 128},
        {128, 128},      {1000, 1000},    {4096 + 7, 192},  {320 + 55, 320 + 56}, {(1 << 20) + 13, (1 << 20) - 1},
    };
    std::vector<std::byte> a((1 << 20) + 64), b((1 << 20) + 64);
    fill(a, 1);
    fill(b, 2);  // the streams differ, so crossed lanes cannot pass
    for (const auto& [len_a, len_b] : kLengths) {
        check_pair(std::span(a).first(len_a), std::span(b).first(len_b), "self-check");
        check_pair(std::span(b).first(len_a), std::span(a).first(len_b), "self-check, swapped");
    }
    // The same bytes in both streams, from different alignments.
    check_pair(std::span(a).subspan(3, 5000), std::span(a).subspan(0, 5000), "self-check, shared bytes");
}

double seconds_of(auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the system says of cpu0's hardware threads: the threads of one core
// already interleave streams, so a second stream on a thread helps less there.
std::string threads_per_core() {
    std::ifstream in("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list");
    std::string list;
    if (!(in >> list)) return "unknown";
    int count = 0;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string part = list.substr(at, comma - at);
        const std::size_t dash = part.find('-');
        count += dash == std::string::npos ? 1 : std::stoi(part.substr(dash + 1)) - std::stoi(part.substr(0, dash)) + 1;
        at = comma + 1;
    }
    return std::to_string(count) + " (cpu0 with " + list + ")";
}

double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A pool run: the wall time from the start signal until the last thread is
// done, and the CPU time all threads spent. Other programs' threads on the
// same cores lengthen the first but hardly the second.
struct PoolTime {
    double wall = 1e30;
    double cpu = 1e30;
    void keep_best(const PoolTime& other) {
        wall = std::min(wall, other.wall);
        cpu = std::min(cpu, other.cpu);
    }
};

// Runs `work(i)` on `threads` threads started together.
PoolTime time_threads(unsigned threads, auto&& work) {
    std::latch ready(threads), go(1);
    std::vector<double> cpu(threads);
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            ready.count_down();
            go.wait();
            const double start = thread_cpu_seconds();
            work(i);
            cpu[i] = thread_cpu_seconds() - start;
        });
    }
    ready.wait();
    const auto start = std::chrono::steady_clock::now();
    go.count_down();
    for (auto& t : pool) t.join();
    PoolTime out;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.cpu = 0;
    for (const double c : cpu) out.cpu += c;
    return out;
}

int run() {
    if (!Sha256::cpu_has_sha_extensions()) die("this CPU has no SHA extensions: nothing to measure");
    self_check();

    const auto buffer_a = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
    const auto buffer_b = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
    fill({buffer_a.get(), kBufferSize}, 3);
    fill({buffer_b.get(), kBufferSize}, 4);
    const std::size_t blocks = kBufferSize / kBlock;

    // One core: the two buffers one after the other, and interleaved.
    Sha256::State seq_a{}, seq_b{}, pair_a{}, pair_b{};
    double best_seq = 1e30, best_pair = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        best_seq = std::min(best_seq, seconds_of([&] {
                                seq_a = Sha256::kInitialHash;
                                seq_b = Sha256::kInitialHash;
                                Sha256::compress_shani(seq_a, buffer_a.get(), blocks);
                                Sha256::compress_shani(seq_b, buffer_b.get(), blocks);
                            }));
        best_pair = std::min(best_pair, seconds_of([&] {
                                 pair_a = Sha256::kInitialHash;
                                 pair_b = Sha256::kInitialHash;
                                 compress_shani_pair(pair_a, buffer_a.get(), pair_b, buffer_b.get(), blocks);
                             }));
        if (pair_a != seq_a || pair_b != seq_b) die("the interleaved states differ from the single-stream ones");
    }
    check_pair({buffer_a.get(), kBufferSize}, {buffer_b.get(), kBufferSize}, "the timed buffers");

    // The pool: the same 512 MiB in 2N slices (N from each buffer), hashed by
    // 2N threads one slice each, or by N threads two slices each, interleaved.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t slices = 2 * std::size_t{cores};
    const std::size_t slice_blocks = blocks / cores;
    const auto slice = [&](std::size_t s) {
        return (s < cores ? buffer_a.get() : buffer_b.get()) + (s % cores) * slice_blocks * kBlock;
    };
    std::vector<Sha256::State> one(slices), two(slices), turns(slices);
    PoolTime best_one, best_two, best_cores;
    for (int run = 0; run < kPoolRuns; ++run) {
        best_one.keep_best(time_threads(static_cast<unsigned>(slices), [&](unsigned i) {
                                one[i] = Sha256::kInitialHash;
                                for (int pass = 0; pass < kPoolPasses; ++pass)
                                    Sha256::compress_shani(one[i], slice(i), slice_blocks);
                            }));
        best_two.keep_best(time_threads(cores, [&](unsigned i) {
                                two[2 * i] = Sha256::kInitialHash;
                                two[2 * i + 1] = Sha256::kInitialHash;
                                for (int pass = 0; pass < kPoolPasses; ++pass)
                                    compress_shani_pair(two[2 * i], slice(2 * i), two[2 * i + 1], slice(2 * i + 1),
                                                        slice_blocks);
                            }));
        if (one != two) die("the pool's interleaved states differ from the single-stream ones");
        // One stream per core, no interleaving: the shape of a pool with one
        // thread per core today, each thread hashing two slices in turn.
        best_cores.keep_best(time_threads(cores, [&](unsigned i) {
                                  turns[2 * i] = Sha256::kInitialHash;
                                  turns[2 * i + 1] = Sha256::kInitialHash;
                                  for (int pass = 0; pass < kPoolPasses; ++pass) {
                                      Sha256::compress_shani(turns[2 * i], slice(2 * i), slice_blocks);
                                      Sha256::compress_shani(turns[2 * i + 1], slice(2 * i + 1), slice_blocks);
                                  }
                              }));
        if (turns != one) die("the pool's states differ between its runs");
    }

    const double bytes_one_core = 2.0 * static_cast<double>(kBufferSize);
    const double bytes_pool = static_cast<double>(slices * slice_blocks * kBlock) * kPoolPasses;
    const auto mb_s = [](double bytes, double secs) { return bytes / secs / 1e6; };
    std::printf("ratio=%.3f\n", best_seq / best_pair);
    std::printf("pool_ratio=%.3f\n", best_one.wall / best_two.wall);
    std::printf("pool_ratio_turns=%.3f\n", best_cores.wall / best_two.wall);
    std::printf("one core, two streams one after the other (compress_shani): %.0f MB/s\n",
                mb_s(bytes_one_core, best_seq));
    std::printf("one core, two streams interleaved: %.0f MB/s\n", mb_s(bytes_one_core, best_pair));
    const auto pool_line = [&](const char* what, unsigned threads, const PoolTime& t) {
        std::printf("%u threads, %s: %.0f MB/s per core (%.0f MB/s in all); %.0f MB per CPU-second\n", threads, what,
                    mb_s(bytes_pool, t.wall) / cores, mb_s(bytes_pool, t.wall), mb_s(bytes_pool, t.cpu));
    };
    pool_line("one stream each", static_cast<unsigned>(slices), best_one);
    pool_line("two streams each interleaved", cores, best_two);
    pool_line("two streams each one after the other", cores, best_cores);
    std::printf("pool CPU time: one stream per thread / two interleaved per thread = %.3f\n",
                best_one.cpu / best_two.cpu);
    std::printf("cores: %u, threads per core: %s; best of %d runs each (pool: %d); buffers 2 x %zu MiB, pool %d"
                " passes of %zu slices of %zu MiB\n",
                cores, threads_per_core().c_str(), kRuns, kPoolRuns, kBufferSize >> 20, kPoolPasses, slices,
                slice_blocks * kBlock >> 20);
    return 0;
}

}  // namespace

int main() { return run(); }

#else  // no SHA extensions path on this target

int main() { die("built for a CPU family without the SHA extensions path: nothing to measure"); }

#endif
