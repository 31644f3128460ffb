/*
 * Places the font files and the icon in the executable's read-only data and hands each out as a
 * span. VELKYN_INCBIN sets a label before and after a file's bytes and declares both to C++; each
 * accessor turns its pair into a start and a size. Nothing is copied or allocated, so the spans
 * stay valid as long as the program runs.
 */
#include "src/ui/embedded.h"

// The files are pulled in by the assembler at build time (paths from the build), so megabytes of fonts
// never pass through the compiler as source text. The read-only data section and the way back to the
// section before differ between ELF (Linux) and PE/COFF (Windows) objects.
#if defined(__ELF__)
#define VELKYN_INCBIN_SECTION ".section .rodata\n"
// Without the way back, whatever the compiler emits next would land in the data section.
#define VELKYN_INCBIN_RETURN ".previous\n"
#else
#define VELKYN_INCBIN_SECTION ".section .rdata,\"dr\"\n"
// .previous exists only for ELF, so the code section is named outright.
#define VELKYN_INCBIN_RETURN ".text\n"
#endif
// `file` must expand to a string literal, since it is joined to its neighbours. extern "C" keeps
// the C++ names equal to the labels. The zero byte lies after the end label, so it is not part of
// the size.
#define VELKYN_INCBIN(name, file)                                                                            \
    __asm__(VELKYN_INCBIN_SECTION ".global velkyn_blob_" #name "\n"                                          \
                                  ".balign 16\n"                                                             \
                                  "velkyn_blob_" #name ":\n"                                                 \
                                  ".incbin \"" file "\"\n"                                                   \
                                  ".global velkyn_blob_" #name "_end\n"                                      \
                                  "velkyn_blob_" #name "_end:\n"                                             \
                                  ".byte 0\n" VELKYN_INCBIN_RETURN);                                         \
    extern "C" const unsigned char velkyn_blob_##name[];                                                     \
    extern "C" const unsigned char velkyn_blob_##name##_end[];

// The labels are global, so each name must be unique in the whole program.
VELKYN_INCBIN(dejavu_sans, VELKYN_FONT_SANS)
VELKYN_INCBIN(dejavu_sans_oblique, VELKYN_FONT_SANS_OBLIQUE)
VELKYN_INCBIN(dejavu_sans_mono, VELKYN_FONT_MONO)
VELKYN_INCBIN(symbola, VELKYN_FONT_SYMBOLS)
VELKYN_INCBIN(font_awesome, VELKYN_FONT_ICONS)
VELKYN_INCBIN(icon_png, VELKYN_ICON_PNG)

namespace velkyn::ui::embedded {

namespace {
// Both pointers must come from the same file's labels; their distance is its size in bytes.
std::span<const unsigned char> blob(const unsigned char* begin, const unsigned char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}
} // namespace

// add_face gives ImGui this memory in place through a const_cast, so nothing may write to it.
std::span<const unsigned char> dejavu_sans() {
    return blob(velkyn_blob_dejavu_sans, velkyn_blob_dejavu_sans_end);
}
std::span<const unsigned char> dejavu_sans_oblique() {
    return blob(velkyn_blob_dejavu_sans_oblique, velkyn_blob_dejavu_sans_oblique_end);
}
std::span<const unsigned char> dejavu_sans_mono() {
    return blob(velkyn_blob_dejavu_sans_mono, velkyn_blob_dejavu_sans_mono_end);
}
std::span<const unsigned char> symbola() {
    return blob(velkyn_blob_symbola, velkyn_blob_symbola_end);
}
// Like the other fonts' sizes, this one's is part of atlas_recipe, so a font of another size makes
// a saved atlas unusable.
std::span<const unsigned char> font_awesome() {
    return blob(velkyn_blob_font_awesome, velkyn_blob_font_awesome_end);
}
// The bytes are the file as the build supplied it; decoding is left to the caller.
std::span<const unsigned char> icon_png() {
    return blob(velkyn_blob_icon_png, velkyn_blob_icon_png_end);
}

} // namespace velkyn::ui::embedded
