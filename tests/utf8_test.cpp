#include "utf8.hpp"

#include "support/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace launcher {
namespace {

using namespace std::string_view_literals;

TEST(Utf8Test, IsValid) {
    EXPECT_TRUE(utf8::is_valid(""));
    EXPECT_TRUE(utf8::is_valid("plain \xC3\xA9 \xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(utf8::is_valid("\xC0\xAF"));          // overlong
    EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(utf8::is_valid("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(utf8::is_valid("ab\xE2\x82"));        // cut short
    EXPECT_FALSE(utf8::is_valid("\x80"));
}

// The quoted form is covered with json::quoted; here, what the plain form
// leaves alone and what it still escapes.
TEST(Utf8Test, EscapingOnlyWhatDoesNotPrintKeepsQuotesAndBackslashes) {
    const std::pair<std::string_view, const char*> cases[] = {
        {"C:\\Games\\\"velmora\"", "C:\\Games\\\"velmora\""},
        {"a\nb\r\tc\0d"sv, R"(a\nb\r\tc\0d)"},
        {"\x1b[2K\x7f", R"(\u{1b}[2K\u{7f})"},
        {"\xC2\x9B" "31m", R"(\u{9b}31m)"},             // the 8-bit CSI
        {"\xE2\x80\xAE" "exe.txt", R"(\u{202e}exe.txt)"},  // right-to-left override
        {"d\xC3\xA9j\xC3\xA0 vu", "d\xC3\xA9j\xC3\xA0 vu"},
        {"\xFFok", R"(\xFFok)"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(want);
        std::string out = "> ";
        utf8::append_escaped(out, text, utf8::Escape::Unprintable);
        EXPECT_EQ(out, std::string("> ") + want);
    }
}

TEST(Utf8Test, Utf16ShowsEachUnpairedSurrogateAsOneReplacement) {
    const std::pair<std::u16string_view, std::string_view> cases[] = {
        {u"", ""},
        {u"C:\\Games\\d\u00E9j\u00E0", "C:\\Games\\d\xC3\xA9j\xC3\xA0"},
        {u"\u20AC \U0001F600", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // a pair is one character
        {u"a\xD800" u"b", "a\uFFFDb"},                              // lone high surrogate
        {u"a\xDC00" u"b", "a\uFFFDb"},                              // lone low surrogate
        {u"a\xD800", "a\uFFFD"},                                     // high surrogate at the end
        {u"\xDC00\xD800", "\uFFFD\uFFFD"},                           // a pair the wrong way round
        {u"\xD800\xD800\xDC00", "\uFFFD\U00010000"},                 // the second high pairs
        {u"\x007F\x0080\x07FF\x0800\xFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    };
    for (const auto& [units, want] : cases) {
        SCOPED_TRACE(std::string(want));
        EXPECT_EQ(utf8::from_utf16_lossy(units), want);
    }
}

TEST(Utf8Test, PathTextNeverFailsAndKeepsWhatIsText) {
    EXPECT_EQ(path_text(testing::name_not_text() / "l2.exe"),
              testing::kNameNotTextShown + (std::filesystem::path::preferred_separator == '/' ? "/" : "\\") + "l2.exe");
    EXPECT_EQ(path_text(std::filesystem::path(u8"Spiele/d\u00E9j\u00E0")), "Spiele/d\u00E9j\u00E0");
    EXPECT_EQ(path_text({}), "");
}

}  // namespace
}  // namespace launcher
