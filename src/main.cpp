// velkyn: the window. Start-up in a fixed order (environment file, log, icon, configuration, service),
// then the GLFW/ImGui frame loop until the window closes, then release in reverse order.

#include "core/src/dotenv.h"
#include "core/src/log.h"
#include "core/src/platform.h"
#include "core/src/startup.h"
#include "core/src/tasks.h"
#include "src/app/app.h"
#include "src/app/content_scale.h"
#include "src/app/mouse_queue.h"
#include "src/app/operations.h"
#include "src/platform/desktop_theme.h"
#include "src/platform/image_decode.h"
#include "src/ui/atlas_cache.h"
#include "src/ui/atlas_texture.h"
#include "src/ui/embedded.h"
#include "src/ui/fonts.h"
#include "src/ui/gui.h"
#include "src/ui/images.h"
#include "src/ui/name_fonts.h"
#include "src/ui/theme.h"
#include "src/views/fatal.h"
#include "src/views/pages.h"
#include "src/views/shell.h"

#include <GLFW/glfw3.h>
#include <array>
#include <atomic>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <imgui.h>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace velkyn;

// The window runs at this pace while something moves (spinners, animations); otherwise it sleeps
// until an event or a finished task wakes it.
constexpr double kAnimationInterval = 1.0 / 30.0;
// Work that reports progress (downloads, bars that sweep) is redrawn at this slower pace: enough to see
// it move, cheap enough to leave the processor to the work.
constexpr double kProgressInterval = 1.0 / 4.0;
// A text field's caret blinks without input; a slow pace keeps it alive at little cost.
constexpr double kCaretInterval = 0.5;
// ImGui settles hover and layout changes over a frame or two after an input event.
constexpr int kFramesAfterEvent = 2;
// Frames drawn but not shown in a row, at most: a click's press and release.
constexpr int kMaxUnshown = 2;

// Button changes wait here until frames take them, one per button per frame.
app::MouseQueue g_mouse;

void queue_mouse_button(GLFWwindow* window, int button, int action, int) {
    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    g_mouse.push(button, action == GLFW_PRESS, {x, y});
}

// Replaces the backend's own reading of the buttons (their state when the frame starts) with the
// queued changes.
void feed_mouse() {
    ImGuiIO& io = ImGui::GetIO();
    static std::array<bool, app::MouseQueue::kButtons> down{};
    if (const auto at = g_mouse.feed(down)) {
        io.MousePos = ImVec2(static_cast<float>(at->x), static_cast<float>(at->y));
    }
    for (std::size_t i = 0; i < down.size(); ++i) {
        io.MouseDown[i] = down[i];
    }
}

// The window's size in points, and the least it may be.
constexpr int kWidth = 960;
constexpr int kHeight = 600;
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 500;

// The monitor's content scale as the window applies it; the callback only notes a change, which the
// frame loop takes up between two frames.
app::ContentScale g_scale;
bool g_scale_changed = false;

app::ContentScale read_scale(GLFWwindow* window) {
    float x = 1.0f;
    float y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    int width = 0, height = 0, pixels_wide = 0, pixels_high = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwGetFramebufferSize(window, &pixels_wide, &pixels_high);
    return app::content_scale(x, y, width, pixels_wide);
}

void scale_changed(GLFWwindow*, float, float) {
    g_scale_changed = true;
}

int to_window(int points) {
    return static_cast<int>(static_cast<float>(points) * g_scale.layout + 0.5f);
}

void set_window_size(GLFWwindow* window, int width, int height) {
    glfwSetWindowSize(window, to_window(width), to_window(height));
}

// The layout is in points: ImGui sees the window that many points large, the pointer in points, and
// draws onto the framebuffer's pixels through its framebuffer scale, so every size the pages use grows
// with the screen's density. Call after the backends' NewFrame, before ImGui's.
void use_points() {
    const float layout = g_scale.layout;
    if (layout == 1.0f) {
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(io.DisplaySize.x / layout, io.DisplaySize.y / layout);
    io.DisplayFramebufferScale =
        ImVec2(io.DisplayFramebufferScale.x * layout, io.DisplayFramebufferScale.y * layout);
    if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
        io.MousePos = ImVec2(io.MousePos.x / layout, io.MousePos.y / layout);
    }
}

// Takes up a change of the monitor's content scale: the window keeps its size in points, and the fonts
// are drawn again at the new density (by `rebuild`) when it changed.
template <class Rebuild> void follow_scale(GLFWwindow* window, Rebuild&& rebuild) {
    if (!std::exchange(g_scale_changed, false)) {
        return;
    }
    const app::ContentScale next = read_scale(window);
    if (next.layout != g_scale.layout) {
        int width = 0, height = 0;
        glfwGetWindowSize(window, &width, &height);
        const float grow = next.layout / g_scale.layout;
        g_scale.layout = next.layout;
        glfwSetWindowSizeLimits(window, to_window(kMinWidth), to_window(kMinHeight), GLFW_DONT_CARE,
                                GLFW_DONT_CARE);
        glfwSetWindowSize(window, static_cast<int>(static_cast<float>(width) * grow + 0.5f),
                          static_cast<int>(static_cast<float>(height) * grow + 0.5f));
    }
    if (next.raster != g_scale.raster) {
        g_scale.raster = next.raster;
        rebuild(next.raster);
    }
    log::logger(log::kApp)->info("Content scale {}: layout {}, fonts {}", next.raster, g_scale.layout,
                                 g_scale.raster);
}

// The window's close button asks the App first: running add-on work may need a decision.
bool g_close_pressed = false;

void close_pressed(GLFWwindow* window) {
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    g_close_pressed = true;
}

void glfw_error(int code, const char* description) {
    std::fprintf(stderr, "velkyn: window error %d: %s\n", code, description);
}

// Milliseconds since the process was started (by the kernel's count on Linux, so that loading the
// executable and its libraries is included); elsewhere since `fallback`.
long long milliseconds_since_start(std::chrono::steady_clock::time_point fallback) {
#ifdef __linux__
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    timespec now{};
    if (close != std::string::npos && clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        // Field 22 of the line is the start time in clock ticks since boot; the first two precede ')'.
        for (int i = 3; i <= 22 && fields >> field; ++i) {
        }
        const double ticks = std::stod(field);
        const double started_ms = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
        const double now_ms =
            static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
        return static_cast<long long>(now_ms - started_ms);
    }
#endif
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - fallback)
        .count();
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    core::shutdown_core();
    std::_Exit(EXIT_FAILURE);
}

// Ends the process without waiting for background tasks: a download or a dialog still running is
// abandoned, as a closed window should not hang on them.
[[noreturn]] void leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// Start-up steps 2, 5 and 6 (log, configuration, service), as `start_core` runs them, minus the
// environment file, which main loads before any other thread exists. Run again by "Retry" after a
// failure; the log, once open, stays open.
std::expected<core::AddonService, std::string> start_service() {
    static std::atomic<bool> log_open{false};
    auto data_dir = core::config_dir();
    if (!data_dir) {
        return std::unexpected(data_dir.error());
    }
    if (!log_open) {
        log::LogOptions log_options;
        log_options.folder = *data_dir;
        if (auto opened = log::init_log(log_options); !opened) {
            return std::unexpected(opened.error());
        }
        log_open = true;
    }
    auto config = core::Config::load(*data_dir);
    if (!config) {
        return std::unexpected(config.error().to_string());
    }
    // A catalogue of one's own (a local stand-in, a mirror) for the first start's feed discovery.
    core::Endpoints endpoints;
    if (const char* base = std::getenv("VELKYN_API_BASE"); base != nullptr && *base != '\0') {
        endpoints.api_base = base;
    }
    return core::AddonService::assemble(std::move(*config), *data_dir, std::move(endpoints));
}

// Renders the frame built since NewFrame over the theme's background and shows it.
void present(GLFWwindow* window) {
    ImGui::Render();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

void print_failure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

// A failed start-up shows its message in a small window of its own until the player retries with
// success (the service is handed on) or quits (nothing). Standard error gets every failure as well.
std::optional<core::AddonService> recover_start(GLFWwindow* window, ui::Fonts& fonts,
                                                core::TaskRuntime& runtime, std::string message) {
    ui::ImageCache images(runtime, nullptr);
    ui::Gui gui{fonts, images};
    set_window_size(window, 600, 260);
    glfwShowWindow(window);
    runtime.set_wake([] { glfwPostEmptyEvent(); });
    std::optional<core::TaskHandle<std::expected<core::AddonService, std::string>>> retry;
    std::optional<core::AddonService> started;
    int failed_retries = 0;
    int settle_frames = kFramesAfterEvent;
    while (!started && glfwWindowShouldClose(window) == 0) {
        if (retry) {
            if (auto taken = retry->try_take()) {
                retry.reset();
                if (*taken) {
                    started.emplace(std::move(**taken));
                    break;
                }
                message = taken->error();
                ++failed_retries;
                print_failure(message);
            }
        }
        follow_scale(window, [](float) {}); // the fonts of this small window stay as they are
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        feed_mouse(); // the buttons come through the queue here too, or a quick click is lost
        use_points();
        ImGui::NewFrame();
        gui.animating = false;
        const views::FatalAnswer answer = views::draw_fatal(gui, message, retry.has_value(), failed_retries);
        if (answer == views::FatalAnswer::Retry) {
            retry = runtime.spawn([] { return start_service(); });
        } else if (answer == views::FatalAnswer::Quit) {
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        }
        present(window);
        if (g_mouse.pending()) {
            glfwPollEvents(); // queued clicks go on in the next frame
            settle_frames = kFramesAfterEvent;
        } else if (settle_frames > 0) {
            --settle_frames;
            glfwPollEvents();
        } else if (gui.animating || retry) {
            glfwWaitEventsTimeout(kAnimationInterval);
        } else {
            glfwWaitEvents();
            settle_frames = kFramesAfterEvent;
        }
    }
    runtime.set_wake(nullptr);
    if (started) {
        set_window_size(window, kWidth, kHeight);
    }
    return started;
}

constexpr const char* kUsage = "usage: velkyn [--help | --version]\n"
                               "\n"
                               "Opens the add-on manager's window. velkyn-cli offers the same operations\n"
                               "without a window.\n"
                               "\n"
                               "  -h, --help  print this text and exit\n"
                               "  --version   print the version and exit\n";

// The arguments are read before anything starts: asking for help or the version prints and leaves
// without a window, a data folder or a log. Gives the exit status when the process should end here.
std::optional<int> answer_arguments(int argc, char** argv) {
    if (argc < 2) {
        return std::nullopt;
    }
    const std::string_view arg = argv[1];
    const bool help = arg == "--help" || arg == "-h";
    const bool version = arg == "--version";
    if (argc == 2 && help) {
        std::fputs(kUsage, stdout);
        return EXIT_SUCCESS;
    }
    if (argc == 2 && version) {
        std::puts("velkyn " VELKYN_VERSION);
        return EXIT_SUCCESS;
    }
    std::fprintf(stderr, "velkyn: unexpected argument %s\n\n%s", argv[help || version ? 2 : 1], kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = answer_arguments(argc, argv)) {
        return *status;
    }
    const auto process_start = std::chrono::steady_clock::now();
    // Step 1 changes the environment, so it comes before any other thread exists.
    core::load_dotenv();
    // The display connection first, on its own: it is a chain of round trips to the display server, and
    // with the start-up workers below beside it the server and this thread wait for a processor between
    // each. The window's creation that follows is long and costs the workers little.
    glfwSetErrorCallback(glfw_error);
    const bool display = glfwInit() == GLFW_TRUE;
    // Workers are started as tasks need them; the runtime outlives everything below and is abandoned at
    // exit instead of joined.
    auto* runtime = new core::TaskRuntime();
    // The font atlas needs no window: it is read (or built) on a worker while start-up and the window go
    // on. It is kept in the data folder between starts.
    const auto data_dir = core::config_dir();
    const std::filesystem::path atlas_file =
        data_dir ? ui::atlas_cache_file(*data_dir) : std::filesystem::path();
    auto atlas_task = runtime->spawn([atlas_file] { return ui::starting_atlas(atlas_file); });
    // The desktop's light or dark preference may take helper programs to learn: they are started once
    // the first frame is up, so that they do not compete with the window's start for the processor.
    core::TaskHandle<ui::DesktopTheme> desktop_task;
    // The service's start-up runs beside the window's creation; the window stays hidden until it has
    // succeeded. A failure is shown in the window itself, with "Retry" and "Quit".
    auto service_task = runtime->spawn([] { return start_service(); });

    GLFWwindow* window = nullptr;
    if (display) {
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(kWidth, kHeight, "Velkyn", nullptr, nullptr);
    }
    if (window != nullptr) {
        // Sized in points for the monitor's density before it is shown; the callback follows changes
        // (a move to another monitor, a new desktop setting).
        g_scale = read_scale(window);
        set_window_size(window, kWidth, kHeight);
        glfwSetWindowContentScaleCallback(window, scale_changed);
    }
    auto icon = ui::decode_image(ui::embedded::icon_png());
    if (!icon || icon->frames.empty()) {
        fatal("Failed to load icon");
    }
    const bool smoke_test = std::getenv("VELKYN_SMOKE_TEST") != nullptr;
    auto started = service_task.wait();
    if (!started && (window == nullptr || smoke_test)) {
        // No window to show it in, or nobody to click: the line on standard error is all there is.
        fatal(started.error());
    }
    if (window == nullptr) {
        glfwTerminate();
        core::shutdown_core();
        leave(EXIT_FAILURE);
    }
    GLFWimage icon_image{icon->width, icon->height, icon->frames.front().rgba.data()};
    glfwSetWindowIcon(window, 1, &icon_image);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    auto start_atlas = atlas_task.wait();
    if (!start_atlas) {
        std::fprintf(stderr, "velkyn: %s\n", start_atlas.error().c_str());
        leave(EXIT_FAILURE);
    }
    ImGui::CreateContext(start_atlas->atlas.get());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // no window geometry is kept
    io.LogFilename = nullptr;
    ui::Fonts fonts = start_atlas->fonts;
    // Without the desktop's answer yet, the window starts in the colours of the last run's answer (the
    // toolkit's own on a first run) and takes the desktop's when it comes rather than waiting for it.
    const std::filesystem::path theme_file =
        data_dir ? ui::desktop_theme_file(*data_dir) : std::filesystem::path();
    const ui::DesktopTheme remembered = ui::remembered_desktop_theme(theme_file);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    // After the backend's callbacks, so that buttons reach the frames through the queue instead.
    glfwSetMouseButtonCallback(window, queue_mouse_button);
    glfwSetWindowCloseCallback(window, close_pressed);
    ImGui_ImplOpenGL3_Init("#version 130");
    // The atlas goes to the graphics card as one channel, not as the backend's RGBA copy.
    ui::create_backend_objects();
    const unsigned font_texture = ui::upload_font_atlas(*start_atlas->atlas);
    start_atlas->atlas->ClearTexData();
    auto name_fonts =
        std::make_unique<ui::NameFonts>(*runtime, std::move(*start_atlas), font_texture, atlas_file);
    if (!started) {
        print_failure(started.error());
        ui::apply_theme(core::Style::System, remembered);
        auto recovered = recover_start(window, fonts, *runtime, started.error());
        if (!recovered) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext();
            glfwDestroyWindow(window);
            glfwTerminate();
            core::shutdown_core();
            leave(EXIT_FAILURE);
        }
        started = std::move(*recovered);
    }
    core::AddonService service = std::move(*started);
    glfwSetWindowSizeLimits(window, to_window(kMinWidth), to_window(kMinHeight), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    glfwShowWindow(window);
    ui::apply_theme(service.config.style, remembered);

    {
        ui::ImageCache images(*runtime, service.api.http());
        ui::Gui gui{fonts, images};
        app::AppOptions options;
        options.smoke_test = smoke_test;
        views::Pages pages; // declared first: the App's page hooks refer to it
        auto app = std::make_unique<app::App>(std::move(service), *runtime, app::service_operations(*runtime),
                                              views::page_hooks(pages), options);
        // A finished task wakes the loop out of its wait.
        runtime->set_wake([] { glfwPostEmptyEvent(); });
        // Names in other scripts: the atlas follows the characters of the catalogue copy's names, and
        // the screen's density (the first atlas was drawn before the window knew it).
        name_fonts->set_scale(g_scale.raster);
        bool syncing = false;

        std::optional<ui::DesktopTheme> desktop; // the desktop's answer, once it has come
        bool first_frame = true;
        int settle_frames = kFramesAfterEvent;
        int unshown = 0;
        while (true) {
            const bool closing = glfwWindowShouldClose(window) != 0;
            follow_scale(window, [&name_fonts](float raster) { name_fonts->set_scale(raster); });
            name_fonts->swap(gui);
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            feed_mouse();
            use_points();
            ImGui::NewFrame();
            images.begin_frame(glfwGetTime());
            gui.animating = false;
            gui.progressing = false;

            if (!desktop) {
                desktop = desktop_task.try_take();
                if (desktop && *desktop != remembered) {
                    if (app->service.config.style == core::Style::System) {
                        ui::apply_theme(core::Style::System, *desktop);
                    }
                    if (!theme_file.empty()) {
                        ui::remember_desktop_theme(theme_file, *desktop);
                    }
                }
            }

            app::FrameInput input;
            input.close_requested = closing;
            input.quit_requested = std::exchange(g_close_pressed, false);
            input.back_pressed = ImGui::IsMouseClicked(3);
            const app::FrameOutcome outcome = app->update(input);
            if (syncing && !app->update_list.running()) {
                name_fonts->request(app->service); // a catalogue update may bring new names
            }
            syncing = app->update_list.running();
            bool answered = false;
            if (outcome.draw) {
                const app::ViewResponse response = views::draw_window(*app, pages, gui);
                // An answer changes what the next frame shows (another page, a spinner): draw it.
                answered = response.kind != app::ResponseKind::None;
                app->respond(response);
            }
            if (outcome.close_window) {
                glfwSetWindowShouldClose(window, GLFW_TRUE);
            }

            // A frame that another follows at once (a queued button change is still to come, or an answer
            // changes what is shown) is not put on screen: the one after it is, a frame's showing sooner.
            // A click takes two such frames; more in a row are shown, whatever asks for them.
            if (!first_frame && !closing && (answered || g_mouse.pending()) && unshown < kMaxUnshown) {
                ImGui::Render();
                ++unshown;
            } else {
                present(window);
                unshown = 0;
            }
            if (first_frame) {
                first_frame = false;
                // The atlas is on the graphics card; pixels in memory would only serve a rebuild of this
                // atlas, which never happens (new characters get a new atlas).
                ImGui::GetIO().Fonts->ClearTexData();
                const auto logger = log::logger(log::kApp);
                logger->info("First frame drawn after {} ms", milliseconds_since_start(process_start));
                // The window is up: let the queued start-up lines reach the file now, not at exit.
                logger->flush();
                desktop_task = runtime->spawn([] { return ui::desktop_theme(); });
                // The atlas from the last start already holds the names' characters; new ones (a catalogue
                // updated from the command line) need the names read and a font of several megabytes,
                // which would only slow the first frame down.
                name_fonts->request(app->service);
            }
            if (closing) {
                break;
            }

            if (answered) {
                settle_frames = kFramesAfterEvent;
            }
            if (glfwWindowShouldClose(window)) {
                glfwPollEvents(); // straight on to the closing frame
            } else if (g_mouse.pending()) {
                glfwPollEvents(); // queued clicks go on in the next frame
                settle_frames = kFramesAfterEvent;
            } else if (settle_frames > 0) {
                --settle_frames;
                glfwPollEvents();
            } else if (gui.animating || images.busy()) {
                glfwWaitEventsTimeout(kAnimationInterval);
            } else if (gui.progressing) {
                glfwWaitEventsTimeout(kProgressInterval);
            } else if (io.WantTextInput) {
                glfwWaitEventsTimeout(kCaretInterval);
                settle_frames = kFramesAfterEvent;
            } else {
                glfwWaitEvents();
                settle_frames = kFramesAfterEvent;
            }
        }

        runtime->set_wake(nullptr);
        app.reset(); // the App and its service; ends open dialogs
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    name_fonts.reset();
    glfwDestroyWindow(window);
    glfwTerminate();
    core::shutdown_core();
    leave(EXIT_SUCCESS);
}
