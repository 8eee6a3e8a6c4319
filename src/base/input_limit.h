#pragma once
// How much input one session may hold that its peer (a shell, a server, a
// serial line) has not taken yet. A program that stops reading would
// otherwise let every paste grow the back end without end; past the limit a
// write is refused whole, so what was already accepted still goes out
// complete and in order, and the user can type again once it has drained.
#include <cstddef>
#include <string>

namespace velnorix {

inline constexpr std::size_t kPendingInputLimit = 4 * 1024 * 1024;

// Whether `adding` more bytes fit beside `pending` ones.
inline bool input_fits(std::size_t pending, std::size_t adding, std::size_t limit = kPendingInputLimit) {
  return adding <= limit && pending <= limit - adding;
}

inline std::string input_full_text(std::size_t limit = kPendingInputLimit) {
  return "Input refused: the session has not taken the " + std::to_string(limit) +
         " bytes of input already waiting for it";
}

}  // namespace velnorix
