// The anchor of the window benchmark: the bare stack the launcher's window
// is built on (GLFW, an OpenGL 3.3 core context, Dear ImGui with its GLFW and
// OpenGL 3 backends), with the launcher's window options and nothing of
// ours: one Dear ImGui window, then a wait for events until closed.
//
// The window is given its size, as the first use of most Dear ImGui windows
// is: one that sizes itself to its contents stays hidden on its first frame,
// and that first frame would then draw nothing at all. The first thing drawn
// costs a software renderer tens of milliseconds whatever it is (the shader
// pipeline is set up then), so an anchor that draws nothing times less than
// the stack costs. --empty keeps that window hidden on the first frame, for
// the figure beside.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdio>
#include <string_view>

namespace {

void frame(GLFWwindow* window, bool sized) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    if (sized) ImGui::SetNextWindowSize(ImVec2(320.0f, 180.0f), ImGuiCond_FirstUseEver);
    ImGui::Begin("bare");
    ImGui::End();
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

}  // namespace

int main(int argc, char** argv) {
    const bool sized = !(argc > 1 && std::string_view(argv[1]) == "--empty");
    if (glfwInit() == GLFW_FALSE) {
        std::fprintf(stderr, "bare_window: no window system\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(900, 520, "bare window", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "bare_window: no window\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    frame(window, sized);
    while (glfwWindowShouldClose(window) == GLFW_FALSE) {
        glfwWaitEvents();
        frame(window, sized);
    }

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
