/*
 * Builds the path from the environment, then the user database, afresh on each call, and creates
 * nothing.
 */
#include "platform/data_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velnorix::platform {

Result<std::filesystem::path> data_directory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // Relative values are ignored, as the XDG base directory rules ask.
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      // Covers an unset or empty HOME. The entry is static storage that a later getpwuid may
      // overwrite, so base copies the string below.
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return error("unknown path");
    base = std::filesystem::path(home) / ".config";
  }
  return base / std::string(kAppIdentifier);
}

}  // namespace velnorix::platform
