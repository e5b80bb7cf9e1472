#include "gui_gl.hpp"

#ifdef _WIN32
#include <windows.h>  // GL/gl.h needs its calling conventions
#endif
#include <GL/gl.h>
// Constants past OpenGL 1.1 (GL_CLAMP_TO_EDGE): Windows' gl.h stops at 1.1.
// Every function called here is 1.1, so none needs loading.
#include <GL/glext.h>
#include <backends/imgui_impl_opengl3.h>

#include <utility>

namespace launcher::gl {

namespace {

GLint filter(TextureOptions::Filter f) { return f == TextureOptions::Filter::Linear ? GL_LINEAR : GL_NEAREST; }

GLuint name_of(ImTextureID texture) { return static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture)); }

// A new texture, bound for its upload with its rows read tightly packed; the
// renderer's binding and unpacking are as they were once it goes out of scope.
class NewTexture {
public:
    NewTexture() {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length_);
        glGenTextures(1, &name_);
        glBindTexture(GL_TEXTURE_2D, name_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    ~NewTexture() {
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length_);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_));
    }
    NewTexture(const NewTexture&) = delete;
    NewTexture& operator=(const NewTexture&) = delete;

    [[nodiscard]] ImTextureID id() const { return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(name_)); }

private:
    GLuint name_ = 0;
    GLint bound_ = 0;
    GLint alignment_ = 0;
    GLint row_length_ = 0;
};

}  // namespace

ImTextureID upload_texture(int width, int height, std::span<const std::uint8_t> rgba, const TextureOptions& options) {
    const GLint wrap = options.wrap == TextureOptions::Wrap::ClampToEdge ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    const NewTexture texture;
    // A minifying filter without MIPMAP in its name samples level 0 only, so
    // one level is all the texture needs.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(options.minification));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(options.magnification));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return texture.id();
}

void free_texture(ImTextureID texture) {
    const GLuint name = name_of(texture);
    glDeleteTextures(1, &name);
}

ImTextureID upload_font_atlas(ImFontAtlas& atlas) {
    unsigned char* coverage = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsAlpha8(&coverage, &width, &height);
    const NewTexture texture;
    // As the renderer sets its own: linear both ways, the default wrapping.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint white_with_coverage[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_coverage);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, coverage);
    atlas.SetTexID(texture.id());
    return texture.id();
}

bool create_renderer_objects() {
    // The renderer uploads whatever atlas the context holds, four bytes a
    // texel, as part of its objects; while it makes them it is shown an
    // atlas of one white texel, which it uploads and which is then dropped.
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas stand_in;
    stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
    *stand_in.TexPixelsRGBA32 = 0xffffffffu;
    stand_in.TexWidth = 1;
    stand_in.TexHeight = 1;
    ImFontAtlas* const fonts = std::exchange(io.Fonts, &stand_in);
    const bool made = ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = fonts;
    return made;
}

}  // namespace launcher::gl
