#include "src/ui/atlas_texture.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <backends/imgui_impl_opengl3.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <imgui.h>

namespace velkyn::ui {

namespace {

// Swizzling is core from OpenGL 3.3 on and an extension before.
bool can_swizzle() {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (version != nullptr && std::sscanf(version, "%d.%d", &major, &minor) == 2 &&
        (major > 3 || (major == 3 && minor >= 3))) {
        return true;
    }
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return extensions != nullptr && std::strstr(extensions, "GL_ARB_texture_swizzle") != nullptr;
}

} // namespace

void create_backend_objects() {
    // The backend makes its font texture from whatever atlas is current: a tiny one stands in, and its
    // texture goes again at once. One white pixel is all it holds; no font is built for it.
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* const real = io.Fonts;
    ImFontAtlas stand_in;
    stand_in.TexPixelsRGBA32 =
        static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int))); // the atlas frees it
    *stand_in.TexPixelsRGBA32 = 0xFFFFFFFFu;
    stand_in.TexWidth = 1;
    stand_in.TexHeight = 1;
    io.Fonts = &stand_in;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = real;
}

unsigned upload_font_atlas(ImFontAtlas& atlas) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    if (can_swizzle()) {
        atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
        const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    } else {
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture)));
    return texture;
}

void delete_font_texture(unsigned texture) {
    const GLuint name = texture;
    if (name != 0) {
        glDeleteTextures(1, &name);
    }
}

} // namespace velkyn::ui
