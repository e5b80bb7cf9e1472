// What the two HTTP clients (libcurl on Linux, WinHTTP on Windows) say alike,
// so that the player reads the same texts on either system.
#pragma once

#include "error.hpp"

namespace launcher {

// The cause under "bad status from {url}" for a status of 400 to 599, such as
// "HTTP status client error (404 Not Found)".
[[nodiscard]] Error http_status_error(long status);

}  // namespace launcher
