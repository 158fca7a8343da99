#include "x11_window.hpp"

#include "patience.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <thread>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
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

// 32-bit pixels 0x..RRGGBB in this machine's byte order, as a 24-bit TrueColor screen gives.
bool xrgb32(const XImage& image) {
  constexpr bool little_endian = std::endian::native == std::endian::little;
  return image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
         image.blue_mask == 0xFF && image.byte_order == (little_endian ? LSBFirst : MSBFirst);
}

struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

bool g_shm_refused = false;

int note_shm_refused(Display*, XErrorEvent*) {
  g_shm_refused = true;
  return 0;
}

// `image` as 8-bit red, green, blue. Whole rows are read straight from the image where its
// layout allows: a pixel at a time through XGetPixel takes tens of milliseconds a window.
Capture to_capture(XImage& image) {
  Capture out;
  out.width = image.width;
  out.height = image.height;
  out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
  std::uint8_t* to = out.rgb.data();
  const bool packed = xrgb32(image);
  for (int y = 0; y < out.height; ++y) {
    const char* row = image.data + static_cast<std::ptrdiff_t>(y) * image.bytes_per_line;
    for (int x = 0; x < out.width; ++x) {
      unsigned long p = 0;
      if (packed) {
        std::uint32_t word = 0;
        std::memcpy(&word, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof word);
        p = word;
      } else {
        const unsigned long raw = XGetPixel(&image, x, y);
        p = (raw & image.red_mask) | (raw & image.green_mask) | (raw & image.blue_mask);
      }
      *to++ = static_cast<std::uint8_t>(p >> 16);
      *to++ = static_cast<std::uint8_t>(p >> 8);
      *to++ = static_cast<std::uint8_t>(p);
    }
  }
  return out;
}

} // namespace

// A shared-memory segment the server writes window images into: an image needs no copy through
// the connection, and a segment kept from one capture to the next no fresh pages, each of which
// costs a fault on first touch. Marked for removal once attached, so it goes with the last
// detach.
class SharedImage {
public:
  SharedImage(Display* d, const XWindowAttributes& attrs) : d_(d), width_(attrs.width), height_(attrs.height) {
    image_ = XShmCreateImage(d, attrs.visual, static_cast<unsigned>(attrs.depth), ZPixmap, nullptr, &segment_,
                             static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height));
    if (image_ == nullptr) {
      return;
    }
    segment_.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * attrs.height, IPC_CREAT | 0600);
    if (segment_.shmid < 0) {
      return;
    }
    void* at = shmat(segment_.shmid, nullptr, 0);
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (reinterpret_cast<std::intptr_t>(at) == -1) { // shmat's failure
      return;
    }
    segment_.shmaddr = image_->data = static_cast<char*>(at);
    segment_.readOnly = False;
    // A server that cannot reach the segment (a display elsewhere) refuses it with an error.
    g_shm_refused = false;
    const XErrorHandler previous = XSetErrorHandler(note_shm_refused);
    attached_ = XShmAttach(d, &segment_) != 0;
    XSync(d, False);
    XSetErrorHandler(previous);
    attached_ = attached_ && !g_shm_refused;
  }
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;
  ~SharedImage() {
    if (attached_) {
      XShmDetach(d_, &segment_);
      XSync(d_, False);
    }
    if (segment_.shmaddr != nullptr) {
      shmdt(segment_.shmaddr);
    }
    if (image_ != nullptr) {
      // The pixels are the segment's and the segment's facts this object's.
      image_->data = nullptr;
      image_->obdata = nullptr;
      XDestroyImage(image_);
    }
  }

  bool fits(const XWindowAttributes& attrs) const { return attrs.width == width_ && attrs.height == height_; }

  // The window's pixels now, or null when the server could not give them this way.
  XImage* read(unsigned long window) {
    return attached_ && XShmGetImage(d_, window, image_, 0, 0, AllPlanes) ? image_ : nullptr;
  }

private:
  Display* d_;
  int width_;
  int height_;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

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
  shared_.reset();
  if (display_ != nullptr) {
    XCloseDisplay(as_display(display_));
  }
}

std::optional<unsigned long> X11Session::wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
  Display* d = as_display(display_);
  const auto deadline = std::chrono::steady_clock::now() + patient(limit);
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
  if (!XGetWindowAttributes(d, window, &attrs)) {
    return {};
  }
  if (XShmQueryExtension(d)) {
    if (!shared_ || !shared_->fits(attrs)) {
      shared_.reset(); // detached before the next is attached
      shared_ = std::make_unique<SharedImage>(d, attrs);
    }
    if (XImage* image = shared_->read(window)) {
      return to_capture(*image);
    }
  }
  const std::unique_ptr<XImage, ImageFree> image(XGetImage(d, window, 0, 0, static_cast<unsigned>(attrs.width),
                                                           static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap));
  return image ? to_capture(*image) : Capture{};
}

bool X11Session::wait_for_pixel(unsigned long window, int x, int y, std::uint32_t rgb,
                                std::chrono::milliseconds limit) {
  Display* d = as_display(display_);
  const auto deadline = std::chrono::steady_clock::now() + patient(limit);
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
  // program read it, the one after has read it. A press or a key always wakes the program, which
  // then draws: a pause before its frames is a busy machine, not an idle program, and moving on
  // then would let the next input (the pointer leaving a button, say) overtake this one.
  await_frames(window, 2, patient(std::chrono::seconds(2)), false);
}

void X11Session::redraw(unsigned long window) {
  Display* d = as_display(display_);
  // The window has no background of its own, so the clearing draws nothing: only the exposure
  // reaches the program, which draws its frames owed to input.
  XClearArea(d, window, 0, 0, 1, 1, True);
  XSync(d, False);
  await_frames(window, 3, patient(std::chrono::seconds(2)), false);
}

void X11Session::move_pointer(unsigned long window, int x, int y) {
  warp_pointer(as_display(display_), window, x, y);
  // A move to where the pointer already is reaches no program: this may draw nothing.
  wait_for_frames(window, 2, std::chrono::seconds(1));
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

// The keys that carry no symbol: a character without a key of its own is put on one of them
// while it is typed.
std::vector<KeyCode> spare_keys(Display* d) {
  int first = 0;
  int last = 0;
  XDisplayKeycodes(d, &first, &last);
  int per_key = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &per_key);
  std::vector<KeyCode> spare;
  for (int code = first; code <= last; ++code) {
    const KeySym* key = syms + static_cast<std::ptrdiff_t>(code - first) * per_key;
    if (std::all_of(key, key + per_key, [](KeySym sym) { return sym == NoSymbol; })) {
      spare.push_back(static_cast<KeyCode>(code));
    }
  }
  XFree(syms);
  return spare;
}

} // namespace

void X11Session::type_text(unsigned long window, std::string_view text) {
  Display* d = as_display(display_);
  // Each character beyond ASCII goes on a spare key of its own as its Unicode keysym, kept there
  // until the program has read every press: it looks the symbol up when it reads the press.
  std::map<char32_t, KeyCode> placed;
  std::vector<KeyCode> spare = spare_keys(d);
  std::vector<char32_t> typed;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text::decode_at(text, pos);
    typed.push_back(c);
    if (c < 0x80 || placed.contains(c) || spare.empty()) {
      continue;
    }
    KeySym sym = 0x01000000 | static_cast<KeySym>(c);
    XChangeKeyboardMapping(d, spare.back(), 1, &sym, 1);
    placed.emplace(c, spare.back());
    spare.pop_back();
  }
  XSync(d, False);
  // The toolkit queues typed characters: a frame reads all that came before it.
  for (const char32_t c : typed) {
    if (const auto key = placed.find(c); key != placed.end()) {
      XTestFakeKeyEvent(d, key->second, True, CurrentTime);
      XTestFakeKeyEvent(d, key->second, False, CurrentTime);
      XSync(d, False);
    } else if (c < 0x80) {
      // Printable ASCII characters are their own keysyms.
      send_key(d, static_cast<KeySym>(c), true);
      send_key(d, static_cast<KeySym>(c), false);
    }
  }
  let_input_land(window);
  for (const auto& [c, code] : placed) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(d, code, 1, &none, 1);
  }
  XSync(d, False);
}

void X11Session::tap_keys(unsigned long window, std::initializer_list<std::string_view> keysyms) {
  Display* d = as_display(display_);
  for (const std::string_view name : keysyms) {
    const KeySym sym = XStringToKeysym(std::string(name).c_str());
    send_key(d, sym, true);
    send_key(d, sym, false);
  }
  let_input_land(window);
}

void X11Session::press_keys(unsigned long window, std::initializer_list<std::string_view> keysyms) {
  Display* d = as_display(display_);
  std::vector<KeySym> syms;
  for (const std::string_view name : keysyms) {
    syms.push_back(XStringToKeysym(std::string(name).c_str()));
  }
  // All at once: the program hands a frame every press before the first release of a key it
  // has pressed, so the keys are down together for one frame however slowly it draws. Held
  // until it had read them, a slow frame would let ImGui take a key held that long as repeating.
  for (const KeySym sym : syms) {
    send_key(d, sym, true);
  }
  for (auto it = syms.rbegin(); it != syms.rend(); ++it) {
    send_key(d, *it, false);
  }
  let_input_land(window);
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
  await_frames(window, count, limit, true);
}

void X11Session::wait_for_animation(unsigned long window, int count, std::chrono::milliseconds limit) {
  await_frames(window, count, limit, false);
}

void X11Session::await_frames(unsigned long window, int count, std::chrono::milliseconds limit, bool stop_when_idle) {
  Display* d = as_display(display_);
  // Without the DAMAGE extension no frame is seen: the moment is all there is to wait.
  stop_when_idle = stop_when_idle || damage_event_base_ < 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const long since = frames_drawn(window);
  long drawn = since;
  auto last_frame = std::chrono::steady_clock::now();
  while (drawn < since + count) {
    const auto now = std::chrono::steady_clock::now();
    // A program that draws nothing for a while waits for input: there is nothing more to see.
    if ((stop_when_idle && now - last_frame >= k_idle) || now >= deadline) {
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
