// The settings file's read form on arbitrary bytes: never crashes, and
// whatever it accepts survives a write and a second read unchanged.
#include "config.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace launcher;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = config_from_json(text);
    if (!config) return 0;
    auto written = config_to_json(*config);
    // The reader only hands out Unicode text, so every accepted path can be written.
    if (!written) std::abort();
    auto again = config_from_json(*written);
    if (!again || !(*again == *config)) std::abort();
    return 0;
}
