/*
 * Offers the version information as a command row whose body just forwards to version_info.
 */
#include "main/commands.h"

#include "main/events.h"

namespace velnorix {

Answer get_version_info() { return version_info(); }

std::vector<CommandRow> core_command_rows() {
  return {
      sync_command<&get_version_info>("get_version_info"),
  };
}

}  // namespace velnorix
