#pragma once
// Shift+PageUp and Shift+PageDown for the terminal, taken before the view.
//
// WebKit hands the page one key event at a time, the next only once the page
// has answered the last, a round trip between the program and the web
// process each time: a burst of 50 presses (a held key's repeat catching up,
// a person leaning on the key) spends tens of milliseconds in those trips
// alone before the page can paint its one scroll. While the page says its
// terminal has the keyboard, these presses (and their releases) are taken
// here instead, and every press that came before the main loop went idle is
// handed to the page in one event, in order. The page scrolls once for all
// of them, exactly as for the same presses through the view.
//
// Pure: the window feeds it the key events and sends what it collected.
#include <cstddef>
#include <string>
#include <vector>

namespace velnorix::gtk_host {

class PageKeys {
 public:
  enum class Key { PageUp, PageDown, Other };
  struct Event {
    bool press = true;
    Key key = Key::Other;
    // Shift held, and no other modifier (Control, Alt, Super, Meta, Hyper).
    bool shift_alone = false;
    // The physical key, which its release names too.
    unsigned keycode = 0;
  };

  // Whether the page wants the presses now (its terminal has the keyboard).
  void set_wanted(bool wanted);

  // True when the event is taken: the view must not get it. A release is
  // taken when its press was, whatever the page wants since.
  bool take(const Event& event);

  bool has_presses() const { return !runs_.empty(); }
  // So many runs wait that they must be handed over now, before the next
  // event (memory stays bounded, order kept).
  bool full() const;
  // The presses taken since the last call, oldest first, as the payload of
  // the page's "page-keys" event: {"steps":[{"up":true,"count":N},...]},
  // one entry a run of presses of one direction.
  std::string drain_json();

 private:
  struct Run {
    bool up;
    std::size_t count;
  };
  bool wanted_ = false;
  std::vector<Run> runs_;
  // Keys whose press was taken and whose release has not come yet.
  std::vector<unsigned> held_;
};

}  // namespace velnorix::gtk_host
