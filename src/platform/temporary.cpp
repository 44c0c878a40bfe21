#include "platform/temporary.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pc::temporary {

namespace {
constexpr std::string_view kPart = ".part";
}  // namespace

std::string NameFor(std::string_view name) {
  return "." + std::string(name) + "." + std::to_string(::getpid()) + std::string(kPart);
}

long Owner(std::string_view temporary, std::string* final) {
  if (temporary.size() < 2 + kPart.size() || temporary.front() != '.' ||
      temporary.substr(temporary.size() - kPart.size()) != kPart) {
    return 0;
  }
  const std::string_view inner = temporary.substr(1, temporary.size() - 1 - kPart.size());
  const size_t dot = inner.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == inner.size()) return 0;
  long pid = 0;
  for (size_t i = dot + 1; i < inner.size(); ++i) {
    if (inner[i] < '0' || inner[i] > '9' || pid > 1'000'000'000) return 0;
    pid = pid * 10 + (inner[i] - '0');
  }
  if (final) *final = std::string(inner.substr(0, dot));
  return pid;
}

void RemoveLeftovers(const std::filesystem::path& dir,
                     FunctionRef<bool(const std::string&)> takes) {
  // One listing of the folder: a name that is no temporary is passed over
  // before anything is asked of it.
  std::vector<std::filesystem::path> dead;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* e = ::readdir(listing)) {
    std::string final;
    const long pid = Owner(e->d_name, &final);
    if (pid <= 0 || !takes(final)) continue;
    // A temporary is a plain file; a folder or a link of such a name is not one.
    const std::filesystem::path path = dir / e->d_name;
    struct stat st {};
    if (e->d_type != DT_REG &&
        (e->d_type != DT_UNKNOWN || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
      continue;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) dead.push_back(path);
  }
  ::closedir(listing);
  for (const std::filesystem::path& path : dead) ::unlink(path.c_str());
}

}  // namespace pc::temporary
