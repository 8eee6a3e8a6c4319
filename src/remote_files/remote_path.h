#pragma once
// Remote paths as texts with "/" separators, and the name rule that turns a
// path (remote, or a local one from any platform) into one file name.
#include <optional>
#include <string>
#include <string_view>

namespace velnorix::remote_files {

// The path of `name` inside `dir`: the name loses its leading and trailing
// "/", the directory its trailing "/", and one "/" joins them ("/" + name
// when dir is exactly "/").
std::string join_remote_path(std::string_view dir, std::string_view name);

// The parent directory, or none at "/", for "//" and for a path without "/".
std::optional<std::string> remote_parent_path(std::string_view path);

// The last component of a path split at every "/" and "\", ignoring empty
// and "." components and a leading drive ("C:") or UNC server and share.
// None when nothing is left or the last component is "..". The result is
// never empty and never holds a separator, so it always names one entry
// directly inside a chosen folder.
std::optional<std::string> file_name_of(std::string_view path);

}  // namespace velnorix::remote_files
