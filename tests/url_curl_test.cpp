// Each of the URL unit's cases held against libcurl's own URL API: what the
// Linux client takes apart and refuses is what the Windows client does, in
// the same words, but for the cases marked as differing on purpose.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "url.hpp"
#include "url_cases.hpp"

namespace launcher {
namespace {

// UniqueUrl's deleter: curl_url_cleanup runs on every way out of a case, including the early
// return of a failed ASSERT.
struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UniqueUrl = std::unique_ptr<CURLU, UrlFree>;

// Copies one part into a std::string and frees libcurl's copy with curl_free. It gives nullopt
// when the part is absent or the call fails, so a URL without a query adds no "?".
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

TEST(UrlCurlTest, TakesApartAndRefusesAsLibcurl) {
    for (const UrlCase& c : kUrlCases) {
        SCOPED_TRACE(::testing::Message() << "URL \"" << c.url << "\"");
        const UniqueUrl u(curl_url());
        const CURLUcode code = curl_url_set(u.get(), CURLUPART_URL, c.url, 0);
        // A case marked Differs is only checked to be taken by libcurl; a libcurl refusal fails
        // it, since the mark says libcurl takes it.
        if (c.curl == Curl::Differs) {
            EXPECT_EQ(code, CURLUE_OK) << "libcurl refuses it too: " << curl_url_strerror(code);
            continue;
        }
        if (c.error != nullptr) {
            // A refusal compares libcurl's own message with the case's error, so the parser's
            // words must match libcurl's exactly.
            EXPECT_EQ(std::string(curl_url_strerror(code)), c.error);
            continue;
        }
        ASSERT_EQ(code, CURLUE_OK) << curl_url_strerror(code);
        std::string host = part(u.get(), CURLUPART_HOST).value_or("");
        // libcurl keeps the brackets of an IPv6 host, e.g. "[::1]", while the cases hold "::1", so
        // one character comes off each end.
        if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT), std::to_string(c.port));
        std::string resource = part(u.get(), CURLUPART_PATH).value_or("");
        // The case's resource is path plus query, e.g. "/a/b" and "x=1&y=/z" give "/a/b?x=1&y=/z";
        // the fragment never enters it.
        if (const auto query = part(u.get(), CURLUPART_QUERY)) resource += "?" + *query;
        EXPECT_EQ(resource, c.resource);
    }
}

TEST(UrlCurlTest, ResolvesRedirectsAsLibcurl) {
    for (const ResolveCase& c : kResolveCases) {
        if (c.expected == nullptr) continue;
        SCOPED_TRACE(::testing::Message() << "Location \"" << c.location << "\" from " << c.base);
        const UniqueUrl u(curl_url());
        ASSERT_EQ(curl_url_set(u.get(), CURLUPART_URL, c.base, 0), CURLUE_OK);
        // A URL set on a handle that already holds one is resolved against it as its base, as a
        // redirect's Location is.
        ASSERT_EQ(curl_url_set(u.get(), CURLUPART_URL, c.location, 0), CURLUE_OK);
        const auto curl = part(u.get(), CURLUPART_URL);
        ASSERT_TRUE(curl.has_value());
        if (c.curl == Curl::Same)
            EXPECT_EQ(*curl, c.expected);
        else
            EXPECT_NE(*curl, c.expected);
    }
}

}  // namespace
}  // namespace launcher
