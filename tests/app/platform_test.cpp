// The window's platform pieces without a window: which addresses may be opened, the folder and file
// dialogs through a stand-in zenity (and without any dialog program), and image decoding.
#include "src/platform/desktop_theme.h"
#include "src/platform/dialogs.h"
#include "src/platform/glyph_map.h"
#include "src/platform/image_decode.h"
#include "src/platform/open_url.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <stb_image_write.h>
#include <webp/encode.h>

namespace {

using namespace velkyn;

TEST(OpenUrl, OnlyWebAndMailAddressesFromTheCatalogueAreOpened) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://www.esoui.com/downloads/info1245.html", true},
        {"HTTP://example.org/", true},
        {"mailto:someone@example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"steam://run/306130", false},
        {"/usr/bin/xterm", false},
        {"-e xterm", false},
        {"https:", false},
        {"https:///no-host", false},
        {"mailto:", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(ui::is_openable_url(url), allowed) << url;
    }
    // The opener has to apply the check itself, so a caller that skips is_openable_url still gets
    // an error result. The second address starts acceptably and is refused for the line break
    // inside it.
    EXPECT_FALSE(ui::open_url("file:///etc/passwd").has_value());
    EXPECT_FALSE(ui::open_url("https://example.org/\nX-Injected: 1").has_value());
}

TEST(GlyphMap, SymbolsAboveTheBasicPlaneMoveToTheirStandIns) {
    EXPECT_EQ(ui::map_glyphs("🔍 Find More"), "\uE001 Find More");
    EXPECT_EQ(ui::map_glyphs("🔄🗙🌙🗁🕘🔁"), "\uE002\uE003\uE004\uE005\uE006\uE007");
    EXPECT_EQ(ui::map_glyphs("✔ Installed • … ⮉"), "✔ Installed • … ⮉")
        << "16-bit symbols stay";
    EXPECT_EQ(ui::map_glyphs("name 😀"), "name \uFFFD") << "unknown symbols become the fallback";
    // Broken sequences are passed through for the atlas to show as its fallback; nothing is read past the
    // end.
    EXPECT_EQ(ui::map_glyphs("\xF0\x9F"), "\xF0\x9F");
    // 0xF0 announces a four-byte sequence. The input before this one ends after two bytes; this
    // one has all four, but 0x41 is no continuation byte, so both the length and the following
    // bytes have to be checked.
    EXPECT_EQ(ui::map_glyphs("\xF0\x41\x42\x43"), "\xF0\x41\x42\x43");
    EXPECT_FALSE(ui::has_astral("plain"));
}

// A stand-in for zenity that logs its arguments and answers as the test says.
struct DialogTest : ::testing::Test {
    velkyn::testing::TempDir dir;
    // Copied into a string when the fixture is built, before SetUp replaces the variable, because
    // the pointer from getenv may not survive a later change to the environment.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    // Writes the script afresh on each call, so a test can change the answer midway. The body runs
    // after the logging loop, so the arguments are recorded whatever exit status it picks.
    void install_zenity(const std::string& body) {
        const auto script = dir / "bin" / "zenity";
        std::filesystem::create_directories(script.parent_path());
        // The quoted "$@" keeps an argument with spaces on one line of the log. The log is opened
        // for appending, so several runs add up until a test removes it. The temporary stream
        // closes at the end of the statement, which puts the whole script on disk before anything
        // runs it.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << (dir / "args").string()
                              << "'; done\n"
                              << body;
        std::filesystem::permissions(script, std::filesystem::perms(0755));
    }
    // Returns one line per logged argument, or an empty string when no script has run yet and the
    // log does not exist.
    std::string args() const {
        std::ifstream in(dir / "args");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "Windows' dialogs, theme and opener are the shell's, not programs found on PATH";
#endif
        // PATH is replaced rather than extended, so a real zenity, gsettings or xdg-open on the
        // machine cannot answer in place of the script.
        velkyn::testing::set_env("PATH", (dir / "bin").string());
    }
    void TearDown() override {
        velkyn::testing::set_env("PATH", old_path);
    }
};

// The result has two layers: the outer one is empty when the dialog failed, the inner one when the
// user chose nothing. Exit status 0 with a path fills both, 1 fills the outer alone, and 5 leaves
// the outer empty.
TEST_F(DialogTest, ChosenCancelledAndFailedAnswers) {
    install_zenity("echo '/games/AddOns folder'\nexit 0\n");
    auto chosen = ui::show_dialog(ui::DialogKind::Folder, "/start; rm -rf ~", std::nullopt);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, std::optional<std::filesystem::path>("/games/AddOns folder"));
    // The start folder gains a trailing slash, so "/home" is passed as "--filename=/home/". The
    // space and semicolon in this one would split it over several log lines or commands if a shell
    // ever read it.
    EXPECT_EQ(args(), "--file-selection\n--directory\n--filename=/start; rm -rf ~/\n")
        << "the start folder is one argument, never shell text";

    // Without this the second comparison would also see the three lines logged by the first
    // dialog.
    std::filesystem::remove(dir / "args");
    install_zenity("exit 1\n");
    auto cancelled = ui::show_dialog(ui::DialogKind::SaveFile, "/home", ui::FileFilter{"json", {"json"}});
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(cancelled->has_value());
    EXPECT_EQ(
        args(),
        "--file-selection\n--save\n--confirm-overwrite\n--filename=/home/\n--file-filter=json | *.json\n");

    install_zenity("exit 5\n");
    EXPECT_FALSE(ui::show_dialog(ui::DialogKind::OpenFile, "/home", std::nullopt).has_value());
}

// Nothing is installed here, so PATH names a folder that does not even exist. The error has to
// name the program the user could install.
TEST_F(DialogTest, WithoutAnyDialogProgramTheTaskFailsWithAReason) {
    core::TaskRuntime runtime;
    ui::Dialogs dialogs(runtime);
    auto result = dialogs.start(ui::DialogKind::Folder, "/").wait();
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("zenity"), std::string::npos);
}

TEST_F(DialogTest, ClosingTheWindowEndsAnOpenDialog) {
    install_zenity("exec sleep 30\n");
    core::TaskRuntime runtime;
    // Declared outside the block so that the result can still be waited for once Dialogs is
    // destroyed. The runtime is declared earlier still and outlives both.
    core::TaskHandle<ui::DialogResult> handle;
    const auto started = std::chrono::steady_clock::now();
    {
        ui::Dialogs dialogs(runtime);
        handle = dialogs.start(ui::DialogKind::Folder, "/");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    auto result = handle.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // An error and an empty choice are both acceptable endings; a chosen path is not.
    EXPECT_FALSE(result.has_value() && result->has_value());
}

// Builds an opaque picture in which every pixel is (r, 255, 255, 255), so a test can recognise the
// red channel by its value. The result is empty if the encoder fails.
std::vector<std::uint8_t> encode_png(int w, int h, std::uint8_t r) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 255);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
    }
    std::vector<std::uint8_t> bytes;
    // The lambda captures nothing because the library takes a plain function pointer; the vector
    // travels through the context argument instead. Appending keeps the bytes right however many
    // pieces they arrive in.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            out->insert(out->end(), static_cast<std::uint8_t*>(data),
                        static_cast<std::uint8_t*>(data) + size);
        },
        &bytes, w, h, 4, rgba.data(), w * 4);
    return bytes;
}

// Two frames of 1x1 pixels, red then blue, 200 ms and 10 ms (which plays as 100 ms).
const std::vector<std::uint8_t> kAnimatedGif = {
    'G', 'I', 'F', '8', '9', 'a',  1,    0, 1, 0, 0xF0, 0, 0, 0xFF, 0, 0, 0, 0,    0xFF, 0x21, 0xF9, 4,
    0,   20,  0,   0,   0,   0x2C, 0,    0, 0, 0, 1,    0, 1, 0,    0, 2, 2, 0x44, 0x01, 0,    0x21, 0xF9,
    4,   0,   1,   0,   0,   0,    0x2C, 0, 0, 0, 0,    1, 0, 1,    0, 0, 2, 2,    0x4C, 0x01, 0,    0x3B};

// The answers are asked in order. A variable that is not empty decides alone, then prefer-dark or
// prefer-light, and otherwise the theme name, where "dark" counts in either case. A scheme of
// "default" with no name still means Light, while three empty answers mean Unknown.
TEST(DesktopTheme, DecisionFromTheDesktopsAnswers) {
    using ui::DesktopTheme;
    struct Case {
        std::string_view variable, scheme, theme_name;
        DesktopTheme expected;
    };
    const Case cases[] = {
        {"Adwaita:dark", "prefer-light", "", DesktopTheme::Dark}, // the variable wins
        {"Adwaita", "prefer-dark", "", DesktopTheme::Light},
        {"", "prefer-dark", "Adwaita", DesktopTheme::Dark},
        {"", "prefer-light", "Adwaita-dark", DesktopTheme::Light},
        {"", "default", "Yaru-Dark", DesktopTheme::Dark},
        {"", "default", "Adwaita", DesktopTheme::Light},
        {"", "default", "", DesktopTheme::Light},
        {"", "", "Breeze", DesktopTheme::Light},
        {"", "", "", DesktopTheme::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::theme_from_answers(c.variable, c.scheme, c.theme_name), c.expected)
            << c.variable << " / " << c.scheme << " / " << c.theme_name;
    }
}

TEST(DesktopThemeFile, TheLastAnswerIsKeptAndAnythingElseReadsAsUnknown) {
    using ui::DesktopTheme;
    velkyn::testing::TempDir dir;
    const auto file = ui::desktop_theme_file(dir.path());
    EXPECT_EQ(ui::remembered_desktop_theme(file), DesktopTheme::Unknown) << "first run";
    // Each pass overwrites the previous answer, so Unknown, coming last, must also replace a
    // stored Dark.
    for (const auto theme : {DesktopTheme::Light, DesktopTheme::Dark, DesktopTheme::Unknown}) {
        ui::remember_desktop_theme(file, theme);
        EXPECT_EQ(ui::remembered_desktop_theme(file), theme);
    }
    // The escape ends before the g, which is no hexadecimal digit, so the file holds the byte 1
    // followed by plain text.
    std::ofstream(file) << "\x01garbage";
    EXPECT_EQ(ui::remembered_desktop_theme(file), DesktopTheme::Unknown);
}

// The real query, with a stand-in gsettings on PATH that answers from its arguments.
TEST_F(DialogTest, DesktopThemeAsksGnomeSettings) {
    const char* saved = std::getenv("GTK_THEME");
    const std::string saved_theme = saved != nullptr ? saved : "";
    // A value inherited from the developer's session would decide the theme before gsettings was
    // asked.
    velkyn::testing::unset_env("GTK_THEME");
    const auto script = dir / "bin" / "gsettings";
    std::filesystem::create_directories(script.parent_path());
    // The third argument is the key being read, and the answer is printed inside single quotes as
    // gsettings prints strings, so the query has to strip them.
    const auto answer = [&](const std::string& scheme, const std::string& theme) {
        std::ofstream(script) << "#!/bin/sh\ncase \"$3\" in\n  color-scheme) echo \"'" << scheme
                              << "'\";;\n  gtk-theme) echo \"'" << theme << "'\";;\n  *) exit 1;;\nesac\n";
        std::filesystem::permissions(script, std::filesystem::perms(0755));
    };
    EXPECT_EQ(ui::desktop_theme(), ui::DesktopTheme::Unknown) << "no gsettings at all";
    answer("prefer-dark", "Adwaita");
    EXPECT_EQ(ui::desktop_theme(), ui::DesktopTheme::Dark);
    answer("default", "Adwaita-dark");
    EXPECT_EQ(ui::desktop_theme(), ui::DesktopTheme::Dark);
    answer("default", "Adwaita");
    EXPECT_EQ(ui::desktop_theme(), ui::DesktopTheme::Light);
    // The script still answers for a light theme, so Dark can come from the variable alone.
    velkyn::testing::set_env("GTK_THEME", "HighContrast:dark");
    EXPECT_EQ(ui::desktop_theme(), ui::DesktopTheme::Dark);
    // The old pointer serves just as a flag here: a variable that was unset must be removed again,
    // not left set to an empty string.
    if (saved != nullptr) {
        velkyn::testing::set_env("GTK_THEME", saved_theme);
    } else {
        velkyn::testing::unset_env("GTK_THEME");
    }
}

TEST(ImageDecode, FormatsAreRecognisedByContent) {
    auto png = ui::decode_image(encode_png(3, 2, 200));
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_EQ(png->width, 3);
    EXPECT_EQ(png->height, 2);
    ASSERT_EQ(png->frames.size(), 1u);
    EXPECT_EQ(png->frames[0].rgba[0], 200);

    auto gif = ui::decode_image(kAnimatedGif);
    ASSERT_TRUE(gif.has_value()) << gif.error();
    ASSERT_EQ(gif->frames.size(), 2u);
    EXPECT_EQ(gif->frames[0].delay_ms, 200);
    EXPECT_EQ(gif->frames[1].delay_ms, 100);
    EXPECT_EQ(gif->frames[0].rgba[0], 255);
    EXPECT_EQ(gif->frames[1].rgba[2], 255);

    std::vector<std::uint8_t> pixels(4 * 4 * 4, 0x80);
    std::uint8_t* webp_bytes = nullptr;
    // The stride is 16 bytes, 4 pixels of 4 bytes. Lossless encoding lets the test expect the
    // exact 0x80 back.
    const std::size_t webp_size = WebPEncodeLosslessRGBA(pixels.data(), 4, 4, 16, &webp_bytes);
    auto webp = ui::decode_image(std::span<const std::uint8_t>(webp_bytes, webp_size));
    // Freed after decoding, since the span points into this buffer, and before the assertion,
    // which would leave the function on failure and leak it.
    WebPFree(webp_bytes);
    ASSERT_TRUE(webp.has_value()) << webp.error();
    EXPECT_EQ(webp->width, 4);
    // Colour must not be multiplied by alpha: with both at 0x80 that would give about 0x40.
    EXPECT_EQ(webp->frames[0].rgba[1], 0x80);

    const std::string svg =
        R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)"
        R"(<rect width="20" height="10" fill="#00ff00"/></svg>)";
    auto vector_image =
        ui::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
    if (!ui::svg_supported()) {
        // Windows: no renderer, and the reason says what to do instead.
        ASSERT_FALSE(vector_image.has_value());
        EXPECT_NE(vector_image.error().find("SVG"), std::string::npos) << vector_image.error();
        return;
    }
    ASSERT_TRUE(vector_image.has_value()) << vector_image.error();
    EXPECT_EQ(vector_image->width, 20);
    EXPECT_EQ(vector_image->frames[0].rgba[1], 255);
    EXPECT_EQ(vector_image->frames[0].rgba[3], 255);
}

TEST(ImageDecode, BrokenAndHostileInputFailsCleanly) {
    auto png = encode_png(8, 8, 1);
    // The PNG is cut at 40 bytes, past its 8-byte signature and 25-byte header chunk, so its size
    // is readable but its pixels are missing. The GIF stops after 13 bytes, before any frame, and
    // the last case is a WebP container with nothing in it.
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},
        {'<', 'h', 't', 'm', 'l', '>'},
        std::vector<std::uint8_t>(png.begin(), png.begin() + 40),                   // cut off
        std::vector<std::uint8_t>(kAnimatedGif.begin(), kAnimatedGif.begin() + 13), // header only
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_FALSE(ui::decode_image(cases[i]).has_value()) << "case " << i;
    }
    // A header announcing a huge picture is refused before any pixel is allocated.
    std::vector<std::uint8_t> huge = png;
    // The width is a big-endian number at bytes 16 to 19, after the signature, the chunk length
    // and the chunk name. Setting byte 17 turns 00 00 00 08 into 00 01 00 08, which is 65544.
    huge[16] = 0x00;
    huge[17] = 0x01; // width 65536+
    EXPECT_FALSE(ui::decode_image(huge).has_value());
}

TEST(ImageDecode, TheBuiltInIconIsA128PixelRgbaPng) {
    const char* source = std::getenv("VELKYN_SOURCE_DIR");
    if (source == nullptr) {
        GTEST_SKIP() << "VELKYN_SOURCE_DIR not set";
    }
    // Binary mode matters on Windows, where text mode would alter line-ending bytes inside the
    // picture. A missing file gives no bytes, and the decoder then fails the assertion below.
    std::ifstream in(std::filesystem::path(source) / "assets" / "icon.png", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto icon = ui::decode_image(bytes);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 128);
    EXPECT_EQ(icon->height, 128);
}

} // namespace

namespace {

// The desktop's opener replaced by a script that logs its arguments and ends with the given status.
struct OpenerTest : DialogTest {
    void install_opener(int status) {
        const auto script = dir / "bin" / "xdg-open";
        std::filesystem::create_directories(script.parent_path());
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << (dir / "args").string()
                              << "'; done\nexit " << status << "\n";
        std::filesystem::permissions(script, std::filesystem::perms(0755));
    }
    // What the opener reported within `wait`, if anything.
    std::optional<std::string> open(const std::string& url,
                                    std::chrono::milliseconds wait = std::chrono::seconds(3)) {
        // The promise is shared with the callback because the opener may report after the wait has
        // run out and this function has returned. It can be set once; a second report would throw.
        auto reported = std::make_shared<std::promise<std::string>>();
        auto result = reported->get_future();
        EXPECT_TRUE(
            ui::open_url(url, [reported](const std::string& message) { reported->set_value(message); }));
        // Silence is how success shows, so a successful opener costs the full wait. That is why
        // the caller expecting none passes 500 ms instead of the default three seconds.
        if (result.wait_for(wait) != std::future_status::ready) {
            return std::nullopt;
        }
        return result.get();
    }
};

TEST_F(OpenerTest, TheAddressIsOneArgumentAndAFailedOpenerIsReported) {
    // Characters a shell would act on reach the opener untouched, as one argument.
    const std::string url = "https://example.org/a?b=1&c=$(touch x);d e";
    install_opener(0);
    // The wait also gives the script time to write its log before the arguments are compared.
    EXPECT_FALSE(open(url, std::chrono::milliseconds(500)).has_value());
    EXPECT_EQ(args(), url + "\n");

    install_opener(3);
    const auto failure = open("https://example.org/");
    ASSERT_TRUE(failure.has_value());
    // The message must carry both the exit status and the address, so the user can tell what
    // failed and open it by hand.
    EXPECT_NE(failure->find("exit status 3"), std::string::npos) << *failure;
    EXPECT_NE(failure->find("https://example.org/"), std::string::npos) << *failure;
}

} // namespace
