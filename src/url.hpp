// URLs taken apart and redirects resolved, for the HTTP client that has no
// URL parser of its own to lean on (WinHTTP's). The text comes from the
// operator's settings, the manifest and the download host's Location
// headers, so every refusal is a value, and the texts are libcurl's, so that
// a player reads the same words on either system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace launcher {

// An http or https URL as far as a request needs it.
struct Url {
    bool https = false;
    std::string host;        // without brackets for IPv6
    std::uint16_t port = 0;  // the scheme's own when the URL names none
    std::string resource;    // path and query, "/" at least; never the fragment
};

// Takes `url` apart. Refuses what libcurl refuses, in its words ("Bad
// hostname", "Port number was not a decimal number between 0 and 65535",
// ...), and some things libcurl would take but that have no place in a
// download host's URL: a user name or password, port 0, an IPv6 zone, a
// host that is not plain ASCII.
[[nodiscard]] Result<Url> parse_url(std::string_view url);

// Where a Location header leads from `base`, as RFC 3986 resolves a reference
// (and libcurl follows it): an absolute one as it is, with its scheme in
// lower case; anything else against `base`, with "." and ".." segments
// removed. nullopt when `base` has no scheme to resolve against.
[[nodiscard]] std::optional<std::string> resolve_location(std::string_view base, std::string_view location);

// The resource as it goes on the request line: each byte beyond ASCII
// escaped as the UTF-8 octet it is, the way a URL parser sends it; all else
// as written.
[[nodiscard]] std::string request_resource(std::string_view resource);

}  // namespace launcher
