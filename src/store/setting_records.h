#pragma once
// The small records held inside Settings: the main window's bounds, the input
// bar's quick buttons and the remembered serial line set-ups.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "json/writer.h"

namespace velnorix::store {

// Outer position and size of the main window, physical pixels.
struct WindowBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

struct QuickButton {
  std::string id;
  std::string label;
  std::string command;
  friend bool operator==(const QuickButton&, const QuickButton&) = default;
};

struct SerialHistoryItem {
  std::string id;
  std::string name;
  std::string port_name;
  std::uint32_t baud_rate = 0;
  std::uint8_t data_bits = 0;
  std::uint8_t stop_bits = 0;
  std::string parity;
  std::string flow_control;
  friend bool operator==(const SerialHistoryItem&, const SerialHistoryItem&) = default;
};

Result<WindowBounds> window_bounds_from_json(const json::Value& value);
Result<QuickButton> quick_button_from_json(const json::Value& value);
Result<SerialHistoryItem> serial_history_item_from_json(const json::Value& value);

void window_bounds_to_json(const WindowBounds& bounds, json::Writer& out);
void quick_button_to_json(const QuickButton& button, json::Writer& out);
void serial_history_item_to_json(const SerialHistoryItem& item, json::Writer& out);
json::Value window_bounds_to_json(const WindowBounds& bounds);
json::Value quick_button_to_json(const QuickButton& button);
json::Value serial_history_item_to_json(const SerialHistoryItem& item);

}  // namespace velnorix::store
