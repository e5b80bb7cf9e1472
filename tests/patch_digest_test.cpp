#include "patch_digest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "support/manifest_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_data.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::digest;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t MiB = 1 << 20;

// Hands out `data` in pieces of at most `piece` bytes, as a network body does.
PumpSource pieces_of(const std::string& data, std::size_t piece, std::size_t& at) {
    return [&data, piece, &at](std::span<std::byte> b) -> Result<std::size_t> {
        const std::size_t n = std::min({b.size(), piece, data.size() - at});
        std::memcpy(b.data(), data.data() + at, n);
        at += n;
        return n;
    };
}

// ctest-label threaded: ArrivingDigestTest
TEST(ArrivingDigestTest, DigestOfThePrefixAndEveryChunkInOrder) {
    // One digest object serves file after file, as in a download phase: each
    // begins afresh whatever the one before left (a hashed prefix, a buffer
    // lent for the read that found the end).
    struct Case {
        const char* name;
        std::size_t prefix;  // bytes already in the part
        std::size_t body;    // bytes that arrive
        std::size_t piece;   // largest piece a read yields
        bool overlap;
    };
    const Case cases[] = {
        {"empty", 0, 0, MiB, false},
        {"one byte", 0, 1, MiB, false},
        {"one chunk exactly, in odd pieces", 0, MiB, 4093, false},
        {"small resumed", 1000, 2000, MiB, false},
        {"a chunk and a byte, on the thread", 0, MiB + 1, MiB, true},
        {"many chunks in small pieces, on the thread", 0, 5 * MiB + 3, 65537, true},
        {"many chunks, in whole reads, on the thread", 0, 4 * MiB, MiB, true},
        {"resumed past a chunk, on the thread", 3 * MiB + 7, 2 * MiB + 5, 300000, true},
        {"resumed with nothing left to come", 2 * MiB, 0, MiB, true},
        {"nothing at all, on the thread", 0, 0, MiB, true},
    };
    TempDir dir;
    ArrivingDigest arriving;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = testing::random_bytes(c.prefix + c.body, c.prefix * 31 + c.body);
        const fs::path part = dir / "f.part";
        write_file(part, whole.substr(0, c.prefix));
        auto writer = BufferedWriter::resume(part, c.prefix);
        ASSERT_TRUE(writer);
        arriving.begin(part, c.prefix, c.overlap);
        const std::string body = whole.substr(c.prefix);
        std::size_t at = 0;
        auto copied = pump(pieces_of(body, c.piece, at), *writer, {.lender = &arriving});
        ASSERT_TRUE(copied) << copied.error().error.long_form();
        EXPECT_EQ(*copied, c.body);
        auto got = arriving.finish();
        ASSERT_TRUE(got) << got.error().long_form();
        EXPECT_EQ(*got, digest(whole));
        EXPECT_TRUE(read_file(part) == whole);
    }
}

TEST(ArrivingDigestTest, APrefixThatCannotBeReadFailsTheDigest) {
    TempDir dir;
    ArrivingDigest arriving;
    write_file(dir / "short.part", "12345");
    struct Case {
        const char* name;
        fs::path part;
        std::uint64_t prefix;
        bool overlap;
        std::string error;
    };
    const Case cases[] = {
        {"shorter than said", dir / "short.part", 6, false,
         "cannot read " + (dir / "short.part").string() + ": failed to fill whole buffer"},
        {"shorter than said, on the thread", dir / "short.part", 6, true,
         "cannot read " + (dir / "short.part").string() + ": failed to fill whole buffer"},
        {"gone, on the thread", dir / "gone.part", 3, true,
         "cannot read " + (dir / "gone.part").string() + ": No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arriving.begin(c.part, c.prefix, c.overlap);
        auto got = arriving.finish();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().long_form(), c.error);
    }
    // The next file is not marked by the failure before it.
    arriving.begin(dir / "short.part", 5, true);
    auto got = arriving.finish();
    ASSERT_TRUE(got) << got.error().long_form();
    EXPECT_EQ(*got, digest("12345"));
}

TEST(ArrivingDigestTest, AnAbandonedFileLeavesNothingBehind) {
    // A failed download lets go of its digest half way: the next file starts
    // from nothing, with every buffer back.
    TempDir dir;
    ArrivingDigest arriving;
    const std::string first = testing::random_bytes(6 * MiB, 1);
    const std::string second = testing::random_bytes(3 * MiB, 2);
    {
        auto writer = BufferedWriter::create(dir / "a.part");
        ASSERT_TRUE(writer);
        arriving.begin(dir / "a.part", 0, true);
        std::size_t at = 0;
        // Cut off half way, as by a dropped connection.
        auto copied = pump(pieces_of(first, MiB, at), *writer, {.limit = 3 * MiB, .lender = &arriving});
        ASSERT_FALSE(copied);
        arriving.abandon();
    }
    auto writer = BufferedWriter::create(dir / "b.part");
    ASSERT_TRUE(writer);
    arriving.begin(dir / "b.part", 0, true);
    std::size_t at = 0;
    auto copied = pump(pieces_of(second, MiB, at), *writer, {.lender = &arriving});
    ASSERT_TRUE(copied);
    auto got = arriving.finish();
    ASSERT_TRUE(got) << got.error().long_form();
    EXPECT_EQ(*got, digest(second));
}

}  // namespace
}  // namespace launcher
