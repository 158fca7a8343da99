#include "main/window_view.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "gui/fonts_view.hpp"
#include "gui/glyph_pool_view.hpp"
#include "main/frame_view.hpp"

namespace cti::main {

// The shell draws over the shared GUI state and views of gui/, one layer down.
using namespace cti::gui;

namespace {

// While something is in flight the loop wakes at this interval to show results without input.
constexpr double k_timed_redraw_seconds = 0.1;
// Frames drawn after each wake: the toolkit settles hover and popup state a frame after input.
constexpr int k_frames_per_wake = 3;

std::string g_glfw_error;

void record_glfw_error(int code, const char* description) {
  g_glfw_error = std::to_string(code) + ": " + (description ? description : "unknown error");
}

Error glfw_failure(std::string what) {
  return Error{std::move(what), g_glfw_error.empty() ? std::vector<std::string>{} : std::vector{g_glfw_error}};
}

struct GlfwSession {
  GlfwSession() = default;
  GlfwSession(const GlfwSession&) = delete;
  GlfwSession& operator=(const GlfwSession&) = delete;
  ~GlfwSession() { glfwTerminate(); }
};

// The text styles on an atlas of their own, ready for the renderer.
struct BuiltFonts {
  std::unique_ptr<ImFontAtlas> atlas;
  Fonts styles;
};

// Loads or builds the fonts on a thread of their own: the window system takes about as long to open the
// window. No toolkit context may exist until it is done (the toolkit counts its allocations in
// the current context).
std::future<BuiltFonts> build_fonts_aside(std::optional<KeptAtlas> kept) {
  return std::async(std::launch::async, [kept = std::move(kept)] {
    BuiltFonts built{std::make_unique<ImFontAtlas>(), {}};
    built.styles = load_or_build_fonts(*built.atlas, kept);
    // The renderer takes the texture as RGBA: converted here rather than in the first frame.
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    built.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    return built;
  });
}

struct ImGuiSession {
  ImGuiSession(GLFWwindow* window, BuiltFonts fonts) : atlas_(std::move(fonts.atlas)) {
    ImGui::CreateContext(atlas_.get());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // nothing is saved between sessions
    io.LogFilename = nullptr;
    install_fonts_and_style(io, ImGui::GetStyle(), fonts.styles);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
  }
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;
  ~ImGuiSession() {
    stop_glyph_pool();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }

private:
  // Lent to the context, not owned by it: destroyed after it.
  std::unique_ptr<ImFontAtlas> atlas_;
};

// The refresh rate of the monitor the window is on, else of the primary one; 0 when unknown.
int refresh_rate(GLFWwindow* window) {
  GLFWmonitor* monitor = glfwGetWindowMonitor(window);
  monitor = monitor ? monitor : glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  return mode ? mode->refreshRate : 0;
}

// Notes that input reached the window. Set ahead of the toolkit's own callbacks, which call
// these in turn, so input handled while the owed frames are drawn is seen as well as input that
// woke the loop.
bool& input_seen(GLFWwindow* window) { return *static_cast<bool*>(glfwGetWindowUserPointer(window)); }

void watch_input(GLFWwindow* window, bool& seen) {
  glfwSetWindowUserPointer(window, &seen);
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { input_seen(w) = true; });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { input_seen(w) = true; });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { input_seen(w) = true; });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { input_seen(w) = true; });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { input_seen(w) = true; });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { input_seen(w) = true; });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { input_seen(w) = true; });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { input_seen(w) = true; });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { input_seen(w) = true; });
}

// Handles events as they come until `due`, then those still waiting.
void wait_until(Clock::time_point due) {
  for (auto now = Clock::now(); now < due; now = Clock::now()) {
    glfwWaitEventsTimeout(std::chrono::duration<double>(due - now).count());
  }
  glfwPollEvents();
}

void draw_one_frame(GLFWwindow* window, TiApp& app, Frame& frame) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  update_frame(app, frame);
  ImGui::Render();
  // Glyphs that did not fit in this frame are drawn in the next.
  if (flush_glyphs()) {
    frame.request_repaint();
  }
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

} // namespace

Result<void> run_window(const WindowOptions& options, TiApp& app) {
  auto kept = kept_atlas();
  glfwSetErrorCallback(record_glfw_error);
  if (!glfwInit()) {
    return tl::unexpected(glfw_failure("no display: the window system cannot be initialised"));
  }
  GlfwSession glfw;
  auto fonts = build_fonts_aside(std::move(kept));
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  const std::string title(options.title);
  GLFWwindow* window = glfwCreateWindow(options.width, options.height, title.c_str(), nullptr, nullptr);
  if (window == nullptr) {
    return tl::unexpected(glfw_failure("no window with an OpenGL 3 context"));
  }
  glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  GLFWimage icon{static_cast<int>(options.icon.width), static_cast<int>(options.icon.height),
                 const_cast<unsigned char*>(options.icon.rgba.data())};
  glfwSetWindowIcon(window, 1, &icon);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  bool seen = false;
  watch_input(window, seen);
  {
    ImGuiSession imgui(window, fonts.get());
    FramePacer pacer(display_period(refresh_rate(window)));
    int frames_left = k_frames_per_wake;
    bool animating = false;
    while (!glfwWindowShouldClose(window)) {
      if (frames_left > 0 || animating) {
        wait_until(pacer.next_frame(frames_left == 0));
      } else {
        if (wants_timed_redraw(app)) {
          glfwWaitEventsTimeout(k_timed_redraw_seconds);
        } else {
          glfwWaitEvents();
        }
        frames_left = k_frames_per_wake;
      }
      // Input handled while the owed frames were drawn (a release in the last of them, say)
      // is owed its own frames, or what it opens would wait for the next input to be drawn.
      if (std::exchange(seen, false)) {
        frames_left = k_frames_per_wake;
      }
      Frame frame{Clock::now()};
      pacer.frame_started(frame.now);
      draw_one_frame(window, app, frame);
      frames_left = std::max(frames_left - 1, 0);
      animating = frame.repaint;
    }
  }
  glfwDestroyWindow(window);
  return {};
}

} // namespace cti::main
