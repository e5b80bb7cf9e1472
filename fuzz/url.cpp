// The URL unit on arbitrary text, as a server's Location header may be: never
// crashes; what it takes apart is fit to send; a relative Location never
// leads to another host.
#include "url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool fit_to_send(const launcher::Url& u) {
    if (u.host.empty() || u.port == 0 || !u.resource.starts_with('/')) return false;
    for (const char c : u.host) {
        const bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == ':';
        if (!name) return false;
    }
    for (const char c : u.resource) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7f || c == '#') return false;
    }
    for (const char c : launcher::request_resource(u.resource))
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

// The input is a base URL, a line feed, and a Location.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace launcher;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cut = text.find('\n');
    const std::string_view base = text.substr(0, cut);
    const std::string_view location = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);

    const auto from = parse_url(base);
    if (from && !fit_to_send(*from)) std::abort();
    const auto next = resolve_location(base, location);
    if (!next) return 0;
    const auto to = parse_url(*next);
    if (to && !fit_to_send(*to)) std::abort();
    // A Location without a scheme or "//" stays on the host it came from.
    const bool relative = !location.starts_with("//") && location.find(':') == std::string_view::npos;
    if (from && to && relative && (to->host != from->host || to->port != from->port || to->https != from->https))
        std::abort();
    return 0;
}
