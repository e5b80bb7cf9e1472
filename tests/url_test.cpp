/*
 * Runs the shared URL cases through parse_url and resolve_location, checking every field or the
 * error's long form, and checks that request_resource percent-escapes only bytes beyond ASCII.
 */
#include "url.hpp"

#include <gtest/gtest.h>

#include "url_cases.hpp"

namespace launcher {
namespace {

TEST(UrlParseTest, Cases) {
    for (const UrlCase& c : kUrlCases) {
        SCOPED_TRACE(::testing::Message() << "URL \"" << c.url << "\"");
        const auto got = parse_url(c.url);
        if (c.error != nullptr) {
            // The message is built only when the check fails, that is when a value came back, so
            // reading got there is sound.
            ASSERT_FALSE(got.has_value()) << "taken as host " << got->host << ", resource " << got->resource;
            EXPECT_EQ(got.error().long_form(), c.error);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().long_form();
        EXPECT_EQ(got->https, c.https);
        EXPECT_EQ(got->host, c.host);
        EXPECT_EQ(got->port, c.port);
        EXPECT_EQ(got->resource, c.resource);
    }
}

TEST(UrlResolveTest, Cases) {
    for (const ResolveCase& c : kResolveCases) {
        SCOPED_TRACE(::testing::Message() << "Location \"" << c.location << "\" from " << c.base);
        const auto got = resolve_location(c.base, c.location);
        if (c.expected == nullptr) {
            // As above: *got is read only when a value came back where none was expected.
            EXPECT_FALSE(got.has_value()) << *got;
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected);
    }
}

TEST(UrlRequestResourceTest, EscapesOnlyBytesBeyondAscii) {
    struct Case {
        std::string_view resource;
        std::string_view sent;
    };
    // Each byte from 0x80 up becomes "%" and two upper-case hex digits, e.g. "\xff" to "%FF",
    // while "%" sequences are sent as they stand.
    const Case cases[] = {
        {"/client/manifest.json?v=1", "/client/manifest.json?v=1"},
        {"/a%20b/%zz", "/a%20b/%zz"},  // already escaped, or not ours to mend
        {"/d\xc3\xbcr/\xff", "/d%C3%BCr/%FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        EXPECT_EQ(request_resource(c.resource), c.sent);
    }
}

}  // namespace
}  // namespace launcher
