#pragma once
// The terminal views' palette: 20 colour texts, stored as given and never
// interpreted here.
#include <string>

#include "base/result.h"
#include "json/value.h"
#include "json/writer.h"

namespace velnorix::store {

struct TerminalTheme {
  std::string background;
  std::string foreground;
  std::string cursor;
  std::string selection_background;
  std::string black;
  std::string red;
  std::string green;
  std::string yellow;
  std::string blue;
  std::string magenta;
  std::string cyan;
  std::string white;
  std::string bright_black;
  std::string bright_red;
  std::string bright_green;
  std::string bright_yellow;
  std::string bright_blue;
  std::string bright_magenta;
  std::string bright_cyan;
  std::string bright_white;
  friend bool operator==(const TerminalTheme&, const TerminalTheme&) = default;
};

// The palette of the default settings.
TerminalTheme default_terminal_theme();

Result<TerminalTheme> terminal_theme_from_json(const json::Value& value);
void terminal_theme_to_json(const TerminalTheme& theme, json::Writer& out);
json::Value terminal_theme_to_json(const TerminalTheme& theme);

}  // namespace velnorix::store
