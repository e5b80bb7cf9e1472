#include "assets.hpp"

#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "embedded.hpp"

namespace launcher {

namespace {

struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

// The loaders' fatal stop: an embedded file that does not decode is a fault
// of the build, and no player can mend it.
DecodedImage decode_or_fatal(std::string_view file_name, std::span<const unsigned char> data, int channels) {
    return value_or_fatal(decode_embedded(file_name, data, channels));
}

}  // namespace

Result<DecodedImage> decode_embedded(std::string_view file_name, std::span<const unsigned char> data, int channels) {
    const std::string what = "embedded " + std::string(file_name) + " is not a valid image";
    if (data.size() > static_cast<std::size_t>(INT_MAX)) return fail(Error("image too large").context(what));
    int width = 0;
    int height = 0;
    int in_file = 0;
    std::unique_ptr<unsigned char, StbFree> pixels(stbi_load_from_memory(
        data.data(), static_cast<int>(data.size()), &width, &height, &in_file, channels));
    if (!pixels) {
        // stb_image leaves some failures (a file cut after its header) without a reason.
        const char* reason = stbi_failure_reason();
        return fail(Error(reason != nullptr && *reason != '\0' ? reason : "no reason given").context(what));
    }
    DecodedImage image{width, height, channels, {}};
    const auto* first = pixels.get();
    image.bytes.assign(first, first + static_cast<std::size_t>(width) * height * channels);
    return image;
}

ColourImage logo_from_rgb(const DecodedImage& rgb) {
    ColourImage out{rgb.width, rgb.height, {}};
    out.pixels.reserve(rgb.bytes.size() / 3);
    for (std::size_t i = 0; i + 2 < rgb.bytes.size(); i += 3) {
        const unsigned r = rgb.bytes[i], g = rgb.bytes[i + 1], b = rgb.bytes[i + 2];
        // Alpha from the brightest channel: black vanishes, and 100 levels
        // above 34 ramp up to opaque.
        const unsigned m = std::max({r, g, b});
        const unsigned a = m <= 34 ? 0 : std::min(255u, (m - 34) * 255 / 100);
        out.pixels.push_back({static_cast<std::uint8_t>(r * a / 255), static_cast<std::uint8_t>(g * a / 255),
                              static_cast<std::uint8_t>(b * a / 255), static_cast<std::uint8_t>(a)});
    }
    return out;
}

ColourImage premultiplied(const DecodedImage& rgba) {
    ColourImage out{rgba.width, rgba.height, {}};
    out.pixels.reserve(rgba.bytes.size() / 4);
    for (std::size_t i = 0; i + 3 < rgba.bytes.size(); i += 4) {
        const std::uint8_t a = rgba.bytes[i + 3];
        // Opaque pixels, the whole backdrop, come out as they are: the
        // rounding leaves them alone, and it cost a third of its start-up.
        out.pixels.push_back(a == 255 ? Colour{rgba.bytes[i], rgba.bytes[i + 1], rgba.bytes[i + 2], 255}
                                      : translucent({rgba.bytes[i], rgba.bytes[i + 1], rgba.bytes[i + 2]}, a));
    }
    return out;
}

std::vector<std::uint8_t> straight_rgba(const ColourImage& image) {
    std::vector<std::uint8_t> out;
    out.reserve(image.pixels.size() * 4);
    for (const Colour c : image.pixels) {
        // Opaque colours are the same in both forms.
        if (c.a == 255) {
            out.insert(out.end(), {c.r, c.g, c.b, c.a});
            continue;
        }
        const ImU32 s = to_imgui(c);
        out.push_back(static_cast<std::uint8_t>(s >> IM_COL32_R_SHIFT));
        out.push_back(static_cast<std::uint8_t>(s >> IM_COL32_G_SHIFT));
        out.push_back(static_cast<std::uint8_t>(s >> IM_COL32_B_SHIFT));
        out.push_back(static_cast<std::uint8_t>(s >> IM_COL32_A_SHIFT));
    }
    return out;
}

IconImage load_icon() {
    DecodedImage icon = decode_or_fatal("icon.png", embedded::icon_png, 4);
    return {icon.width, icon.height, std::move(icon.bytes)};
}

ColourImage load_logo() { return logo_from_rgb(decode_or_fatal("logo.png", embedded::logo_png, 3)); }

ColourImage load_backdrop() {
    return premultiplied(decode_or_fatal("launcher-bg.png", embedded::launcher_bg_png, 4));
}

ColourImage glass_gradient() {
    constexpr int kWidth = 2;
    constexpr int kHeight = 256;
    ColourImage out{kWidth, kHeight, {}};
    out.pixels.reserve(kWidth * kHeight);
    for (int i = 0; i < kHeight; ++i) {
        const float t = std::max(static_cast<float>(i) / -255.0f / 0.18f + 1.0f, 0.0f);
        const auto a = static_cast<std::uint8_t>(std::clamp(std::round(t * 26.0f + 16.0f), 0.0f, 255.0f));
        const Colour c = translucent(WARM, a);
        // The colour is scaled by alpha a second time, on purpose: the glass
        // stays a faint warm tint rather than a light panel.
        const Colour pixel{static_cast<std::uint8_t>(c.r * a / 255), static_cast<std::uint8_t>(c.g * a / 255),
                           static_cast<std::uint8_t>(c.b * a / 255), a};
        out.pixels.insert(out.pixels.end(), kWidth, pixel);
    }
    return out;
}

TextureHandle::TextureHandle(TextureHandle&& other) noexcept
    : gui_(std::move(other.gui_)), id_(std::exchange(other.id_, nullptr)), size_(other.size_) {}

TextureHandle& TextureHandle::operator=(TextureHandle&& other) noexcept {
    if (this != &other) {
        reset();
        gui_ = std::move(other.gui_);
        id_ = std::exchange(other.id_, nullptr);
        size_ = other.size_;
    }
    return *this;
}

void TextureHandle::reset() {
    if (gui_ && id_ != nullptr) gui_->free_texture(id_);
    gui_.reset();
    id_ = nullptr;
}

TextureImage texture_image(const ColourImage& image) { return {image.width, image.height, straight_rgba(image)}; }

TextureHandle load_linear_texture(const std::shared_ptr<Gui>& gui, std::string_view name, ColourImage image) {
    return load_linear_texture(gui, name, texture_image(image));
}

TextureHandle load_linear_texture(const std::shared_ptr<Gui>& gui, std::string_view name, const TextureImage& image) {
    const ImTextureID id =
        gui->upload_texture(name, image.width, image.height, image.rgba, TextureOptions::linear());
    return TextureHandle(gui, id, ImVec2(static_cast<float>(image.width), static_cast<float>(image.height)));
}

}  // namespace launcher
