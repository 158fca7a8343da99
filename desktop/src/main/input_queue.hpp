#pragma once

#include <deque>
#include <vector>

namespace cti::main {

// A key or character event as the window system reports it.
struct InputEvent {
  enum class Kind { key, character };
  Kind kind = Kind::key;
  int key = 0;
  int scancode = 0;
  int action = 0; // k_key_press, k_key_release or a repeat
  int mods = 0;
  unsigned codepoint = 0;
};

// The window system's key actions that change whether a key is down.
inline constexpr int k_key_release = 0;
inline constexpr int k_key_press = 1;

// The key and character events that came between two frames, handed to ImGui before each
// frame without losing one: ImGui reads whether each key is down once a frame, so a key
// pressed and released between two frames would never be seen down, and a key tapped twice would
// count once. Events are handed over in the order they came; the first that would change a key
// already changed for the frame waits, with every event after it, for the next frame.
class InputQueue {
public:
  void push(const InputEvent& event) { waiting_.push_back(event); }

  // The events the coming frame takes, in order.
  std::vector<InputEvent> take_for_frame();

  // True when events wait for a later frame.
  bool waiting() const { return !waiting_.empty(); }

private:
  std::deque<InputEvent> waiting_;
};

} // namespace cti::main
