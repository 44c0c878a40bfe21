#include "platform/temporary.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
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
  std::error_code ec;
  std::vector<std::filesystem::path> dead;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string final;
    const long pid = Owner(it->path().filename().string(), &final);
    if (pid <= 0 || !takes(final)) continue;
    // A temporary is a plain file; a folder or a link of such a name is not one.
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      dead.push_back(it->path());
    }
  }
  for (const std::filesystem::path& path : dead) {
    std::error_code rec;
    std::filesystem::remove(path, rec);
  }
}

}  // namespace pc::temporary
