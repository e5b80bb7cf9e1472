// The download host of the program as the end-to-end tests build it: each
// test serves its client from nginx on a port picked at run time, which no
// URL compiled in could name, so this build alone reads the host from its
// environment. The player's program links src/endpoints.cpp instead and reads
// no such variable.
#include "endpoints.hpp"
#include "error.hpp"

#include <cstdlib>
#include <string>

namespace launcher {

namespace {

std::string required(const char* name) {
    const char* value = std::getenv(name);
    // Never fall back to the built-in host: a test must not reach the network.
    if (value == nullptr || *value == '\0') fatal(std::string(name) + " is not set for the tests' build");
    return value;
}

}  // namespace

Endpoints Endpoints::built_in() {
    return Endpoints{.manifest_url = required("VELMORA_TEST_MANIFEST_URL"),
                     .archive_url = required("VELMORA_TEST_ARCHIVE_URL")};
}

}  // namespace launcher
