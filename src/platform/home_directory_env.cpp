/*
 * Picks the home folder from a fixed order of environment variables and resolves a leading tilde
 * against it.
 */
#include "platform/home_directory.h"

#include <cstdlib>

namespace velnorix::platform {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  if (drive && path) return std::filesystem::path(drive) / path;
  return ".";
}

std::filesystem::path expand_user_path(const std::string& path) {
  if (path == "~") return home_dir();
  // Both characters go, since joining the absolute "/logs" would replace the home directory;
  // "~/logs" appends just "logs".
  if (path.starts_with("~/")) return home_dir() / path.substr(2);
  return path;
}

}  // namespace velnorix::platform
