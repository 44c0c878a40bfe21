#include "platform/drives/disk_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace pc {

namespace fs = std::filesystem;

namespace {

// The longest command line shown for a holder, in bytes.
constexpr size_t kMaxCommand = 60;

// The command line of the process, its program without its folder, in
// printable ASCII ("floppyset A B *.DAT"); empty when it cannot be read.
std::string CommandOf(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  if (raw.empty()) return {};
  const size_t end = raw.find('\0');
  std::string program = raw.substr(0, end);
  const size_t slash = program.rfind('/');
  if (slash != std::string::npos) program = program.substr(slash + 1);
  std::string text = program + (end == std::string::npos ? "" : raw.substr(end));
  for (char& c : text) {
    if (c == '\0') c = ' ';
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  if (text.size() > kMaxCommand) text = text.substr(0, kMaxCommand - 3) + "...";
  return text;
}

}  // namespace

// An open descriptor holding a lock; closing it lets go.
struct DiskLock::Held {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  ~Held() { ::close(fd); }
};

namespace {

// The locks this process holds, by file. An entry is right while a holder
// keeps its descriptor open (the file cannot then be another); it goes
// with the last holder, and expired entries are dropped at every Take.
std::mutex tableMutex;
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<DiskLock::Held>> table;

}  // namespace

Result<void> DiskLock::Take(const fs::path& path, bool exclusive) {
  Release();
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags);
  if (fd < 0) return {};
  auto held = std::make_shared<Held>();
  held->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  held->device = st.st_dev;
  held->inode = st.st_ino;
  std::lock_guard<std::mutex> guard(tableMutex);
  std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  if (auto it = table.find(key); it != table.end()) {
    held_ = it->second.lock();
    return {};
  }
  int rc = 0;
  do {
    rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EWOULDBLOCK) return {};
    return Fail(path.string() + " is in use by " + LockHolder(path));
  }
  table[key] = held;
  held_ = std::move(held);
  return {};
}

std::string LockHolder(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "another process";
  // Lines as "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953819 0 EOF"; a
  // waiting lock's line holds "->" and is not a holder.
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);) {
    if (line.find("->") != std::string::npos) continue;
    std::istringstream fields(line);
    std::string id, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> id >> kind >> mode >> access >> pid >> where)) continue;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) != 3) continue;
    if (inode != st.st_ino || devMajor != major(st.st_dev) || devMinor != minor(st.st_dev))
      continue;
    if (pid == static_cast<long>(::getpid())) return "this process";
    if (pid <= 0) break;
    const std::string command = CommandOf(pid);
    return "process " + std::to_string(pid) + (command.empty() ? "" : " (" + command + ")");
  }
  return "another process";
}

}  // namespace pc
