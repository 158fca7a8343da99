#include "x11_window.hpp"

#include <thread>

#include <poll.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <stb_image_write.h>

namespace cti::test {

namespace {

Display* as_display(void* d) { return static_cast<Display*>(d); }

// No frame for this long after one has been drawn: the program waits for input.
constexpr std::chrono::milliseconds k_idle{100};

int g_damage_error_base = -1;
XErrorHandler g_next_error_handler = nullptr;

// The damage of a window that has closed goes with it, while its last report may still wait in
// the queue: taking that damage away fails harmlessly. Every other error goes on as before.
int ignore_gone_damage(Display* d, XErrorEvent* error) {
  if (error->error_code == g_damage_error_base + BadDamage) {
    return 0;
  }
  return g_next_error_handler != nullptr ? g_next_error_handler(d, error) : 0;
}

std::string window_title(Display* d, Window w) {
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  } else if (char* name = nullptr; XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

std::optional<Window> find_titled(Display* d, Window root, const std::string& title) {
  Window root_out = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, root, &root_out, &parent, &children, &count)) {
    return std::nullopt;
  }
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
        window_title(d, children[i]) == title) {
      found = children[i];
    } else {
      found = find_titled(d, children[i], title);
    }
  }
  if (children != nullptr) {
    XFree(children);
  }
  return found;
}

} // namespace

std::uint32_t Capture::at(int x, int y) const {
  const std::size_t i =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

bool Capture::save_png(const std::string& path) const {
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

X11Session::X11Session() : display_(XOpenDisplay(nullptr)) {
  int error_base = 0;
  if (display_ == nullptr || !XDamageQueryExtension(as_display(display_), &damage_event_base_, &error_base)) {
    damage_event_base_ = -1;
    return;
  }
  if (g_damage_error_base < 0) {
    g_damage_error_base = error_base;
    g_next_error_handler = XSetErrorHandler(ignore_gone_damage);
  }
}

X11Session::~X11Session() {
  if (display_ != nullptr) {
    XCloseDisplay(as_display(display_));
  }
}

std::optional<unsigned long> X11Session::wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
  Display* d = as_display(display_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (auto w = find_titled(d, DefaultRootWindow(d), title)) {
      frames_drawn(*w); // counted from now on
      return *w;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

WindowFacts X11Session::facts(unsigned long window) {
  Display* d = as_display(display_);
  WindowFacts out;
  out.title = window_title(d, window);
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, window, &attrs)) {
    out.width = attrs.width;
    out.height = attrs.height;
  }
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(d, window, &hints, &supplied) && (hints.flags & PMinSize)) {
    out.min_width = hints.min_width;
    out.min_height = hints.min_height;
  }
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  if (XGetWindowProperty(d, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (count == 2) {
      // 32-bit properties come back as longs.
      const auto* values = reinterpret_cast<const long*>(data);
      out.icon_width = static_cast<int>(values[0]);
      out.icon_height = static_cast<int>(values[1]);
    }
    XFree(data);
  }
  return out;
}

Capture X11Session::capture(unsigned long window) {
  Display* d = as_display(display_);
  XWindowAttributes attrs;
  Capture out;
  if (!XGetWindowAttributes(d, window, &attrs)) {
    return out;
  }
  XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) {
    return out;
  }
  out.width = attrs.width;
  out.height = attrs.height;
  out.rgb.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      out.rgb.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
      out.rgb.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
      out.rgb.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
    }
  }
  XDestroyImage(image);
  return out;
}

bool X11Session::wait_for_pixel(unsigned long window, int x, int y, std::uint32_t rgb,
                                std::chrono::milliseconds limit) {
  Display* d = as_display(display_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (XImage* image = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
      const unsigned long p = XGetPixel(image, 0, 0);
      XDestroyImage(image);
      if ((p & 0xFFFFFF) == rgb) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

void warp_pointer(Display* d, Window window, int x, int y) {
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(d, -1, root_x, root_y, CurrentTime);
  XSync(d, False);
}

} // namespace

void X11Session::let_input_land(unsigned long window) {
  // Sent input has reached the server (XSync). The frame under way may have begun before the
  // program read it, the one after has read it.
  wait_for_frames(window, 2, std::chrono::seconds(1));
}

void X11Session::move_pointer(unsigned long window, int x, int y) {
  warp_pointer(as_display(display_), window, x, y);
  let_input_land(window);
}

void X11Session::click(unsigned long window, int x, int y, std::optional<std::chrono::milliseconds> hold) {
  Display* d = as_display(display_);
  // The toolkit reads where the pointer is when it reads the press, in the same frame.
  warp_pointer(d, window, x, y);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  if (hold) {
    std::this_thread::sleep_for(*hold);
  } else {
    let_input_land(window);
  }
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  // The toolkit reads the pointer's state once per frame: a move that reached it in the frame
  // of the release would turn the click into a release elsewhere.
  let_input_land(window);
}

namespace {

// Presses (or releases) one key, with Shift held when the keysym sits on the key's second level.
void send_key(Display* d, KeySym sym, bool press) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym;
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  if (shifted && press) {
    XTestFakeKeyEvent(d, shift, True, CurrentTime);
  }
  XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime);
  if (shifted && !press) {
    XTestFakeKeyEvent(d, shift, False, CurrentTime);
  }
  XSync(d, False);
}

} // namespace

void X11Session::type_text(std::string_view text) {
  Display* d = as_display(display_);
  for (const char c : text) {
    // Printable ASCII characters are their own keysyms.
    const KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
    send_key(d, sym, true);
    send_key(d, sym, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void X11Session::press_keys(std::initializer_list<std::string_view> keysyms) {
  Display* d = as_display(display_);
  std::vector<KeySym> syms;
  for (const std::string_view name : keysyms) {
    syms.push_back(XStringToKeysym(std::string(name).c_str()));
  }
  for (const KeySym sym : syms) {
    send_key(d, sym, true);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto it = syms.rbegin(); it != syms.rend(); ++it) {
    send_key(d, *it, false);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::optional<std::string> X11Session::clipboard_text(std::chrono::milliseconds limit) {
  Display* d = as_display(display_);
  const Window requestor = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom property = XInternAtom(d, "CTI_TEST_CLIPBOARD", False);
  XConvertSelection(d, clipboard, utf8, property, requestor, CurrentTime);
  XFlush(d);
  std::optional<std::string> text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  XEvent event;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!XCheckTypedWindowEvent(d, requestor, SelectionNotify, &event)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (event.xselection.property == None) {
      break;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      text.emplace(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    break;
  }
  XDestroyWindow(d, requestor);
  return text;
}

bool X11Session::resize(unsigned long window, int width, int height, std::chrono::milliseconds limit) {
  Display* d = as_display(display_);
  XResizeWindow(d, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(d, False);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, window, &attrs) && attrs.width == width && attrs.height == height) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void X11Session::request_close(unsigned long window) {
  Display* d = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
}

long X11Session::frames_drawn(unsigned long window) {
  Display* d = as_display(display_);
  if (damage_event_base_ < 0) {
    return 0;
  }
  auto [it, created] = damage_.try_emplace(window, 0, 0);
  if (created) {
    it->second.first = XDamageCreate(d, window, XDamageReportNonEmpty);
  }
  XEvent event;
  while (XCheckTypedEvent(d, damage_event_base_ + XDamageNotify, &event)) {
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    // Taking the damage away makes the next drawing report again: one report per frame.
    XDamageSubtract(d, notify.damage, None, None);
    if (const auto drawn = damage_.find(notify.drawable); drawn != damage_.end()) {
      ++drawn->second.second;
    }
  }
  return it->second.second;
}

void X11Session::wait_for_frames(unsigned long window, int count, std::chrono::milliseconds limit) {
  Display* d = as_display(display_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const long since = frames_drawn(window);
  long drawn = since;
  auto last_frame = std::chrono::steady_clock::now();
  while (drawn < since + count) {
    const auto now = std::chrono::steady_clock::now();
    // A program that draws nothing for a while waits for input: there is nothing more to see.
    if (now - last_frame >= k_idle || now >= deadline) {
      return;
    }
    XFlush(d);
    pollfd readable{ConnectionNumber(d), POLLIN, 0};
    (void)::poll(&readable, 1, 10);
    XEventsQueued(d, QueuedAfterReading);
    if (const long now_drawn = frames_drawn(window); now_drawn != drawn) {
      drawn = now_drawn;
      last_frame = std::chrono::steady_clock::now();
    }
  }
}

} // namespace cti::test
