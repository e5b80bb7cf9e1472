// The download host compiled into the program.
#include "endpoints.hpp"

#include "build_config.hpp"

namespace launcher {

Endpoints Endpoints::built_in() {
    return Endpoints{.manifest_url = build_config::MANIFEST_URL, .archive_url = build_config::CLIENT_ARCHIVE_URL};
}

}  // namespace launcher
