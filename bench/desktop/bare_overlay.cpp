// A bare window that draws only what the desktop program's ingest overlay draws, the dimmed
// screen and the card with its spinner, with the program's own fonts and overlay code, at 30
// frames a second: the floor that desktop_overlay_cpu pairs the program with. Runs until its
// window is closed:
//   build/bench/desktop_bare_overlay WIDTH HEIGHT
#include <chrono>
#include <cstdlib>
#include <thread>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "gui/draw_kit_view.hpp"
#include "gui/fonts_view.hpp"
#include "main/frame_view.hpp"

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 1460;
  const int height = argc > 2 ? std::atoi(argv[2]) : 670;
  if (!glfwInit()) {
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  GLFWwindow* window = glfwCreateWindow(width, height, "Bare overlay", nullptr, nullptr);
  if (window == nullptr) {
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  ImFontAtlas atlas;
  cti::gui::DrawKit kit(atlas, cti::gui::build_fonts(atlas));
  ImGui::CreateContext(&atlas);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  cti::gui::install_fonts_and_style(kit);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  auto next = std::chrono::steady_clock::now();
  while (!glfwWindowShouldClose(window)) {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    cti::main::draw_busy_overlay("Ingesting…");
    ImGui::Render();
    int fb_width = 0;
    int fb_height = 0;
    glfwGetFramebufferSize(window, &fb_width, &fb_height);
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(0.094f, 0.094f, 0.094f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    next += std::chrono::microseconds(33333);
    std::this_thread::sleep_until(next);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
