// PNG files made in memory for image tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher::testing {

// A PNG of `width` × `height` pixels with `channels` 8-bit channels each
// (3: RGB, 4: RGBA), rows from the top.
[[nodiscard]] std::vector<unsigned char> make_png(int width, int height, int channels,
                                                  const std::vector<std::uint8_t>& pixels);

}  // namespace launcher::testing
