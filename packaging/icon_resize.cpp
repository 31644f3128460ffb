// Writes the program's icon at one of the sizes desktops look up in the hicolor theme, so every size
// comes from the one picture in assets/ at build time. Usage: velkyn-icon-resize SOURCE SIZE OUTPUT
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <charconv>
#include <cstdio>
#include <memory>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: velkyn-icon-resize SOURCE SIZE OUTPUT\n", stderr);
        return 2;
    }
    const std::string_view size_text = argv[2];
    int size = 0;
    const auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (error != std::errc() || end != size_text.data() + size_text.size() || size <= 0 || size > 1024) {
        std::fprintf(stderr, "velkyn-icon-resize: not a size: %s\n", argv[2]);
        return 2;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    const std::unique_ptr<unsigned char, void (*)(void*)> source(
        stbi_load(argv[1], &width, &height, &channels, 4), stbi_image_free);
    if (!source) {
        std::fprintf(stderr, "velkyn-icon-resize: cannot read %s: %s\n", argv[1], stbi_failure_reason());
        return 1;
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    // Colour is blended in linear light and weighted by the alpha channel, so edges against
    // transparency do not darken as the picture shrinks.
    if (stbir_resize_uint8_srgb(source.get(), width, height, 0, pixels.data(), size, size, 0, 4, 3, 0) == 0 ||
        stbi_write_png(argv[3], size, size, 4, pixels.data(), size * 4) == 0) {
        std::fprintf(stderr, "velkyn-icon-resize: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
