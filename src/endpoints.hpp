// Where the jobs fetch from: the built-in settings in the program, a local
// server in the tests.
#pragma once

#include <string>

namespace launcher {

struct Endpoints {
    std::string manifest_url;
    std::string archive_url;

    // Defined in a file of its own (endpoints.cpp), linked into the program
    // rather than into the window's library, so that the end-to-end tests
    // build the same program against a host of their own.
    [[nodiscard]] static Endpoints built_in();
};

}  // namespace launcher
