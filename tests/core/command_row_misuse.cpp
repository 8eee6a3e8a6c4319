// Rows that disagree with their bodies must not compile. CTest compiles this
// file once per case and looks for the diagnostic; case 0 is the control
// that compiles.
#include "core/command_row.h"

namespace velnorix {

Answer two_keys(AppHandle&, const std::string& id, std::uint16_t cols) {
  (void)id;
  (void)cols;
  return json::json_null();
}
Answer state_after_key(const std::string& id, AppHandle& app) {
  (void)id;
  (void)app;
  return json::json_null();
}
Answer unreadable(int count) {
  (void)count;
  return json::json_null();
}
AsyncAnswer async_body(std::string id) { co_return json::json_string(id); }

CommandRow misuse() {
#if MISUSE_CASE == 0
  return sync_command<&two_keys>("ok", {"id", "cols"});
#elif MISUSE_CASE == 1
  return sync_command<&two_keys>("too_few_keys", {"id"});
#elif MISUSE_CASE == 2
  return sync_command<&state_after_key>("state_after_key", {"id"});
#elif MISUSE_CASE == 3
  return sync_command<&unreadable>("unreadable", {"count"});
#elif MISUSE_CASE == 4
  return sync_command<&async_body>("async_as_sync", {"id"});
#endif
}

}  // namespace velnorix
