#include "logs/commands.h"

#include <chrono>
#include <filesystem>

#include "base/nul_bytes.h"
#include "base/utf8_decoder.h"
#include "logs/log_files.h"
#include "logs/open_logs.h"
#include "platform/files.h"
#include "platform/home_directory.h"

namespace velnorix::logs {
namespace {

namespace fs = std::filesystem;

std::string display_path(const fs::path& path) {
  Utf8StreamDecoder decoder;
  return decoder.decode(path.native()) + decoder.finish();
}

std::uint64_t seconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

Answer save_terminal_log(const std::string& content, const std::string& tab_name) {
  const fs::path folder = platform::home_dir() / "Velnorix" / "logs";
  if (auto made = platform::ensure_directory(folder); !made) return made.err();
  const fs::path target = folder / log_file_name(seconds_since_epoch(), tab_name);
  // Written through a temporary file and a rename: never seen half-written.
  if (auto written = platform::replace_file_atomically(target, content); !written) return written.err();
  return json::json_string(display_path(target));
}

Answer append_to_log(const std::string& path, const std::string& content) {
  // Refused before any folder on the way is made.
  if (auto clean = refuse_nul_bytes(path, "The path"); !clean) return clean.err();
  // Lives until exit, when it closes every file it holds.
  static OpenLogs open_logs;
  if (auto written = open_logs.append(platform::expand_user_path(path), content); !written) return written.err();
  return json::json_null();
}

std::vector<CommandRow> command_rows() {
  return {
      sync_command<&save_terminal_log>("save_terminal_log", {"content", "tabName"}),
      // Each log's bytes keep the order of the calls, and an answer still
      // means they are in the file.
      file_command<&append_to_log>("append_to_log", {"path", "content"}),
  };
}

}  // namespace velnorix::logs
