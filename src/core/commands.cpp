/*
 * Offers version_info() as a sync row without keys, so any arguments sent along go unread.
 */
#include "core/commands.h"

#include "core/events.h"

namespace velnorix {

Answer get_version_info() { return version_info(); }

std::vector<CommandRow> core_command_rows() {
  return {
      sync_command<&get_version_info>("get_version_info"),
  };
}

}  // namespace velnorix
