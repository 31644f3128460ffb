// The font atlas on the graphics card as one channel: the atlas's coverage in a red-only texture that
// the sampler reads as white with that coverage as alpha, a quarter of the backend's RGBA copy. Main
// thread, with the window's OpenGL context current.
#pragma once

struct ImFontAtlas;

namespace velkyn::ui {

// Sets up the OpenGL backend's shaders and buffers without its own RGBA font texture. Call once after
// the backend's Init and before the first frame.
void create_backend_objects();

// Uploads `atlas` (built) and sets its texture id; a driver without texture swizzling gets RGBA.
// Returns the texture's name for `delete_font_texture`.
unsigned upload_font_atlas(ImFontAtlas& atlas);

void delete_font_texture(unsigned texture);

} // namespace velkyn::ui
