// What the two HTTP clients (libcurl on Linux, WinHTTP on Windows) say alike,
// so that the player reads the same texts on either system.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace launcher {

// The cause under "bad status from {url}" for a status of 400 to 599, such as
// "HTTP status client error (404 Not Found)".
[[nodiscard]] Error http_status_error(long status);

// `url` with each blank as %20. A blank cannot stand in a URL, and file names
// with blanks are common in game clients, so it is sent the way URL parsers
// send it; nothing else is changed.
[[nodiscard]] std::string with_blanks_escaped(std::string_view url);

// A header's value without the blanks around it and the line's end.
[[nodiscard]] std::string_view trim_header_value(std::string_view value);

}  // namespace launcher
