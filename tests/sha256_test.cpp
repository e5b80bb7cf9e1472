/*
 * Checks a SHA-256 implementation at three levels against NIST's published digests and the
 * system's own SHA-256: the block compress functions alone, the streaming hasher built on them,
 * and sha256_file reading from disk. Each compress path runs through one parameterised suite, with
 * digest_with padding the message itself so the hasher's code plays no part. The hasher tests vary
 * how input is cut into update calls and where the buffered count stands at finalize. The file
 * tests write into a per-test temp folder and check error texts and codes as well as digests. Any
 * path that needs the CPU's SHA extensions is skipped on a CPU without them.
 */
#include "sha256.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/sha.h>
#endif

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file_io.hpp"
#include "support/posix_only.hpp"
#include "support/test_data.hpp"
#include "support/temp_dir.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The standard SHA-256 initial hash value; digest_with starts every compress run from it, so a
// compress function alone produces a full digest.
constexpr Sha256::State kInitialHash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// A view of the same characters with no copy, valid only while `s` lives.
const std::byte* bytes_of(std::string_view s) { return reinterpret_cast<const std::byte*>(s.data()); }

// The system's own digest, the reference everything here is checked against:
// OpenSSL's on Linux, the CNG provider's on Windows.
std::string reference_hex(std::string_view data) {
    // 32 bytes is the 256-bit digest.
    unsigned char md[32];
#ifdef _WIN32
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The && chain stops at the first failing call, and the handles stay null until created, so
    // the cleanup below frees only what was opened.
    const bool ok =
        BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                      static_cast<ULONG>(data.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, md, sizeof md, 0));
    // The hash object is destroyed before the provider it was created from is closed.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) {
        ADD_FAILURE() << "the system's SHA-256 failed";
        // An empty string never equals a 64-character digest, so the caller's comparison fails as
        // well.
        return {};
    }
#else
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
#endif
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Two lowercase hex characters per byte, high nibble first: 0xba gives "ba", for 64 characters
    // in all.
    for (unsigned char b : md) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string state_hex(const Sha256::State& state) {
    std::ostringstream out;
    out << std::hex;
    // setw applies to one output only, so it is set again for each word while setfill stays; 0x1f
    // gives "0000001f". Words print in order, high digits first, which is the byte order of a
    // SHA-256 digest.
    for (std::uint32_t word : state) out << std::setw(8) << std::setfill('0') << word;
    return out.str();
}

std::string hash(std::string_view data) {
    Sha256 h;
    h.update(data);
    // finalize is called on an rvalue, so the hasher is used up by it.
    return std::move(h).finalize();
}

using CompressFn = void (*)(Sha256::State&, const std::byte*, std::size_t);

// A whole digest through one compress implementation alone, with the message
// padded here rather than by Sha256::finalize, so a compress fault cannot hide
// behind a matching fault in the hasher.
std::string digest_with(CompressFn compress, std::string_view message) {
    std::string padded(message);
    // Padding is 0x80, zero bytes until the length is 56 mod 64, then the bit count as 8
    // big-endian bytes. For "abc": 3 + 1 = 4, zeros to 56, plus 8 gives one 64-byte block ending
    // in 0x18 (24 bits); a 56-byte message pads to 128 bytes, two blocks.
    padded += '\x80';
    while (padded.size() % 64 != 56) padded += '\0';
    const std::uint64_t bits = std::uint64_t{message.size()} * 8;
    for (int shift = 56; shift >= 0; shift -= 8) padded += static_cast<char>(bits >> shift);
    Sha256::State state = kInitialHash;
    // The whole padded message goes to one call, so multi-block calls are covered as well.
    compress(state, bytes_of(padded), padded.size() / 64);
    return state_hex(state);
}

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

// FIPS 180-4 example messages (NIST's published digests).
const std::vector<Vector>& nist_vectors() {
    // Static so the million-byte message is built once per process.
    static const std::vector<Vector> vectors = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"million a", std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return vectors;
}

// Sizes around the padding switch at 56 buffered bytes, for one and two blocks.
constexpr std::size_t kBoundarySizes[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129};

// ---------------------------------------------------------------------------
// The compress implementations, each on its own.

struct CompressPath {
    const char* name;
    CompressFn fn;
    // True for a path that SetUp skips when the CPU lacks the extensions.
    bool needs_sha_extensions;
};

// Lets GoogleTest print the path's name instead of the raw struct.
void PrintTo(const CompressPath& p, std::ostream* os) { *os << p.name; }

class Sha256CompressTest : public ::testing::TestWithParam<CompressPath> {
protected:
    void SetUp() override {
        // A skip from SetUp stops the test body from running at all.
        if (GetParam().needs_sha_extensions && !Sha256::cpu_has_sha_extensions()) {
            GTEST_SKIP() << "this CPU has no SHA extensions";
        }
    }
    CompressFn compress() const { return GetParam().fn; }
};

TEST_P(Sha256CompressTest, NistVectors) {
    for (const Vector& v : nist_vectors()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(digest_with(compress(), v.message), v.digest);
    }
}

TEST_P(Sha256CompressTest, PaddingBoundarySizesMatchOpenssl) {
    for (std::size_t size : kBoundarySizes) {
        SCOPED_TRACE(size);
        const std::string data = testing::random_bytes(size, size);
        EXPECT_EQ(digest_with(compress(), data), reference_hex(data));
    }
}

// 37 blocks given in one call must leave the same state as 37 calls of one block each; the
// EXPECT_NE shows compress changed the state at all.
TEST_P(Sha256CompressTest, ManyBlocksInOneCallEqualOneBlockPerCall) {
    const std::string data = testing::random_bytes(64 * 37, 7);
    Sha256::State together = kInitialHash;
    compress()(together, bytes_of(data), 37);
    Sha256::State one_by_one = kInitialHash;
    for (std::size_t i = 0; i < 37; ++i) compress()(one_by_one, bytes_of(data) + 64 * i, 1);
    EXPECT_EQ(together, one_by_one);
    EXPECT_NE(together, kInitialHash);
}

TEST_P(Sha256CompressTest, ZeroBlocksLeaveTheStateAlone) {
    Sha256::State state = {1, 2, 3, 4, 5, 6, 7, 8};
    // With zero blocks the data pointer may be null and must not be read.
    compress()(state, nullptr, 0);
    EXPECT_EQ(state, (Sha256::State{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_P(Sha256CompressTest, UnalignedInput) {
    // Blocks come straight from read buffers at any offset.
    const std::string data = testing::random_bytes(64 * 5 + 3, 11);
    // Offsets 1 to 3 put the 320 bytes off any 4-byte boundary; the result must match a separate
    // copy of the same bytes.
    for (std::size_t offset = 1; offset < 4; ++offset) {
        SCOPED_TRACE(offset);
        Sha256::State aligned = kInitialHash;
        const std::string copy = data.substr(offset, 64 * 5);
        compress()(aligned, bytes_of(copy), 5);
        Sha256::State shifted = kInitialHash;
        compress()(shifted, bytes_of(data) + offset, 5);
        EXPECT_EQ(aligned, shifted);
    }
}

// Portable always, the extension path only when built in, and the dispatching compress last.
std::vector<CompressPath> compress_paths() {
    std::vector<CompressPath> paths = {{"portable", &Sha256::compress_portable, false}};
#if LAUNCHER_SHA256_HAS_SHANI
    paths.push_back({"shani", &Sha256::compress_shani, true});
#endif
    paths.push_back({"dispatch", &Sha256::compress, false});
    return paths;
}

// Names each instance by its path, so a failure reads as e.g. NistVectors/portable.
std::string path_name(const ::testing::TestParamInfo<CompressPath>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Paths, Sha256CompressTest, ::testing::ValuesIn(compress_paths()), path_name);

#if LAUNCHER_SHA256_HAS_SHANI
TEST(Sha256CompressPathsTest, ShaExtensionsAndPortableAgreeOnRandomStates) {
    if (!Sha256::cpu_has_sha_extensions()) GTEST_SKIP() << "this CPU has no SHA extensions";
    // A fixed seed keeps the 50 rounds reproducible; random start states and 1 to 40 blocks cover
    // more than the initial hash does.
    std::mt19937_64 rng(2024);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Sha256::State start;
        for (auto& w : start) w = static_cast<std::uint32_t>(rng());
        const std::size_t blocks = 1 + rng() % 40;
        const std::string data = testing::random_bytes(64 * blocks, rng());
        Sha256::State portable = start;
        Sha256::compress_portable(portable, bytes_of(data), blocks);
        Sha256::State shani = start;
        Sha256::compress_shani(shani, bytes_of(data), blocks);
        EXPECT_EQ(portable, shani);
    }
}

TEST(Sha256CompressPathsTest, DetectionAgreesWithTheKernel) {
    POSIX_ONLY("reads the kernel's /proc/cpuinfo");
    std::ifstream cpuinfo("/proc/cpuinfo");
    if (!cpuinfo) GTEST_SKIP() << "no /proc/cpuinfo";
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // Only the first flags line is checked, after which the test returns.
        if (!line.starts_with("flags")) continue;
        // The words after the colon are the flag names.
        std::istringstream words(line.substr(line.find(':') + 1));
        std::vector<std::string> flags{std::istream_iterator<std::string>(words), {}};
        auto has = [&](const char* f) { return std::find(flags.begin(), flags.end(), f) != flags.end(); };
        // Detection must report true exactly when all three flags are present.
        EXPECT_EQ(Sha256::cpu_has_sha_extensions(), has("sha_ni") && has("sse4_1") && has("ssse3"));
        return;
    }
    FAIL() << "no flags line in /proc/cpuinfo";
}
#endif

// ---------------------------------------------------------------------------
// The hasher: update and finalize over the dispatching compress.

TEST(Sha256Test, NistVectors) {
    for (const Vector& v : nist_vectors()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(hash(v.message), v.digest);
    }
}

TEST(Sha256Test, EveryLengthUpToFourBlocksMatchesOpenssl) {
    // Covers every buffered count at finalize, both sides of the 56-byte switch.
    for (std::size_t size = 0; size <= 256; ++size) {
        SCOPED_TRACE(size);
        const std::string data = testing::random_bytes(size, 1000 + size);
        EXPECT_EQ(hash(data), reference_hex(data));
    }
}

TEST(Sha256Test, PaddingBoundariesAfterAPartialBlockIsBuffered) {
    // The same sizes reached through the buffer: a 13-byte update first.
    for (std::size_t size : kBoundarySizes) {
        SCOPED_TRACE(size);
        // 13 more bytes than the boundary size, hashed as 13 then the rest: size 56 gives 69 bytes
        // with 13 already buffered before the second update.
        const std::string data = testing::random_bytes(size + 13, size);
        Sha256 h;
        h.update(std::string_view(data).substr(0, 13));
        h.update(std::string_view(data).substr(13));
        EXPECT_EQ(std::move(h).finalize(), reference_hex(data));
    }
}

TEST(Sha256Test, RandomSplitsEqualOneShot) {
    // 3 MiB plus 37 bytes, so the length is not a whole number of blocks.
    const std::string data = testing::random_bytes(3 * 1024 * 1024 + 37, 99);
    const std::string one_shot = hash(data);
    // The one-shot digest is first pinned to the reference and to each compress path, so a
    // mismatch in a split trial can only come from the splitting.
    ASSERT_EQ(one_shot, reference_hex(data));
    ASSERT_EQ(one_shot, digest_with(&Sha256::compress_portable, data));
#if LAUNCHER_SHA256_HAS_SHANI
    if (Sha256::cpu_has_sha_extensions()) {
        ASSERT_EQ(one_shot, digest_with(&Sha256::compress_shani, data));
    }
#endif

    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        Sha256 h;
        std::size_t pos = 0;
        while (pos < data.size()) {
            // Mostly small pieces that straddle blocks, some empty, some large.
            std::size_t len;
            // One time in eight an empty update, one in eight up to 300,000 bytes, otherwise up to
            // 199.
            switch (rng() % 8) {
                case 0: len = 0; break;
                case 1: len = rng() % 300'000; break;
                default: len = rng() % 200; break;
            }
            // Clipped to what is left, so the last piece ends exactly at the end of the data.
            len = std::min(len, data.size() - pos);
            h.update(std::string_view(data).substr(pos, len));
            pos += len;
        }
        EXPECT_EQ(std::move(h).finalize(), one_shot);
    }
}

TEST(Sha256Test, EmptyUpdatesChangeNothing) {
    Sha256 h;
    h.update(std::string_view());
    // Both update overloads get an empty input; "ab" then "c" must give the digest of "abc".
    h.update(std::span<const std::byte>());
    h.update("ab");
    h.update(std::string_view());
    h.update("c");
    EXPECT_EQ(std::move(h).finalize(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, DigestIsLowerCaseHex) {
    for (std::size_t size : {0, 3, 100, 1000}) {
        const std::string digest = hash(testing::random_bytes(size, size));
        SCOPED_TRACE(digest);
        // 64 characters: 32 bytes at two hex digits each.
        ASSERT_EQ(digest.size(), 64u);
        EXPECT_TRUE(std::all_of(digest.begin(), digest.end(),
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    }
}

// ---------------------------------------------------------------------------
// sha256_file

class Sha256FileTest : public ::testing::Test {
protected:
    // A fresh temp folder per test.
    TempDir dir_;
};

TEST_F(Sha256FileTest, EmptyFileGivesTheEmptyMessageDigest) {
    write_file(dir_ / "empty", "");
    const auto digest = sha256_file(dir_ / "empty");
    // On failure the error's full text is printed with the assertion.
    ASSERT_TRUE(digest) << digest.error().long_form();
    EXPECT_EQ(*digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Sha256FileTest, SizesMatchOpenssl) {
    // Small sizes around the padding switch, and files of several reads whose
    // ends fall mid-block, so blocks straddle reads only at the very end.
    const std::size_t sizes[] = {55,          56,          63,  64, 65, 119, 120, (1u << 20) - 1, (1u << 20) + 1,
                                 (1u << 20) + 13, 3 * (1u << 20) + 1000 + 7};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = testing::random_bytes(size, size);
        const fs::path file = dir_ / ("f" + std::to_string(size));
        write_file(file, data);
        const auto digest = sha256_file(file);
        ASSERT_TRUE(digest) << digest.error().long_form();
        EXPECT_EQ(*digest, reference_hex(data));
    }
}

TEST_F(Sha256FileTest, MissingFileGivesTheOpenError) {
    const auto digest = sha256_file(dir_ / "missing");
    ASSERT_FALSE(digest);
    // The error carries the OS text and number in this exact form.
    EXPECT_EQ(digest.error().long_form(), "No such file or directory (os error 2)");
    EXPECT_EQ(digest.error().chain().size(), 1u);  // no context: the caller names the file
    EXPECT_EQ(digest.error().os_code(), ENOENT);
}

TEST_F(Sha256FileTest, FolderGivesTheReadError) {
    fs::create_directory(dir_ / "folder");
    const auto digest = sha256_file(dir_ / "folder");
    ASSERT_FALSE(digest);
    // Windows refuses to open a folder as a file at all; the refusal names
    // it as a folder there too.
    EXPECT_EQ(digest.error().long_form(), "Is a directory (os error 21)");
    EXPECT_EQ(digest.error().os_code(), EISDIR);
    EXPECT_EQ(digest.error().chain().size(), 1u);
}

TEST_F(Sha256FileTest, FileHeldOpenForWritingCanBeHashed) {
    const fs::path file = dir_ / "busy";
    UniqueFd writer = open_file(file, O_WRONLY | O_CREAT | O_TRUNC);
    // errno is printed when the open fails.
    ASSERT_TRUE(writer) << std::strerror(errno);
    const std::string data = testing::random_bytes(200'000, 3);
    // All 200,000 bytes are written before hashing, while the writer stays open.
    ASSERT_TRUE(write_fully(writer.get(), std::as_bytes(std::span(data))).has_value());

    const auto digest = sha256_file(file);
    // The writer is closed only after the hash, so the read happened while it was still open for
    // writing.
    writer.reset();
    ASSERT_TRUE(digest) << digest.error().long_form();
    EXPECT_EQ(*digest, reference_hex(data));
}

}  // namespace
}  // namespace launcher
