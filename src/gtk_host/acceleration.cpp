#include "gtk_host/acceleration.h"

#include <filesystem>
#include <system_error>

namespace velnorix::gtk_host {
namespace {

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy() {
  // Asked once: the machine does not grow a GPU while the program runs.
  static const bool gpu = has_render_node();
  if (gpu) return std::nullopt;
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace velnorix::gtk_host
