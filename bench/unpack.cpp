// Unpacking a client-sized archive: unpack_zip against unzip and bsdtar on
// the same zip, unpack_7z against bsdtar and 7zz on the same solid 7z. Every
// contender runs as a child process into a fresh folder on the same disk; our
// own unpacks run in a forked child so that their peak RSS is theirs alone.
//
// The first line is the goal's: ratio = unpack_zip time / unzip time.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "install.hpp"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// splitmix64: fast enough to make a GiB of data in a few seconds.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

enum class Kind { Noise, Text, Records };

void fill(std::string& out, std::size_t n, Kind kind, Rng& rng, const std::vector<std::string>& words) {
    out.clear();
    out.reserve(n + 64);
    switch (kind) {
        case Kind::Noise:
            while (out.size() < n) {
                const std::uint64_t v = rng.next();
                out.append(reinterpret_cast<const char*>(&v), 8);
            }
            break;
        case Kind::Text:
            // Words from a skewed vocabulary, short lines: compresses like
            // configuration files and scripts do.
            while (out.size() < n) {
                const double u = rng.unit();
                out += words[static_cast<std::size_t>(u * u * u * static_cast<double>(words.size()))];
                out += (rng.next() % 11 == 0) ? '\n' : ' ';
            }
            break;
        case Kind::Records:
            // Fixed-size binary records: a counter, a few random bytes, padding.
            for (std::uint64_t i = 0; out.size() < n; ++i) {
                char rec[32] = {};
                std::memcpy(rec, &i, 8);
                const std::uint64_t v = rng.next();
                std::memcpy(rec + 8, &v, 5);
                rec[16] = static_cast<char>(i % 7);
                out.append(rec, sizeof rec);
            }
            break;
    }
    out.resize(n);
}

std::uint64_t generate(const fs::path& root) {
    Rng rng{42};
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string w;
        const int len = 2 + static_cast<int>(rng.next() % 9);
        for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng.next() % 26);
        words.push_back(std::move(w));
    }
    struct File {
        fs::path path;
        std::size_t size;
        Kind kind;
    };
    std::vector<File> files{
        {"system/big_noise.bin", 120 * kMiB, Kind::Noise},
        {"data/big_text.txt", 110 * kMiB, Kind::Text},
        {"data/big_records.dat", 110 * kMiB, Kind::Records},
    };
    // The other ~2,997 files share what is left of 1 GiB, log-uniform sizes.
    const std::uint64_t rest = 1024 * kMiB - 340 * kMiB;
    std::vector<double> weights;
    for (int i = 0; i < 2997; ++i) weights.push_back(std::exp(std::log(1024.0) + rng.unit() * std::log(2048.0)));
    double sum = 0;
    for (double w : weights) sum += w;
    std::uint64_t assigned = 0;
    for (int i = 0; i < 2997; ++i) {
        std::size_t size = static_cast<std::size_t>(weights[i] / sum * static_cast<double>(rest));
        if (i == 2996) size = rest - assigned;
        assigned += size;
        static const char* exts[] = {".bin", ".txt", ".dat"};
        const Kind kind = static_cast<Kind>(i % 3);
        files.push_back({fs::path(fmt::format("data/set{:02}/sub{}/file{:04}{}", i % 40, i % 3, i, exts[i % 3])),
                         size, kind});
    }
    std::string buffer;
    std::uint64_t total = 0;
    for (const File& f : files) {
        fs::create_directories((root / f.path).parent_path());
        fill(buffer, f.size, f.kind, rng, words);
        std::ofstream(root / f.path, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        total += f.size;
    }
    return total;
}

struct Measure {
    double seconds = 0;
    long max_rss_kib = 0;
};

// Runs `body` in a child process and waits for it.
Measure in_child(const std::function<int()>& body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) _exit(body());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child failed (status %d)\n", status);
        std::exit(1);
    }
    return {secs, usage.ru_maxrss};
}

Measure run_tool(std::vector<std::string> args, const fs::path& cwd) {
    return in_child([&] {
        if (chdir(cwd.c_str()) != 0) return 126;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Tools talk on stdout; keep the report clean.
        if (!freopen("/dev/null", "w", stdout)) return 126;
        execvp(argv[0], argv.data());
        return 127;
    });
}

Measure run_ours(bool zip, const fs::path& archive, const fs::path& dest) {
    return in_child([&] {
        auto [tx, rx] = ProgressChannel::make();
        ProgressSender sender{std::move(tx), nullptr};
        const CancelFlag flag = new_cancel_flag();
        const Status s = zip ? unpack_zip(archive, dest, flag, sender) : unpack_7z(archive, dest, flag, sender);
        if (!s) {
            std::fprintf(stderr, "unpack failed: %s\n", s.error().long_form().c_str());
            return 1;
        }
        return 0;
    });
}

std::uint64_t tree_bytes(const fs::path& root) {
    std::uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

}  // namespace

int main() {
    // Same disk as the build, so every contender writes to the same device.
    const char* build = std::getenv("VELMORA_BUILD_DIR");
    const fs::path base = fs::path(build ? build : ".") / "bench-unpack-tmp";
    fs::remove_all(base);
    fs::create_directories(base);
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{base};

    const fs::path tree = base / "tree";
    const std::uint64_t bytes = generate(tree);
    const fs::path zip = base / "client.zip";
    const fs::path sevenzip = base / "client.7z";
    run_tool({"zip", "-6", "-r", "-q", zip.string(), "."}, tree);
    // The fastest LZMA2 level: what is measured is decoding, which the level
    // hardly changes, and level 5 takes half an hour over the noise third.
    run_tool({"7zz", "a", "-t7z", "-m0=lzma2", "-mx=1", "-ms=on", "-mmt=3", "-bd", sevenzip.string(), "."}, tree);
    fs::remove_all(tree);
    std::fprintf(stderr, "tree: %.0f MiB in 3,000 files; zip %.0f MiB, 7z %.0f MiB\n",
                 static_cast<double>(bytes) / kMiB, static_cast<double>(fs::file_size(zip)) / kMiB,
                 static_cast<double>(fs::file_size(sevenzip)) / kMiB);

    struct Contender {
        std::string name;
        std::function<Measure(const fs::path&)> run;
        double best = 1e9;
        long rss = 0;
    };
    std::vector<Contender> cs{
        {"unpack_zip", [&](const fs::path& d) { return run_ours(true, zip, d); }},
        {"unzip -q -o", [&](const fs::path& d) { return run_tool({"unzip", "-q", "-o", zip.string()}, d); }},
        {"bsdtar -xf (zip)", [&](const fs::path& d) { return run_tool({"bsdtar", "-xf", zip.string()}, d); }},
        {"unpack_7z", [&](const fs::path& d) { return run_ours(false, sevenzip, d); }},
        {"bsdtar -xf (7z)", [&](const fs::path& d) { return run_tool({"bsdtar", "-xf", sevenzip.string()}, d); }},
        {"7zz x", [&](const fs::path& d) { return run_tool({"7zz", "x", "-y", "-bd", sevenzip.string()}, d); }},
    };
    // Two rounds, interleaved, best of each: page-cache and writeback noise
    // hits every contender alike.
    for (int round = 0; round < 2; ++round) {
        for (Contender& c : cs) {
            const fs::path dest = base / "out";
            fs::remove_all(dest);
            fs::create_directories(dest);
            sync();
            const Measure m = c.run(dest);
            if (tree_bytes(dest) != bytes) {
                std::fprintf(stderr, "%s wrote %llu bytes, expected %llu\n", c.name.c_str(),
                             static_cast<unsigned long long>(tree_bytes(dest)), static_cast<unsigned long long>(bytes));
                return 1;
            }
            c.best = std::min(c.best, m.seconds);
            c.rss = std::max(c.rss, m.max_rss_kib);
            std::fprintf(stderr, "round %d %-18s %6.2f s  peak RSS %6.1f MiB\n", round + 1, c.name.c_str(), m.seconds,
                         static_cast<double>(m.max_rss_kib) / 1024.0);
            fs::remove_all(dest);
        }
    }
    auto t = [&](int i) { return cs[static_cast<std::size_t>(i)].best; };
    std::printf("ratio=%.3f (unpack_zip %.2f s / unzip -q -o %.2f s; goal <= 0.5)\n", t(0) / t(1), t(0), t(1));
    std::printf("ratio_zip_bsdtar=%.3f (unpack_zip / bsdtar -xf %.2f s; goal <= 1.0)\n", t(0) / t(2), t(2));
    std::printf("ratio_7z_bsdtar=%.3f (unpack_7z %.2f s / bsdtar -xf %.2f s; goal <= 1.1)\n", t(3) / t(4), t(3), t(4));
    std::printf("ratio_7z_7zz=%.3f (unpack_7z / 7zz x %.2f s)\n", t(3) / t(5), t(5));
    std::printf("peak_rss_unpack_zip_mib=%.1f peak_rss_unpack_7z_mib=%.1f (goal < 64)\n",
                static_cast<double>(cs[0].rss) / 1024.0, static_cast<double>(cs[3].rss) / 1024.0);
    return 0;
}
