/*
 * Keeps one process-wide list of variable names under a mutex; setting a variable adds to it, and
 * both queries read it.
 */
#include "platform/own_environment.h"

#include <stdlib.h>

#include <algorithm>
#include <mutex>

namespace velnorix::platform {
namespace {

struct OwnVariables {
  std::mutex mutex;
  std::vector<std::string> names;
};

OwnVariables& own() {
  static OwnVariables vars;
  return vars;
}

}  // namespace

bool set_for_own_libraries(const char* name, const char* value) {
  // A variable that is present but empty also counts as the user's choice.
  if (::getenv(name)) return false;
  if (::setenv(name, value, 0) != 0) return false;
  auto& vars = own();
  std::lock_guard lock(vars.mutex);
  if (std::find(vars.names.begin(), vars.names.end(), name) == vars.names.end()) vars.names.emplace_back(name);
  return true;
}

std::vector<std::string> own_library_variables() {
  auto& vars = own();
  std::lock_guard lock(vars.mutex);
  // The copy is made under the lock, so the caller can walk it without holding the mutex.
  return vars.names;
}

bool is_own_library_variable(std::string_view name) {
  auto& vars = own();
  std::lock_guard lock(vars.mutex);
  return std::find(vars.names.begin(), vars.names.end(), name) != vars.names.end();
}

}  // namespace velnorix::platform
