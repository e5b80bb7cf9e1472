// Textures on the OpenGL 3 renderer of the real window. Call with the
// window's GL context current, on the GUI thread.
#pragma once

#include "gui.hpp"

#include <imgui.h>

#include <cstdint>
#include <span>

namespace launcher::gl {

// Uploads `width` × `height` straight-alpha RGBA pixels as a 2D texture
// sampled as `options` say, with no mipmaps; the id Dear ImGui draws it by.
[[nodiscard]] ImTextureID upload_texture(int width, int height, std::span<const std::uint8_t> rgba,
                                         const TextureOptions& options);
void free_texture(ImTextureID texture);

// Uploads the atlas's glyph coverage as a one-channel texture that samples
// as white with the coverage for alpha: what the renderer's own four-channel
// copy samples as, in a quarter of the bytes. The renderer's filtering and
// wrapping; the id Dear ImGui draws it by.
[[nodiscard]] ImTextureID upload_font_atlas(ImFontAtlas& atlas);

// Makes the renderer's objects (shaders, buffers) without its copy of the
// font atlas, whose upload upload_font_atlas makes instead.
[[nodiscard]] bool create_renderer_objects();

}  // namespace launcher::gl
