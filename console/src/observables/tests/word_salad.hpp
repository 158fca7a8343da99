/*
 * Builds repeatable test text of at least a requested size from a fixed list of behaviour terms. A
 * fixed-seed std::mt19937 picks each word, each sentence length and each punctuation mark, so
 * every call with the same size returns the same text. Its heavy repetition of a few words gives
 * the text checks and finders input in which the same terms occur again and again.
 */
#pragma once

#include <random>
#include <string>
#include <vector>

namespace cti::observables {

// Sentences of a few behaviour terms in random order, which share six to nine words with many
// others and hold one another often.
inline std::string behaviour_word_salad(std::size_t bytes) {
  // The list holds multi-word terms, a quoted name and a path with backslashes, so one pick can
  // add spaces, quotes or backslashes to the text.
  const std::vector<std::string> words = {"created",
                                          "scheduled task",
                                          "persistence",
                                          "registry",
                                          "modified",
                                          "downloaded",
                                          "payload",
                                          "executable",
                                          "connects",
                                          "command and control",
                                          "server",
                                          "dropped",
                                          "file",
                                          "encrypted",
                                          "volume",
                                          "credential",
                                          "browser",
                                          "collected",
                                          "clipboard",
                                          "the",
                                          "operators",
                                          "loader",
                                          "every",
                                          "hour",
                                          "startup",
                                          "\"HarborSync\"",
                                          "C:\\Temp\\a.exe",
                                          "powershell",
                                          "service",
                                          "disabled",
                                          "event log",
                                          "token"};
  // The seed is fixed at 3, and the standard specifies the std::mt19937 sequence, so the output is
  // the same on every platform and run.
  std::mt19937 rng(3);
  std::string text;
  // The check runs only between sentences, so the result can exceed `bytes`; a `bytes` of 0 gives
  // an empty string.
  while (text.size() < bytes) {
    // Each sentence has 6 to 25 words, because rng() % 20 ranges from 0 to 19.
    const unsigned count = 6 + rng() % 20;
    for (unsigned k = 0; k < count; ++k) {
      // About one word in nine is followed by ". " instead of a space, which puts sentence breaks
      // inside a run of words.
      text += words[rng() % words.size()] + (rng() % 9 == 0 ? ". " : " ");
    }
    // One draw in three ends the sentence with ".\n"; otherwise a second draw chooses ". " or
    // "\n", so some sentences end with no period.
    text += rng() % 3 == 0 ? ".\n" : (rng() % 2 == 0 ? ". " : "\n");
  }
  return text;
}
} // namespace cti::observables
