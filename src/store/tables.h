#pragma once
// The field tables of the stored records: one table per record serves every
// road (command argument, merged settings, connections.json text, both text
// forms and the JSON value).
#include "json/record.h"
#include "store/saved_connection.h"
#include "store/settings.h"

namespace velnorix::store {

const json::RecordTable<TerminalTheme>& terminal_theme_table();
const json::RecordTable<WindowBounds>& window_bounds_table();
const json::RecordTable<QuickButton>& quick_button_table();
const json::RecordTable<SerialHistoryItem>& serial_history_item_table();
const json::RecordTable<Settings>& settings_table();
const json::RecordTable<SavedConnection>& saved_connection_table();

}  // namespace velnorix::store
