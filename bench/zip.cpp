// Raw Deflate throughput of the zip reader's entry readers on ~200 MB entries
// written by Info-ZIP `zip -6`, against `unzip -p` on the same archives.
//
// The first line is the goal: ratio = time of our default reader / time of
// `unzip -p`, over both archives (below 1: we unpack faster than unzip).
// Further lines give each archive's figures for both decoders.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zip.hpp"

namespace fs = std::filesystem;
using launcher::DeflateEngine;
using launcher::ZipArchive;

namespace {

// 200 MiB, that is 200 × 1,048,576 = 209,715,200 bytes of plain data per archive, which also makes
// the read loop cover about 200 buffer fills.
constexpr std::size_t kSize = 200u << 20;
// Every timing below is the smallest of this many runs, so a single stall from the disk or the
// scheduler does not count.
constexpr int kRounds = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seeded with 1, so every run writes the same text and the archives stay comparable from one run
// to the next.
void write_text_like(const fs::path& p) {
    static const char* const kWords[] = {"velmora ", "launcher ", "client ", "system/", "l2.exe ", "texture ",
                                         "Interface ", "0x7F3A ", "\n", "sound ", "=", "1.0 ", "2048 ", "data "};
    std::mt19937 rng(1);
    std::ofstream out(p, std::ios::binary);
    std::string block;
    std::size_t written = 0;
    while (written < kSize) {
        block.clear();
        while (block.size() < (1 << 20)) block += kWords[rng() % std::size(kWords)];
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        written += block.size();
    }
}

// Random bytes over 240 of the 256 values: Deflate gains about 1 %, just
// enough that zip keeps it Deflate instead of storing the file, and the
// decoder works through literals with no matches, the slow path for it.
void write_random(const fs::path& p) {
    // Seeded with 2, so this file is also the same in every run.
    std::mt19937_64 rng(2);
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    // Each block is exactly 1 MiB here, so the file is exactly kSize: 200 blocks.
    for (std::size_t written = 0; written < kSize; written += block.size()) {
        // Values 0 to 239 only; the 16 byte values never used are what leave Deflate its small
        // gain.
        for (char& c : block) c = static_cast<char>(rng() % 240);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// Best of a few rounds of reading the archive's one entry to its end.
double time_reader(const fs::path& archive_path, DeflateEngine engine, std::uint64_t& bytes) {
    // Starts far above any real time, so the first round always sets `best`.
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        // The time includes opening the archive and reading its directory, not only inflating the
        // entry.
        auto archive = ZipArchive::open(archive_path, engine);
        if (!archive) {
            std::fprintf(stderr, "%s\n", archive.error().long_form().c_str());
            std::exit(1);
        }
        // Method 8 is Deflate in the zip format; a stored entry would time a plain copy instead.
        if (archive->entries().at(0).method != 8) {
            std::fprintf(stderr, "zip stored the entry instead of deflating it\n");
            std::exit(1);
        }
        auto reader = archive->entry_reader(archive->entries().at(0));
        if (!reader) {
            std::fprintf(stderr, "%s\n", reader.error().long_form().c_str());
            std::exit(1);
        }
        std::vector<std::byte> buffer(1 << 20);
        // Reset every round, so `bytes` ends up holding one full read of the entry, not a sum over
        // rounds.
        bytes = 0;
        for (;;) {
            auto n = reader->read(buffer);
            if (!n) {
                std::fprintf(stderr, "%s\n", n.error().long_form().c_str());
                std::exit(1);
            }
            // A read of zero bytes marks the end of the entry.
            if (*n == 0) break;
            bytes += *n;
        }
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// Runs `cmd` through the shell, so each time includes starting the shell; any non-zero status ends
// the benchmark.
double time_command(const std::string& cmd) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", cmd.c_str());
            std::exit(1);
        }
        best = std::min(best, seconds_since(start));
    }
    return best;
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-bench-zip-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so `tmpl` then names the directory
    // it made.
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    const fs::path dir = tmpl;

    struct Sample {
        const char* label;
        void (*make)(const fs::path&);
        double unzip = 0, isal = 0, zlib = 0;
        std::uint64_t bytes = 0, packed = 0;
    };
    Sample samples[] = {{"text-like", write_text_like}, {"incompressible", write_random}};

    for (Sample& s : samples) {
        const fs::path data = dir / "data.bin";
        const fs::path archive = dir / (std::string(s.label) + ".zip");
        s.make(data);
        // The cd makes the entry's name `data.bin` rather than a full path; -X leaves out extra
        // file attributes, and -6 is the level being measured.
        const std::string zip_cmd = "cd '" + dir.string() + "' && zip -q -6 -X '" + archive.string() + "' data.bin";
        if (std::system(zip_cmd.c_str()) != 0) return 1;
        // Taken before the file goes, to check that both readers give back every byte.
        const std::uint64_t plain = fs::file_size(data);
        fs::remove(data);
        s.packed = fs::file_size(archive);
        // The output goes to /dev/null, so writing it out costs unzip as little as it costs our
        // readers.
        s.unzip = time_command("unzip -p '" + archive.string() + "' > /dev/null");
        std::uint64_t zlib_bytes = 0;
        s.isal = time_reader(archive, DeflateEngine::isal, s.bytes);
        s.zlib = time_reader(archive, DeflateEngine::zlib, zlib_bytes);
        if (zlib_bytes != s.bytes || s.bytes != plain) {
            std::fprintf(stderr, "decoders disagree: %llu vs %llu bytes\n", static_cast<unsigned long long>(s.bytes),
                         static_cast<unsigned long long>(zlib_bytes));
            return 1;
        }
    }
    // Reached only when every step succeeded; an early return leaves the directory behind.
    fs::remove_all(dir);

    // Sums of times, so the ratio compares total time over both archives and the slower archive
    // weighs more.
    double ours = 0, anchor = 0;
    for (const Sample& s : samples) {
        ours += s.isal;
        anchor += s.unzip;
    }
    std::printf("ratio=%.3f (default reader, ISA-L, vs unzip -p; both archives)\n", ours / anchor);
    for (const Sample& s : samples) {
        // Decimal megabytes: 209,715,200 bytes print as 210 MB.
        const double mb = static_cast<double>(s.bytes) / 1e6;
        std::printf("%s: %.0f MB in %.0f MB of zip -6 | isal %.0f MB/s | zlib %.0f MB/s | unzip -p %.0f MB/s | "
                    "isal/zlib speed-up %.2fx\n",
                    s.label, mb, static_cast<double>(s.packed) / 1e6, mb / s.isal, mb / s.zlib, mb / s.unzip,
                    s.zlib / s.isal);
    }
    // Same denominator as the first line: unzip's total over both archives.
    std::printf("ratio_zlib=%.3f (zlib reader vs unzip -p)\n", (samples[0].zlib + samples[1].zlib) / anchor);
    return 0;
}
