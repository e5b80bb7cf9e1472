/*
 * Table-driven check of safe_join, which maps an entry name onto a base folder or refuses it.
 * Accepted entries split on slash or backslash, drop empty and "." parts, and must keep at least
 * one part. Refused entries include any ".." part, rooted or UNC forms, names with a colon such as
 * drive letters or streams, and embedded NULs. Two further tests check that a result lies strictly
 * below the base and that a relative base is kept as given.
 */
#include "safe_join.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

struct JoinCase {
    std::string_view entry;
    // Components are given as UTF-8 and appended under the base in order.
    std::optional<std::vector<const char*>> components;  // nullopt: refused
};

// gtest calls this to show a failing parameter; NULs are printed as \0 because the entries may
// contain them and would otherwise print cut short or unreadable.
void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << '"';
    for (char ch : c.entry) {
        if (ch == '\0')
            *os << "\\0";
        else
            *os << ch;
    }
    *os << '"';
}

const fs::path kBase = "/base/dir";

// Builds the expected result by appending each component to kBase; a refused case expects nullopt.
std::optional<fs::path> expected_path(const JoinCase& c) {
    if (!c.components) return std::nullopt;
    fs::path p = kBase;
    // Entries are UTF-8 on every OS; a plain char* would be read in the
    // system's narrow encoding on Windows.
    for (const char* part : *c.components) p /= std::u8string_view(reinterpret_cast<const char8_t*>(part));
    return p;
}

class SafeJoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(SafeJoinTest, MapsOrRefuses) {
    const JoinCase& c = GetParam();
    EXPECT_EQ(safe_join(kBase, c.entry), expected_path(c));
}

using V = std::vector<const char*>;
// "...", " spaced .txt" and non-ASCII bytes are accepted as ordinary names, since only exact "."
// and ".." parts are special. The NUL cases use sv literals so the bytes after the NUL stay in the
// entry.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeJoinTest,
    ::testing::Values(JoinCase{"system/l2.exe", V{"system", "l2.exe"}},
                      JoinCase{"system\\l2.exe", V{"system", "l2.exe"}},
                      JoinCase{"./data/a.bin", V{"data", "a.bin"}},
                      JoinCase{"data/", V{"data"}},
                      JoinCase{"a//b", V{"a", "b"}},
                      JoinCase{"a\\\\b/./c", V{"a", "b", "c"}},
                      JoinCase{"...", V{"..."}},
                      JoinCase{" spaced .txt", V{" spaced .txt"}},
                      JoinCase{"d\xc3\xa9j\xc3\xa0/vu", V{"d\xc3\xa9j\xc3\xa0", "vu"}},
                      JoinCase{"", std::nullopt},
                      JoinCase{".", std::nullopt},
                      JoinCase{"./", std::nullopt},
                      JoinCase{".//./", std::nullopt},
                      JoinCase{"../x", std::nullopt},
                      JoinCase{"a/../b", std::nullopt},
                      JoinCase{"a/b/..", std::nullopt},
                      JoinCase{"..\\x", std::nullopt},
                      JoinCase{"/x", std::nullopt},
                      JoinCase{"\\x", std::nullopt},
                      JoinCase{"//server/share/x", std::nullopt},
                      JoinCase{"\\\\server\\share\\x", std::nullopt},
                      JoinCase{"\\\\?\\C:\\x", std::nullopt},
                      JoinCase{"C:/x", std::nullopt},
                      JoinCase{"C:x", std::nullopt},
                      JoinCase{"c:\\x", std::nullopt},
                      JoinCase{"a/C:/b", std::nullopt},
                      JoinCase{"file:stream", std::nullopt},
                      // The OS ends a name at a NUL: "..\0x" would be opened as "..".
                      JoinCase{"..\0x/evil"sv, std::nullopt},
                      JoinCase{"a/b\0"sv, std::nullopt},
                      JoinCase{"\0"sv, std::nullopt}));

// For each accepted entry, the path relative to the base must be non-empty and must not start with
// "..", so the result is a proper descendant of the base.
TEST(SafeJoinResultTest, NeverEqualsNorLeavesTheBase) {
    for (const char* entry : {"a", "a/b", "./a", "x/./y//z", "...", ". ."}) {
        const auto joined = safe_join(kBase, entry);
        ASSERT_TRUE(joined) << entry;
        EXPECT_NE(*joined, kBase);
        const fs::path rel = joined->lexically_relative(kBase);
        EXPECT_FALSE(rel.empty()) << entry;
        EXPECT_NE(*rel.begin(), "..") << entry;
    }
}

TEST(SafeJoinResultTest, RelativeBaseIsKeptAsGiven) {
    // A relative base is not made absolute; the parts are simply appended to it.
    EXPECT_EQ(safe_join("client", "system/l2.exe"), fs::path("client") / "system" / "l2.exe");
}

}  // namespace
}  // namespace launcher
