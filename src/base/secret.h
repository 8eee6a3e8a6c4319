#pragma once
// A password, passphrase or key text: held in one place, moved but never
// copied behind anyone's back (copy() is the only way to a second one), and
// its bytes overwritten whenever a holder lets go of them: on destruction,
// when another value is assigned, and in the string it was taken from.
// Without a text it stands for "none given".
#include <string.h>  // explicit_bzero

#include <optional>
#include <string>
#include <utility>

namespace velnorix {

class Secret {
 public:
  Secret() = default;
  Secret(std::nullopt_t) {}
  // Takes the text over; what the moved-from string keeps of it (a short
  // string's inline buffer) is wiped there.
  Secret(std::optional<std::string>&& text) : text_(std::move(text)) {
    if (text) wipe(*text);
  }
  Secret(std::string&& text) : text_(std::move(text)) { wipe(text); }
  // A copy of a text whose holder keeps it (and wipes it, or not, itself).
  Secret(const std::optional<std::string>& text) : text_(text) {}
  Secret(const std::string& text) : text_(text) {}
  ~Secret() { clear(); }
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      clear();
      text_ = std::move(other.text_);
      other.clear();
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // A second holder, wiped in its own time.
  Secret copy() const {
    Secret twin;
    twin.text_ = text_;
    return twin;
  }
  // The text for the call that needs it; none when none was given.
  const std::optional<std::string>& text() const { return text_; }
  bool has_value() const { return text_.has_value(); }

 private:
  static void wipe(std::string& s) {
    // The whole buffer, not just the length: a shorter value assigned
    // earlier may have left the tail of a longer one.
    explicit_bzero(s.data(), s.capacity());
    s.clear();
  }
  void clear() {
    if (text_) wipe(*text_);
    text_.reset();
  }

  std::optional<std::string> text_;
};

}  // namespace velnorix
