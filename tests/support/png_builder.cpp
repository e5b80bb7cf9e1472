/*
 * Encodes a pixel buffer as PNG bytes in memory with stb_image_write, after checking that the
 * buffer holds exactly width × height × channels bytes.
 */
#include "support/png_builder.hpp"

#include <stb_image_write.h>

#include <stdexcept>

namespace launcher::testing {

std::vector<unsigned char> make_png(int width, int height, int channels, const std::vector<std::uint8_t>& pixels) {
    if (pixels.size() != static_cast<std::size_t>(width) * height * channels)
        throw std::invalid_argument("make_png: pixel count does not match the size");
    std::vector<unsigned char> out;
    // stb calls this with each chunk of encoded output. The context is &out, so the chunks are
    // appended in order.
    const auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<unsigned char*>(data);
        static_cast<std::vector<unsigned char>*>(context)->insert(
            static_cast<std::vector<unsigned char>*>(context)->end(), bytes, bytes + size);
    };
    // The stride is width × channels because rows are packed with no padding. A zero result from
    // stb means the encoding failed.
    if (stbi_write_png_to_func(append, &out, width, height, channels, pixels.data(), width * channels) == 0)
        throw std::runtime_error("make_png: stb_image_write failed");
    return out;
}

}  // namespace launcher::testing
