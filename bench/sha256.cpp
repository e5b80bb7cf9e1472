// Throughput of sha256_file against the tools a player's machine already has.
//
// Writes a 1 GiB file of pseudo-random bytes to a temp folder, warms the page
// cache, then times (best of 3, interleaved so drift hits both sides alike):
//   sha256_file (dispatching: the SHA extensions where the CPU has them)
//     against `openssl dgst -sha256`,
//   the portable compress over the same 1 MiB reads against `sha256sum`,
//   and hashing the same bytes from memory (the whole file loaded once, fed to
//   the same hasher 1 MiB at a time): the most one stream can do on this CPU.
// Line 1: ratio=<openssl / ours> (above 1: ahead of openssl); line 2:
// limit_ratio=<memory / file> (1: the file costs nothing over its bytes' hash);
// line 3: portable_ratio=<sha256sum / portable>; then the figures. MB is 10^6
// bytes. Every digest is checked against the others.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "sha256.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using launcher::Sha256;

constexpr std::size_t kFileSize = std::size_t{1} << 30;
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr int kRuns = 3;

// Thrown rather than exiting, so the temp folder's destructor still removes the 1 GiB file.
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

void write_random_file(const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> chunk(kChunk / sizeof(std::uint64_t));
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (std::size_t written = 0; written < kFileSize; written += kChunk) {
        for (auto& word : chunk) {  // xorshift64: cheap, and no runs a hasher could exploit
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(kChunk));
    }
    out.close();
    if (!out) die("cannot write " + path.string());
}

// Reads the whole file once so that every timed run starts from the page cache.
void warm(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open " + path.string());
    std::vector<char> buf(kChunk);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

// The portable compress over the same read pattern as sha256_file. The bench
// file is a whole number of 1 MiB chunks, so every read ends on a block edge
// and only the final padding block needs building here.
std::string portable_file_digest(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open " + path.string());
    const auto buffer = std::make_unique<std::byte[]>(kChunk);
    Sha256::State state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint64_t total = 0;
    for (;;) {
        std::size_t filled = 0;
        while (filled < kChunk) {
            const ssize_t got = ::read(fd, buffer.get() + filled, kChunk - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) die("read: " + std::string(std::strerror(errno)));
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        if (filled % 64 != 0) die("bench file is not a whole number of blocks");
        Sha256::compress_portable(state, buffer.get(), filled / 64);
        total += filled;
        if (filled < kChunk) break;
    }
    ::close(fd);
    std::byte last[64] = {};
    last[0] = std::byte{0x80};
    const std::uint64_t bits = total * 8;
    for (int i = 0; i < 8; ++i) last[56 + i] = static_cast<std::byte>(bits >> (56 - 8 * i));
    Sha256::compress_portable(state, last, 1);
    char hex[65];
    for (std::size_t i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", state[i]);
    return std::string(hex, 64);
}

// Runs a tool with its stdout in `out_path`; returns nothing, dies on failure.
void run_tool(std::vector<std::string> argv, const fs::path& out_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) die("cannot start " + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed");
}

// The 64-hex-digit digest a tool wrote, wherever it sits on its line.
std::string digest_in(const fs::path& out_path) {
    std::ifstream in(out_path);
    std::string word;
    while (in >> word) {
        if (word.size() == 64 && word.find_first_not_of("0123456789abcdef") == std::string::npos) return word;
    }
    die("no digest in the output of a tool");
}

double seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double mb_per_s(double secs) { return static_cast<double>(kFileSize) / secs / 1e6; }

void check_same(const std::string& a, const std::string& b, const char* what) {
    if (a != b) die(std::string("digest mismatch: ") + what + ": " + a + " vs " + b);
}

int run() {
    bench::ScratchDir dir;
    const fs::path file = dir.path() / "data.bin";
    const fs::path tool_out = dir.path() / "tool.out";
    write_random_file(file);
    warm(file);

    std::string ours, openssl, portable, coreutils;
    double best_ours = 1e30, best_openssl = 1e30, best_portable = 1e30, best_coreutils = 1e30;
    for (int attempt = 0; attempt < kRuns; ++attempt) {
        best_ours = std::min(best_ours, seconds([&] {
                                 auto digest = launcher::sha256_file(file);
                                 if (!digest) die(digest.error().long_form());
                                 ours = *digest;
                             }));
        best_openssl = std::min(best_openssl, seconds([&] {
                                    run_tool({"openssl", "dgst", "-sha256", file.string()}, tool_out);
                                }));
        openssl = digest_in(tool_out);
    }
    for (int attempt = 0; attempt < kRuns; ++attempt) {
        best_portable = std::min(best_portable, seconds([&] { portable = portable_file_digest(file); }));
        best_coreutils =
            std::min(best_coreutils, seconds([&] { run_tool({"sha256sum", file.string()}, tool_out); }));
        coreutils = digest_in(tool_out);
    }
    // The same bytes from memory: the limit of one stream of our hasher.
    std::string in_memory;
    double best_memory = 1e30;
    {
        std::vector<std::byte> bytes(kFileSize);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) die("open " + file.string());
        for (std::size_t at = 0; at < kFileSize;) {
            const ssize_t got = ::read(fd, bytes.data() + at, kFileSize - at);
            if (got <= 0) die("cannot load " + file.string());
            at += static_cast<std::size_t>(got);
        }
        ::close(fd);
        for (int attempt = 0; attempt < kRuns; ++attempt) {
            best_memory = std::min(best_memory, seconds([&] {
                                       Sha256 hasher;
                                       for (std::size_t at = 0; at < kFileSize; at += kChunk)
                                           hasher.update(std::span<const std::byte>(bytes.data() + at, kChunk));
                                       in_memory = std::move(hasher).finalize();
                                   }));
            best_ours = std::min(best_ours, seconds([&] {
                                     auto digest = launcher::sha256_file(file);
                                     if (!digest) die(digest.error().long_form());
                                     ours = *digest;
                                 }));
        }
    }
    check_same(ours, in_memory, "sha256_file vs memory");
    check_same(ours, openssl, "sha256_file vs openssl");
    check_same(portable, coreutils, "portable vs sha256sum");
    check_same(ours, portable, "sha256_file vs portable");

    std::printf("ratio=%.3f\n", best_openssl / best_ours);
    std::printf("limit_ratio=%.3f\n", best_memory / best_ours);
    std::printf("portable_ratio=%.3f\n", best_coreutils / best_portable);
    std::printf("sha256_file (%s): %.0f MB/s\n", Sha256::cpu_has_sha_extensions() ? "SHA extensions" : "portable",
                mb_per_s(best_ours));
    std::printf("same bytes from memory: %.0f MB/s\n", mb_per_s(best_memory));
    std::printf("openssl dgst -sha256: %.0f MB/s\n", mb_per_s(best_openssl));
    std::printf("portable compress: %.0f MB/s\n", mb_per_s(best_portable));
    std::printf("sha256sum: %.0f MB/s\n", mb_per_s(best_coreutils));
    std::printf("file: %zu bytes, best of %d runs each, digest %s\n", kFileSize, kRuns, ours.c_str());
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sha256: %s\n", e.what());
        return 1;
    }
}
