/*
 * Checks how InputQueue splits queued keyboard and character events into frames so that a press
 * and its release never land in the same frame. Each case pushes all its events at once, then
 * drains the queue one frame at a time through frames_taken. The expected frames show the rules: a
 * key released in the frame that pressed it is cut off to the next frame, chords share a frame,
 * typed characters stay in order with keys, and repeats ride along with their press.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/input_queue.hpp"

namespace cti::main {
namespace {

// Named key codes; k_repeat is the action value printed as "~".
constexpr int k_tab = 258;
constexpr int k_ctrl = 341;
constexpr int k_f = 70;
constexpr int k_backspace = 259;
constexpr int k_repeat = 2;

// Only the kind, key and action fields are set; the other fields stay zero.
InputEvent key_event(int key, int action) { return InputEvent{InputEvent::Kind::key, key, 0, action, 0, 0}; }
InputEvent char_event(char c) { return InputEvent{InputEvent::Kind::character, 0, 0, 0, 0, static_cast<unsigned>(c)}; }

// What each frame takes, written as "key+", "key-", "key~" (repeat) or the character typed.
std::vector<std::string> frames_taken(const std::vector<InputEvent>& events) {
  InputQueue queue;
  for (const InputEvent& event : events) {
    queue.push(event);
  }
  std::vector<std::string> frames;
  // Drains the queue: each pass takes exactly one frame's events, so the result has one string per
  // frame.
  while (queue.waiting()) {
    std::string frame;
    for (const InputEvent& event : queue.take_for_frame()) {
      if (event.kind == InputEvent::Kind::character) {
        frame += static_cast<char>(event.codepoint);
      } else {
        // Any action other than press or release, such as k_repeat, prints as "~".
        frame += std::to_string(event.key) + (event.action == k_key_press     ? "+"
                                              : event.action == k_key_release ? "-"
                                                                              : "~");
      }
      frame += ' ';
    }
    frames.push_back(frame);
  }
  return frames;
}

// Each case lists the events pushed before any frame and the frames expected back. For example, a
// tap pushes press then release of Tab and comes out as two frames, "258+ " and "258- ".
TEST(InputQueue, EveryKeyIsSeenDownForAFrameAndNothingIsTakenTwice) {
  const struct {
    const char* what;
    std::vector<InputEvent> events;
    std::vector<std::string> frames;
  } cases[] = {
      {"a tap between two frames",
       {key_event(k_tab, k_key_press), key_event(k_tab, k_key_release)},
       {"258+ ", "258- "}},
      {"two taps",
       {key_event(k_tab, 1), key_event(k_tab, 0), key_event(k_tab, 1), key_event(k_tab, 0)},
       {"258+ ", "258- ", "258+ ", "258- "}},
      {"a chord: both keys down in one frame",
       {key_event(k_ctrl, 1), key_event(k_f, 1), key_event(k_f, 0), key_event(k_ctrl, 0)},
       {"341+ 70+ ", "70- 341- "}},
      // Typed text and the keys between it keep their order.
      {"typing and erasing",
       {char_event('a'), char_event('b'), key_event(k_backspace, 1), key_event(k_backspace, 0), char_event('c')},
       {"a b 259+ ", "259- c "}},
      {"repeats change nothing",
       {key_event(k_tab, 1), key_event(k_tab, k_repeat), key_event(k_tab, k_repeat), key_event(k_tab, 0)},
       {"258+ 258~ 258~ ", "258- "}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frames_taken(c.events), c.frames) << c.what;
  }
}

} // namespace
} // namespace cti::main
