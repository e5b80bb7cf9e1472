// The download host compiled into the program. It sits in a file of its own,
// linked into the program rather than into the window's library, so that the
// end-to-end tests can build the same program against a host of their own.
#include "app.hpp"

#include "build_config.hpp"

namespace launcher {

Endpoints Endpoints::built_in() {
    return Endpoints{.manifest_url = build_config::MANIFEST_URL, .archive_url = build_config::CLIENT_ARCHIVE_URL};
}

}  // namespace launcher
