#pragma once
// Variables this process puts into its own environment for the libraries it
// runs on (WebKit reads how to draw from there before any setting of ours
// can reach it), kept out of the programs it starts: a shell, and whatever
// runs in it, gets the environment the user started the program with.
#include <string>
#include <string_view>
#include <vector>

namespace velnorix::platform {

// Sets `name` to `value` and remembers it as the process's own, unless the
// environment has `name` already: then the user chose it, it stays as it is
// and children keep getting it. Returns whether it was set.
// Only while the process has a single thread (the top of main): setenv races
// every other thread's getenv.
bool set_for_own_libraries(const char* name, const char* value);

// The names set_for_own_libraries() set, to leave out of a child's environment.
std::vector<std::string> own_library_variables();
bool is_own_library_variable(std::string_view name);

}  // namespace velnorix::platform
