/*
 * Builds the error and header texts that both HTTP clients share, so that each client reports the
 * same wording. A status becomes an Error with its class and reason phrase, a header value is cut
 * down to its content, and a URL has its blanks escaped before it is sent.
 */
#include "http_common.hpp"

#include <fmt/format.h>

#include <string_view>

namespace launcher {

namespace {

// Known statuses from 400 to 511 get their standard reason phrase; any other, such as 499, gets
// "<unknown status code>".
std::string_view reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

}  // namespace

Error http_status_error(long status) {
    // Every status below 500 counts as a client error. A 503, for example, gives "HTTP status
    // server error (503 Service Unavailable)".
    const char* kind = status < 500 ? "client error" : "server error";
    return Error(fmt::format("HTTP status {} ({} {})", kind, status, reason_phrase(status)));
}

std::string_view trim_header_value(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::string with_blanks_escaped(std::string_view url) {
    std::string out;
    // Reserving the input's size is only a lower bound, because each blank grows by two
    // characters.
    out.reserve(url.size());
    for (const char c : url) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

}  // namespace launcher
