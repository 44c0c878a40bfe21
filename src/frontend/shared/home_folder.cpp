#include "frontend/shared/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace pc {

std::filesystem::path HomeFolder() {
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    if (const passwd* pw = getpwuid(getuid())) base = pw->pw_dir ? pw->pw_dir : "";
  }
  return base.empty() ? std::filesystem::path(".") : std::filesystem::path(base);
}

std::string InHomeFolder(const std::string& path) {
  if (path != "~" && path.rfind("~/", 0) != 0) return path;
  return HomeFolder().string() + path.substr(1);
}

}  // namespace pc
