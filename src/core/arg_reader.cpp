/*
 * Words the errors for command arguments, so that a missing key and a value its reader rejects
 * both open with the same frame.
 */
#include "core/arg_reader.h"

namespace velnorix {

std::string argument_frame(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

Error missing_key(std::string_view command, std::string_view key) {
  return error(argument_frame(command, key) + "command " + std::string(command) + " missing required key " +
               std::string(key));
}

}  // namespace velnorix
