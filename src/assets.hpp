// The three images compiled into the program (icon.png, logo.png,
// launcher-bg.png), the colour images made from them and from the glass
// gradient, and the textures they become.
//
// An embedded image that does not decode is a fault of the build: the
// load_* functions stop the process with "embedded {file} is not a valid
// image: " and the decoder's reason.
#pragma once

#include "error.hpp"
#include "gui.hpp"
#include "theme.hpp"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace launcher {

// What is uploaded as a texture: pixels premultiplied by alpha, row by row
// from the top. Its nominal size for layout, in points, is its pixel size.
struct ColourImage {
    int width = 0;
    int height = 0;
    std::vector<Colour> pixels;

    [[nodiscard]] Colour at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The window icon: 8-bit RGBA, not premultiplied.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

[[nodiscard]] IconImage load_icon();
// The logo has no alpha of its own: alpha comes from the brightest channel,
// so the black around the wordmark vanishes.
[[nodiscard]] ColourImage load_logo();
[[nodiscard]] ColourImage load_backdrop();
// 2 × 256: a faint warm glass, strongest at the top, behind the status card.
[[nodiscard]] ColourImage glass_gradient();

// An uploaded texture, freed when the handle goes.
class TextureHandle {
public:
    TextureHandle() = default;
    TextureHandle(std::shared_ptr<Gui> gui, ImTextureID id, ImVec2 size)
        : gui_(std::move(gui)), id_(id), size_(size) {}
    ~TextureHandle() { reset(); }
    TextureHandle(TextureHandle&& other) noexcept;
    TextureHandle& operator=(TextureHandle&& other) noexcept;
    TextureHandle(const TextureHandle&) = delete;
    TextureHandle& operator=(const TextureHandle&) = delete;

    [[nodiscard]] ImTextureID id() const { return id_; }
    // Nominal size in points.
    [[nodiscard]] ImVec2 size() const { return size_; }
    void reset();

private:
    std::shared_ptr<Gui> gui_;
    ImTextureID id_ = nullptr;
    ImVec2 size_;
};

// An image ready for upload: 8-bit RGBA in the straight alpha Dear ImGui
// blends with, rows from the top.
struct TextureImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

[[nodiscard]] TextureImage texture_image(const ColourImage& image);

// Uploads `image` through `gui` under `name`, linear and clamped, converted to
// the straight alpha Dear ImGui blends with.
[[nodiscard]] TextureHandle load_linear_texture(const std::shared_ptr<Gui>& gui, std::string_view name,
                                                ColourImage image);
[[nodiscard]] TextureHandle load_linear_texture(const std::shared_ptr<Gui>& gui, std::string_view name,
                                                const TextureImage& image);

// ---- the steps behind the loaders, for tests ----------------------------------

struct DecodedImage {
    int width = 0;
    int height = 0;
    int channels = 0;  // as asked for: 3 or 4
    std::vector<std::uint8_t> bytes;
};

// Decodes the embedded file `file_name` (its bytes `data`) to `channels`
// 8-bit channels; the error reads "embedded {file_name} is not a valid
// image: {reason}".
[[nodiscard]] Result<DecodedImage> decode_embedded(std::string_view file_name, std::span<const unsigned char> data,
                                                   int channels);
// The logo's alpha from brightness, premultiplied; `rgb` has 3 channels.
[[nodiscard]] ColourImage logo_from_rgb(const DecodedImage& rgb);
// Straight RGBA (4 channels) premultiplied as `translucent` does.
[[nodiscard]] ColourImage premultiplied(const DecodedImage& rgba);
// Back to straight alpha, as textures are uploaded.
[[nodiscard]] std::vector<std::uint8_t> straight_rgba(const ColourImage& image);

}  // namespace launcher
