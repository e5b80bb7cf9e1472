#include "url.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace launcher {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A control character or a blank cannot stand in a URL as it is.
bool unfit(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
}

bool host_char(char c) { return ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '.' || c == '_'; }

bool ipv6_char(char c) {
    return ascii_digit(c) || c == ':' || c == '.' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The length of the scheme `s` starts with, "http" of "http:...": a letter,
// then letters, digits, "+", "-" and "."; 0 when there is none.
std::size_t scheme_length(std::string_view s) {
    if (s.empty() || !ascii_alpha(s.front())) return 0;
    std::size_t n = 1;
    while (n < s.size() && (ascii_alpha(s[n]) || ascii_digit(s[n]) || s[n] == '+' || s[n] == '-' || s[n] == '.')) ++n;
    return n < s.size() && s[n] == ':' ? n : 0;
}

// A URL cut at its delimiters, none of them checked.
struct Parts {
    std::string_view scheme;     // without ":"
    std::string_view authority;  // after "//", when there is one
    std::string_view path;
    std::string_view query;  // with its "?", when there is one
    std::string_view fragment;  // with its "#", when there is one
    bool has_authority = false;
};

Parts split(std::string_view url) {
    Parts p;
    if (const auto n = scheme_length(url); n > 0) {
        p.scheme = url.substr(0, n);
        url.remove_prefix(n + 1);
    }
    if (url.starts_with("//")) {
        p.has_authority = true;
        url.remove_prefix(2);
        const auto end = std::min(url.find_first_of("/?#"), url.size());
        p.authority = url.substr(0, end);
        url.remove_prefix(end);
    }
    const auto frag = std::min(url.find('#'), url.size());
    p.fragment = url.substr(frag);
    url = url.substr(0, frag);
    const auto query = std::min(url.find('?'), url.size());
    p.query = url.substr(query);
    p.path = url.substr(0, query);
    return p;
}

// RFC 3986's removal of "." and ".." segments from a path.
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    auto drop_last = [&] { out.erase(std::min(out.rfind('/'), out.size())); };
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            drop_last();
        } else if (in == "/..") {
            in = "/";
            drop_last();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            const auto next = std::min(in.find('/', 1), in.size());
            out += in.substr(0, next);
            in.remove_prefix(next);
        }
    }
    return out;
}

Result<std::uint16_t> parse_port(std::string_view digits, bool https) {
    if (digits.empty()) return static_cast<std::uint16_t>(https ? 443 : 80);
    const Error bad("Port number was not a decimal number between 0 and 65535");
    unsigned value = 0;
    for (const char c : digits) {
        if (!ascii_digit(c)) return fail(bad);
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return fail(bad);
    }
    // WinHTTP takes port 0 for "the scheme's own", which is not what the URL says.
    if (value == 0) return fail(Error("Port number 0 cannot be connected to"));
    return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<Url> parse_url(std::string_view url) {
    const Parts p = split(url);
    if (p.scheme.empty() || !p.has_authority || std::ranges::any_of(p.scheme, unfit)) return fail(Error("Bad scheme"));
    Url out;
    const std::string scheme = ascii_lower(p.scheme);
    if (scheme == "https")
        out.https = true;
    else if (scheme != "http")
        return fail(Error(fmt::format("Protocol \"{}\" not supported", p.scheme)));

    std::string_view authority = p.authority;
    if (authority.find('@') != std::string_view::npos)
        return fail(Error("A user name or password in a URL is not supported"));
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        const Error bad_ipv6("Bad IPv6 address");
        if (close == std::string_view::npos) return fail(bad_ipv6);
        const std::string_view host = authority.substr(1, close - 1);
        if (host.find(':') == std::string_view::npos || !std::ranges::all_of(host, ipv6_char)) return fail(bad_ipv6);
        out.host = std::string(host);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail(Error("Port number was not a decimal number between 0 and 65535"));
            port = after.substr(1);
        }
    } else {
        const auto colon = std::min(authority.find(':'), authority.size());
        const std::string_view host = authority.substr(0, colon);
        if (colon < authority.size()) port = authority.substr(colon + 1);
        if (host.empty()) return fail(Error("No host part in the URL"));
        if (!std::ranges::all_of(host, host_char)) return fail(Error("Bad hostname"));
        out.host = std::string(host);
    }
    auto number = parse_port(port, out.https);
    if (!number) return fail(std::move(number.error()));
    out.port = *number;

    if (std::ranges::any_of(p.path, unfit)) return fail(Error("Bad path"));
    if (std::ranges::any_of(p.query, unfit)) return fail(Error("Bad query"));
    if (std::ranges::any_of(p.fragment, unfit)) return fail(Error("Bad fragment"));
    out.resource = p.path.empty() ? "/" : std::string(p.path);
    out.resource += p.query;
    return out;
}

std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
    const Parts ref = split(location);
    if (!ref.scheme.empty()) {
        if (!ref.has_authority) return ascii_lower(ref.scheme) + std::string(location.substr(ref.scheme.size()));
        return ascii_lower(ref.scheme) + "://" + std::string(ref.authority) + remove_dot_segments(ref.path) +
               std::string(ref.query) + std::string(ref.fragment);
    }

    const Parts b = split(base);
    if (b.scheme.empty() || !b.has_authority) return std::nullopt;
    std::string out = ascii_lower(b.scheme) + "://";
    if (ref.has_authority) {
        out += ref.authority;
        out += remove_dot_segments(ref.path);
        out += ref.query;
        out += ref.fragment;
        return out;
    }
    out += b.authority;
    if (ref.path.empty()) {
        out += b.path;
        out += ref.query.empty() ? b.query : ref.query;
        out += ref.fragment;
        return out;
    }
    if (ref.path.starts_with('/')) {
        out += remove_dot_segments(ref.path);
    } else {
        // Beside the base's last segment; "/" when the base has no path.
        const std::string_view dir = b.path.empty() ? std::string_view("/") : b.path.substr(0, b.path.rfind('/') + 1);
        out += remove_dot_segments(std::string(dir) + std::string(ref.path));
    }
    out += ref.query;
    out += ref.fragment;
    return out;
}

std::string request_resource(std::string_view resource) {
    std::string out;
    out.reserve(resource.size());
    for (const char ch : resource) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80)
            out += fmt::format("%{:02X}", c);
        else
            out += ch;
    }
    return out;
}

}  // namespace launcher
