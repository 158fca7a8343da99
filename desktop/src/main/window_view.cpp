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

#include "gui/draw_kit_view.hpp"
#include "gui/fonts_view.hpp"
#include "gui/spinner_view.hpp"
#include "main/backdrop_view.hpp"
#include "main/frame_view.hpp"
#include "main/input_queue.hpp"

// GLFW's native handles, declared here rather than through glfw3native.h, whose X11 headers would
// bring their macros into this file. GLFW's names, not ours.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
struct _XDisplay;
_XDisplay* glfwGetX11Display();
unsigned long glfwGetGLXWindow(GLFWwindow* window);
}
// NOLINTEND(readability-identifier-naming)

namespace cti::main {

namespace {

// While something is in flight the loop wakes at this interval to show results without input.
constexpr double k_timed_redraw_seconds = 0.1;
// Frames drawn after each wake: ImGui settles hover and popup state a frame after input.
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
  gui::Fonts styles;
};

// Loads or builds the fonts on a thread of their own: the window system takes about as long to open the
// window. No ImGui context may exist until it is done (ImGui counts its allocations in
// the current context).
std::future<BuiltFonts> build_fonts_aside(std::optional<gui::KeptAtlas> kept) {
  return std::async(std::launch::async, [kept = std::move(kept)] {
    BuiltFonts built{std::make_unique<ImFontAtlas>(), {}};
    built.styles = gui::load_or_build_fonts(*built.atlas, kept);
    // The renderer takes the texture as RGBA: converted here rather than in the first frame.
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    built.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    return built;
  });
}

// The ImGui context of the window's run with what its views draw with.
struct ImGuiSession {
  ImGuiSession(GLFWwindow* window, BuiltFonts fonts)
      : atlas_(std::move(fonts.atlas)), kit_(*atlas_, std::move(fonts.styles)) {
    ImGui::CreateContext(atlas_.get());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // nothing is saved between sessions
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    gui::install_fonts_and_style(kit_);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
  }
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;
  ~ImGuiSession() {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }

private:
  // Lent to the context, not owned by it: destroyed after it, and after the kit, whose pooled
  // glyphs it holds.
  std::unique_ptr<ImFontAtlas> atlas_;
  gui::DrawKit kit_;
};

// The refresh rate of the monitor the window is on, else of the primary one; 0 when unknown.
int refresh_rate(GLFWwindow* window) {
  GLFWmonitor* monitor = glfwGetWindowMonitor(window);
  monitor = monitor ? monitor : glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  return mode ? mode->refreshRate : 0;
}

// What reached the window between two frames: whether any input did, and the key and character
// events, handed to ImGui before each frame.
struct WindowInput {
  bool seen = false;
  InputQueue keys;
};

WindowInput& window_input(GLFWwindow* window) { return *static_cast<WindowInput*>(glfwGetWindowUserPointer(window)); }

// Notes that input reached the window. Set ahead of ImGui's own callbacks, which call
// these in turn, so input handled while the owed frames are drawn is seen as well as input that
// woke the loop.
bool& input_seen(GLFWwindow* window) { return window_input(window).seen; }

void watch_input(GLFWwindow* window, WindowInput& input) {
  glfwSetWindowUserPointer(window, &input);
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

// Keys and characters go to the queue rather than straight to ImGui, which would miss a key
// pressed and released between two of its frames. Set after ImGui's own callbacks.
void queue_keys(GLFWwindow* window) {
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    window_input(w).keys.push(InputEvent{InputEvent::Kind::key, key, scancode, action, mods, 0});
    input_seen(w) = true;
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
    window_input(w).keys.push(InputEvent{InputEvent::Kind::character, 0, 0, 0, 0, c});
    input_seen(w) = true;
  });
}

// Hands ImGui the key and character events its coming frame takes; true when others wait
// for a later frame.
bool hand_keys(GLFWwindow* window) {
  InputQueue& keys = window_input(window).keys;
  for (const InputEvent& event : keys.take_for_frame()) {
    if (event.kind == InputEvent::Kind::key) {
      ImGui_ImplGlfw_KeyCallback(window, event.key, event.scancode, event.action, event.mods);
    } else {
      ImGui_ImplGlfw_CharCallback(window, event.codepoint);
    }
  }
  return keys.waiting();
}

// Handles events as they come until `due`, then those still waiting.
void wait_until(gui::Clock::time_point due) {
  for (auto now = gui::Clock::now(); now < due; now = gui::Clock::now()) {
    glfwWaitEventsTimeout(std::chrono::duration<double>(due - now).count());
  }
  glfwPollEvents();
}

// Lays out and draws the whole window; true when it drew spinners.
bool draw_full_frame(GLFWwindow* window, TiApp& app, gui::Frame& frame, SpinnerBackdrop& backdrop) {
  if (hand_keys(window)) {
    frame.request_repaint();
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  update_frame(app, frame);
  ImGui::Render();
  // Glyphs that did not fit in this frame are drawn in the next.
  if (gui::draw_kit().glyphs().flush()) {
    frame.request_repaint();
  }
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  const auto spinners = gui::spinner_marks();
  backdrop.draw_full(*ImGui::GetDrawData(), width, height, ImGui::GetStyle().Colors[ImGuiCol_WindowBg], spinners);
  glfwSwapBuffers(window);
  backdrop.prepare(*ImGui::GetDrawData(), width, height);
  return !spinners.empty();
}

// Puts a part of the back buffer on screen without a swap, so that an animation frame costs what
// it changes rather than the whole window; GLX_MESA_copy_sub_buffer, where the GLX layer offers
// it.
class PartPresenter {
public:
  explicit PartPresenter(GLFWwindow* window) : window_(window) {
    if (glfwExtensionSupported("GLX_MESA_copy_sub_buffer") == GLFW_TRUE) {
      copy_ = reinterpret_cast<CopySubBuffer>(glfwGetProcAddress("glXCopySubBufferMESA"));
    }
  }

  bool available() const { return copy_ != nullptr; }

  void present(const SpinnerBackdrop::Area& area) const {
    copy_(glfwGetX11Display(), glfwGetGLXWindow(window_), area.x, area.y, area.width, area.height);
  }

private:
  using CopySubBuffer = void (*)(_XDisplay*, unsigned long, int, int, int, int);
  GLFWwindow* window_;
  CopySubBuffer copy_ = nullptr;
};

void draw_animation_frame(GLFWwindow* window, SpinnerBackdrop& backdrop, const PartPresenter& presenter,
                          gui::Clock::duration since_full) {
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  // The screen keeps the last full frame: only the changed part is drawn and put there.
  if (presenter.available()) {
    backdrop.draw_animation(since_full, SpinnerBackdrop::Part::changed);
    presenter.present(backdrop.changed_area());
    return;
  }
  backdrop.draw_animation(since_full, SpinnerBackdrop::Part::whole);
  glfwSwapBuffers(window);
}

} // namespace

Result<void> run_window(const WindowOptions& options, TiApp& app) {
  auto kept = gui::kept_atlas();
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

  WindowInput input;
  watch_input(window, input);
  {
    ImGuiSession imgui(window, fonts.get());
    queue_keys(window);
    SpinnerBackdrop backdrop;
    const PartPresenter presenter(window);
    gui::FramePacer pacer(gui::display_period(refresh_rate(window)));
    int frames_left = k_frames_per_wake;
    bool repaint = false;  // the last full frame asked for another
    bool spinning = false; // the last full frame drew spinners
    gui::Clock::time_point full_at;
    while (!glfwWindowShouldClose(window)) {
      if (frames_left > 0 || repaint || spinning) {
        wait_until(pacer.next_frame(frames_left == 0));
      } else if (gui::wants_timed_redraw(app.shell)) {
        // Wakes to look for an outcome; only one that has come, or input, draws a frame.
        glfwWaitEventsTimeout(k_timed_redraw_seconds);
      } else {
        glfwWaitEvents();
        frames_left = k_frames_per_wake;
      }
      // Input handled while the owed frames were drawn (a release in the last of them, say)
      // is owed its own frames, or what it opens would wait for the next input to be drawn; an
      // outcome that has come may open a window, which ImGui sizes in its second frame.
      const bool waiting = gui::message_waiting(app.shell);
      if (std::exchange(input.seen, false) || waiting) {
        frames_left = k_frames_per_wake;
      }
      int width = 0;
      int height = 0;
      glfwGetFramebufferSize(window, &width, &height);
      const gui::FrameKind kind = gui::frame_kind(gui::FrameNeeds{.frames_owed = frames_left > 0,
                                                                  .repaint_asked = repaint,
                                                                  .message_waiting = waiting,
                                                                  .spinning = spinning,
                                                                  .backdrop_kept = backdrop.kept(width, height)});
      if (kind == gui::FrameKind::none) {
        continue;
      }
      gui::Frame frame{gui::Clock::now()};
      pacer.frame_started(frame.now);
      if (kind == gui::FrameKind::animation) {
        draw_animation_frame(window, backdrop, presenter, frame.now - full_at);
        continue;
      }
      full_at = frame.now;
      spinning = draw_full_frame(window, app, frame, backdrop);
      frames_left = std::max(frames_left - 1, 0);
      repaint = frame.repaint;
    }
  }
  glfwDestroyWindow(window);
  return {};
}

} // namespace cti::main
