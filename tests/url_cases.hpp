// The URL unit's cases, shared by its own suite (both systems) and the suite
// that holds each of them against libcurl's URL API (Linux).
#pragma once

#include <cstdint>

namespace launcher {

// What libcurl's URL API makes of a case.
enum class Curl {
    Same,    // the same parts, or the same refusal in the same words
    Differs  // on purpose: libcurl takes a URL we refuse, or resolves it otherwise
};

struct UrlCase {
    const char* url;
    const char* error;  // nullptr: taken apart as below
    bool https = false;
    const char* host = "";
    std::uint16_t port = 0;
    const char* resource = "";
    Curl curl = Curl::Same;
};

inline constexpr const char* kBadPort = "Port number was not a decimal number between 0 and 65535";

inline const UrlCase kUrlCases[] = {
    {"http://127.0.0.1:8080/client/manifest.json", nullptr, false, "127.0.0.1", 8080, "/client/manifest.json"},
    {"https://velmora.example/client/client.zip", nullptr, true, "velmora.example", 443, "/client/client.zip"},
    {"HTTPS://Velmora.Example/x", nullptr, true, "Velmora.Example", 443, "/x"},
    {"http://h", nullptr, false, "h", 80, "/"},
    {"http://h?x#frag", nullptr, false, "h", 80, "/?x"},
    {"http://h/a/b?x=1&y=/z#frag", nullptr, false, "h", 80, "/a/b?x=1&y=/z"},
    {"http://[::1]:8080/a?b#c", nullptr, false, "::1", 8080, "/a?b"},
    {"https://[2001:db8::7]/", nullptr, true, "2001:db8::7", 443, "/"},
    {"http://h:/x", nullptr, false, "h", 80, "/x"},
    {"http://h:080/", nullptr, false, "h", 80, "/"},
    {"http://h.example:65535", nullptr, false, "h.example", 65535, "/"},
    {"http://my_host-1/", nullptr, false, "my_host-1", 80, "/"},
    {"http://h/d\xc3\xbcr", nullptr, false, "h", 80, "/d\xc3\xbcr"},
    {"http://h/%zz", nullptr, false, "h", 80, "/%zz"},

    {"", "Bad scheme"},
    {"not a url", "Bad scheme"},
    {"://h/", "Bad scheme"},
    {"http://exa%20mple/", "Bad hostname"},
    {"http://exa mple/", "Bad hostname"},
    {"http://h\\x/", "Bad hostname"},
    {"http://h\x01/a", "Bad hostname"},
    {"https://:80/", "No host part in the URL"},
    {"http://h:99999/", kBadPort},
    {"http://h:65536/", kBadPort},
    {"http://h:8a/", kBadPort},
    {"http://h:+80/", kBadPort},
    {"http://h:1:2/", kBadPort},
    {"http://h:8 /", kBadPort},
    {"http://[::1]x/", kBadPort},
    {"http://[::1/x", "Bad IPv6 address"},
    {"http://[]/", "Bad IPv6 address"},
    {"http://[g::1]/", "Bad IPv6 address"},
    {"http://h/a b", "Bad path"},
    {"http://h/a\x7f", "Bad path"},
    {"http://h/a\tb", "Bad path"},
    {"http://h/a?q r", "Bad query"},
    {"http://h/a#q\x01", "Bad fragment"},

    // The client refuses other protocols by its list of two; the URL API
    // itself takes them.
    {"ftp://127.0.0.1/x", "Protocol \"ftp\" not supported", false, "", 0, "", Curl::Differs},
    {"file:///etc/passwd", "Protocol \"file\" not supported", false, "", 0, "", Curl::Differs},
    // A download host's URL needs no credentials, and the request would not
    // send them.
    {"http://u@h/x", "A user name or password in a URL is not supported", false, "", 0, "", Curl::Differs},
    {"http://user:pw@h/", "A user name or password in a URL is not supported", false, "", 0, "", Curl::Differs},
    // WinHTTP reads port 0 as the scheme's own.
    {"http://h:0/", "Port number 0 cannot be connected to", false, "", 0, "", Curl::Differs},
    // A zone names a network card of the player's machine.
    {"https://[fe80::1%25eth0]/", "Bad IPv6 address", false, "", 0, "", Curl::Differs},
    // Names beyond ASCII would need IDNA, which WinHTTP does not do for us.
    {"http://b\xc3\xbc" "cher.example/", "Bad hostname", false, "", 0, "", Curl::Differs},
    // libcurl reads these as "http://h/x" and "http://x/".
    {"http:/h/x", "Bad scheme", false, "", 0, "", Curl::Differs},
    {"http:///x", "No host part in the URL", false, "", 0, "", Curl::Differs},
};

struct ResolveCase {
    const char* base;
    const char* location;
    const char* expected;  // nullptr: nothing to resolve against
    Curl curl = Curl::Same;
};

inline constexpr const char* kBase = "http://h:8/a/c/d?q#f";

inline const ResolveCase kResolveCases[] = {
    {kBase, "/x", "http://h:8/x"},
    {kBase, "x", "http://h:8/a/c/x"},
    {kBase, "./x", "http://h:8/a/c/x"},
    {kBase, "../x", "http://h:8/a/x"},
    {kBase, "../../../../x", "http://h:8/x"},
    {kBase, "/a/./b/../c", "http://h:8/a/c"},
    {kBase, ".", "http://h:8/a/c/"},
    {kBase, "..", "http://h:8/a/"},
    {kBase, "x?y/../z", "http://h:8/a/c/x?y/../z"},
    {kBase, "?y", "http://h:8/a/c/d?y"},
    {kBase, "//o/p", "http://o/p"},
    {kBase, "//o:9/p/../q?r", "http://o:9/q?r"},
    {kBase, "HTTPS://O/p", "https://O/p"},
    {kBase, "https://o/p/./q/../r", "https://o/p/r"},
    {kBase, "x@evil.example/y", "http://h:8/a/c/x@evil.example/y"},
    {"https://h/a/b", "ftp://o/p", "ftp://o/p"},
    {"https://h", "x", "https://h/x"},
    {"http://h?q", "/p", "http://h/p"},
    // RFC 3986 keeps the base's path and query; libcurl 7.88 drops both.
    {kBase, "#g", "http://h:8/a/c/d?q#g", Curl::Differs},
    {"not a url", "/x", nullptr},
    {"", "x", nullptr},
};

}  // namespace launcher
