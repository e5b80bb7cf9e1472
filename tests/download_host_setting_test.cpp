// The configure-time check of the download host compiled in
// (cmake/download_host.cmake), run by CMake itself on each URL.
#include <gtest/gtest.h>

#include <string>

#include "support/subprocess.hpp"

namespace launcher {
namespace {

// The script lives in the source tree named by VELMORA_SOURCE_DIR, which the build must define as
// a string.
const std::string kScript = std::string(VELMORA_SOURCE_DIR) + "/cmake/download_host.cmake";

enum class Outcome { Accepted, Warned, Refused };

// One pair of compiled-in URLs, whether plain http is allowed, and the expected result. The names
// field is empty for accepted cases and otherwise names the setting the message must blame.
struct Case {
    const char* manifest_url;
    const char* archive_url;
    bool allow;  // VELMORA_ALLOW_PLAIN_HTTP
    Outcome outcome;
    const char* names;  // the setting the message names
};

// `text` quoted for sh.
std::string quoted(const std::string& text) {
    std::string out = "'";
    // Every single quote becomes '\'' (close the quote, an escaped quote, reopen it), so it's
    // becomes 'it'\''s' and reaches the script unchanged.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(DownloadHostSettingTest, PlainHttpIsRefusedButOnLoopbackOrWhenAllowed) {
    const char* https_zip = "https://velmora.example/client/client.zip";
    const char* https_manifest = "https://velmora.example/client/manifest.json";
    const Case cases[] = {
        {https_manifest, https_zip, false, Outcome::Accepted, ""},
        {"HTTPS://velmora.example/m.json", https_zip, false, Outcome::Accepted, ""},
        // What the demo and the end-to-end tests serve from.
        {"http://127.0.0.1:41234/client/manifest.json", "http://127.0.0.1:41234/client/client.zip", false,
         Outcome::Accepted, ""},
        {"http://[::1]:8080/client/manifest.json", "http://localhost/client/client.zip", false, Outcome::Accepted, ""},
        {"HTTP://LocalHost:80/m.json", https_zip, false, Outcome::Accepted, ""},

        {"http://velmora.example/client/manifest.json", https_zip, false, Outcome::Refused, "MANIFEST_URL"},
        {https_manifest, "http://velmora.example/client/client.zip", false, Outcome::Refused, "CLIENT_ARCHIVE_URL"},
        {"HTTP://velmora.example/m.json", https_zip, false, Outcome::Refused, "MANIFEST_URL"},
        {" http://velmora.example/m.json", https_zip, false, Outcome::Refused, "MANIFEST_URL"},
        // Names that only look like loopback.
        {"http://127.0.0.1@velmora.example/m.json", https_zip, false, Outcome::Refused, "MANIFEST_URL"},
        {"http://localhost.velmora.example/m.json", https_zip, false, Outcome::Refused, "MANIFEST_URL"},
        {"http://127.0.0.1.nip.io/m.json", https_zip, false, Outcome::Refused, "MANIFEST_URL"},
        {"http://[::1].velmora.example/m.json", https_zip, false, Outcome::Refused, "MANIFEST_URL"},
        {"http://127.0.0.2/m.json", https_zip, false, Outcome::Refused, "MANIFEST_URL"},
        {"http:///m.json", https_zip, false, Outcome::Refused, "MANIFEST_URL"},

        {"http://velmora.example/m.json", https_zip, true, Outcome::Warned, "MANIFEST_URL"},
        {https_manifest, "http://velmora.example/c.zip", true, Outcome::Warned, "CLIENT_ARCHIVE_URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.manifest_url << " and " << c.archive_url << (c.allow ? ", allowed" : ""));
        // Script mode (-P) runs the check without a project, and 2>&1 captures CMake's messages in
        // the output.
        const std::string command = "cmake -DMANIFEST_URL=" + quoted(c.manifest_url) +
                                    " -DCLIENT_ARCHIVE_URL=" + quoted(c.archive_url) +
                                    " -DVELMORA_ALLOW_PLAIN_HTTP=" + (c.allow ? "ON" : "OFF") + " -P " +
                                    quoted(kScript) + " 2>&1";
        const testing::RunResult got = testing::run({"/bin/sh", "-c", command});
        switch (c.outcome) {
            case Outcome::Accepted:
                EXPECT_EQ(got.exit_code, 0) << got.output;
                // An accepted pair must also be silent; any message at all fails the case.
                EXPECT_EQ(got.output, "");
                break;
            case Outcome::Warned:
                EXPECT_EQ(got.exit_code, 0) << got.output;
                EXPECT_NE(got.output.find("CMake Warning"), std::string::npos) << got.output;
                break;
            case Outcome::Refused:
                EXPECT_NE(got.exit_code, 0) << got.output;
                EXPECT_NE(got.output.find("CMake Error"), std::string::npos) << got.output;
                // A refusal must point the builder to the setting that would allow plain http.
                EXPECT_NE(got.output.find("VELMORA_ALLOW_PLAIN_HTTP"), std::string::npos) << got.output;
                break;
        }
        if (c.outcome != Outcome::Accepted) {
            // Whether warned or refused, the message names the offending setting, e.g.
            // "CLIENT_ARCHIVE_URL is plain http".
            EXPECT_NE(got.output.find(std::string(c.names) + " is plain http"), std::string::npos) << got.output;
        }
    }
}

}  // namespace
}  // namespace launcher
