#include "gtk_host/acceleration.h"

#include <filesystem>
#include <system_error>

#include "platform/own_environment.h"

namespace velnorix::gtk_host {
namespace {

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// Asked once: the machine does not grow a GPU while the program runs.
bool gpu() {
  static const bool found = has_render_node();
  return found;
}

}  // namespace

std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy() {
  if (gpu()) return std::nullopt;
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

void choose_compositing_before_start() {
  if (!gpu()) platform::set_for_own_libraries("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
}

}  // namespace velnorix::gtk_host
