#pragma once
// The payloads shared by every session kind and the version answer, in their
// fixed compact JSON form.
#include <string_view>

#include "json/json_text.h"

namespace velnorix {

inline constexpr std::string_view kVersion = "0.2.3";
inline constexpr std::string_view kBuildTime = "2026-03-19 22:24:41";

// {"id":…,"data":…}: payload of "pty-output", and of "ssh-connected" with empty data.
json::JsonText pty_output_event(std::string_view id, std::string_view data);
// {"id":…,"message":…}: payload of "pty-exit".
json::JsonText pty_exit_event(std::string_view id, std::string_view message);
// {"id":…}: payload of "serial-connected".
json::JsonText session_connected_event(std::string_view id);
// {"version":"0.2.3","build_time":"2026-03-19 22:24:41"}
json::JsonText version_info();

}  // namespace velnorix
