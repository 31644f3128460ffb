// The floor for the window's start-up and memory: GLFW, an OpenGL 3 context and Dear ImGui with its
// default font, one small window of text, nothing else. It prints the same "First frame drawn after N ms"
// line as the real window (counted from the kernel's start time of the process) and keeps drawing until
// closed or killed, so the peak memory of an open session can be read from /proc.

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <imgui.h>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

long long milliseconds_since_start() {
    std::ifstream stat("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    timespec now{};
    if (close == std::string::npos || clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 22 is the start time in clock ticks since boot; the first two precede ')'.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double started_ms = std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return static_cast<long long>(now_ms - started_ms);
}

} // namespace

int main() {
    if (!glfwInit()) {
        std::fprintf(stderr, "trivial_window: no display\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(960, 600, "Trivial window", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ImGui::CreateContext();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    bool first = true;
    while (!glfwWindowShouldClose(window)) {
        glfwWaitEventsTimeout(first ? 0.0 : 0.5);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("Trivial", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("Hello");
        ImGui::End();
        ImGui::Render();
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (first) {
            first = false;
            std::printf("First frame drawn after %lld ms\n", milliseconds_since_start());
            std::fflush(stdout);
        }
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
