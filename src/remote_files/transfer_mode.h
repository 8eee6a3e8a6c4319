#pragma once
// Which protocol carries a file transfer, as the page names it in `mode`.
#include <string_view>

#include "core/arg_reader.h"

namespace velnorix::remote_files {

enum class SshTransferMode { Sftp, Scp };

// In the order of the enumerators.
inline constexpr std::string_view kTransferModeNames[] = {"sftp", "scp"};

}  // namespace velnorix::remote_files

namespace velnorix {

// A name, or an object with one of the names as its only key.
template <>
struct ArgReader<remote_files::SshTransferMode> {
  static Result<remote_files::SshTransferMode> read(const json::Value& v) {
    return read_enum_argument<remote_files::SshTransferMode>(v, remote_files::kTransferModeNames);
  }
};

}  // namespace velnorix
