/*
 * Tests pump, which copies from a PumpSource callback into a BufferedWriter. A read that fails
 * after the cancel flag was set counts as Cancelled, and any other failing read counts as Read. A
 * byte limit ends the copy as TooLong once limit + 1 bytes have been taken, and nothing past the
 * limit reaches the file.
 */
#include "file_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_data.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A source that hands out `data` in pieces of at most `piece` bytes and
// remembers the largest read it was asked for.
struct Source {
    std::string data;
    std::size_t piece = 1 << 20;
    std::size_t at = 0;
    // The biggest buffer pump asked for, checked against Pump::kChunk and limit + 1.
    std::size_t largest_ask = 0;
    PumpSource read() {
        return [this](std::span<std::byte> b) -> Result<std::size_t> {
            largest_ask = std::max(largest_ask, b.size());
            // Hands back the least of the buffer, the piece size and what is left. With piece 1000
            // and a 1 MiB buffer it gives 1000 bytes, and once the data is used up it gives 0.
            const std::size_t n = std::min({b.size(), piece, data.size() - at});
            std::memcpy(b.data(), data.data() + at, n);
            at += n;
            return n;
        };
    }
};

TEST(PumpTest, AReadThatFailsOnceTheFlagIsSetIsACancel) {
    // The network's reads watch the flag while they wait and fail when it is
    // set: that is the player's cancel, not a broken source.
    TempDir dir;
    for (const bool set : {true, false}) {
        SCOPED_TRACE(set ? "flag set during the read" : "flag clear");
        std::atomic<bool> flag{false};
        int reads = 0;
        const PumpSource source = [&](std::span<std::byte> b) -> Result<std::size_t> {
            if (++reads == 1) {
                std::fill(b.begin(), b.begin() + 10, std::byte{'x'});
                // The 10 bytes handed out before the failure must show up as copied, whichever way
                // the copy ends.
                return 10;
            }
            // The flag is set inside the failing read itself, as a network read woken by a cancel
            // would be.
            if (set) flag = true;
            return fail("operation timed out");
        };
        auto out = BufferedWriter::create(dir / "out");
        ASSERT_TRUE(out);
        auto r = pump(source, *out, {.cancel = &flag});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, set ? PumpFailure::Kind::Cancelled : PumpFailure::Kind::Read);
        EXPECT_EQ(r.error().error.long_form(), set ? "cancelled" : "operation timed out");
        EXPECT_EQ(r.error().copied, 10u);
    }
}

TEST(PumpTest, ALimitCutsTheSourceOffOneBytePastIt) {
    struct Case {
        const char* name;
        std::size_t size;
        std::uint64_t limit;
        std::size_t piece;
        std::optional<std::uint64_t> copied;  // nullopt: too long, with limit + 1 taken
    };
    const Case cases[] = {
        {"exactly the limit", 5000, 5000, 1 << 20, 5000},
        {"under the limit", 3000, 5000, 1 << 20, 3000},
        {"one byte over", 5001, 5000, 1 << 20, std::nullopt},
        {"far over, in small pieces", 3 << 20, 5000, 1000, std::nullopt},
        {"nothing allowed, nothing sent", 0, 0, 1 << 20, 0},
        {"nothing allowed, one byte sent", 1, 0, 1 << 20, std::nullopt},
        {"over a limit past one read", 3 << 20, 2 << 20, 1 << 20, std::nullopt},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source src{testing::random_bytes(c.size, 3), c.piece};
        std::expected<std::uint64_t, PumpFailure> r = 0;
        {
            // Scoped so the writer is destroyed before the file's contents and size are read
            // below.
            auto out = BufferedWriter::create(dir / "out");
            ASSERT_TRUE(out);
            r = pump(src.read(), *out, {.limit = c.limit});
        }
        // Pump never asks for more than one extra byte past the limit. With limit 0 it asks for at
        // most 1 byte, which is enough to tell an empty source from a longer one.
        EXPECT_LE(src.largest_ask, std::min<std::uint64_t>(Pump::kChunk, c.limit + 1));
        if (c.copied) {
            ASSERT_TRUE(r) << r.error().error.long_form();
            EXPECT_EQ(*r, *c.copied);
            EXPECT_TRUE(read_file(dir / "out") == src.data);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, PumpFailure::Kind::TooLong);
            // For a limit of 5000 the failure counts 5001 bytes taken, yet the file stays at 5000
            // bytes or fewer.
            EXPECT_EQ(r.error().copied, c.limit + 1);
            // Nothing past the limit reached the file.
            EXPECT_LE(fs::file_size(dir / "out"), c.limit);
        }
    }
}

}  // namespace
}  // namespace launcher
