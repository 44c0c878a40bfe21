#include "platform/hostfs/name_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos_names.h"

namespace pc {

namespace fs = std::filesystem;

std::string NameKey(std::string_view name) {
  return dosname::FoldedUtf8(name);
}

bool ReadNames(const fs::path& dir, std::vector<std::string>& out, const std::string* key) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (const struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Folding keeps the length: only names of the key's length can match.
    if (key && (std::strlen(e->d_name) != key->size() || NameKey(e->d_name) != *key)) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return true;
}

void NameIndex::Watch(const fs::path& dir) {
  fd_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.valid()) return;
  constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  watch_ = ::inotify_add_watch(fd_.get(), dir.c_str(), kEvents);
  usable_ = watch_ >= 0;
}

bool NameIndex::Current(const fs::path& dir, bool fresh) {
  if (usable_ && !fresh) TakeEvents();
  if (!usable_) return false;
  if (loaded_) return true;
  Forget();
  std::vector<std::string> all;
  if (!ReadNames(dir, all)) return false;
  for (const std::string& name : all) Add(name);
  loaded_ = true;
  return true;
}

void NameIndex::TakeEvents() {
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      struct inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        Forget();
      } else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        // The directory itself went away or moved: no more events for it.
        Forget();
        usable_ = false;
      } else if (event.len > 0) {
        const std::string entry(name, ::strnlen(name, event.len));
        if (!loaded_) continue;
        if (event.mask & (IN_MODIFY | IN_ATTRIB)) continue;
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
          Add(entry);
        } else {
          Remove(entry);
        }
      }
    }
  }
}

const std::vector<IndexedName*>* NameIndex::Spellings(const std::string& key) const {
  const auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : &it->second;
}

std::vector<std::string> NameIndex::Names() const {
  std::vector<std::string> out;
  out.reserve(names_.size());
  for (const auto& [name, record] : names_) out.push_back(name);
  return out;
}

void NameIndex::ForEach(FunctionRef<void(IndexedName&)> visit) {
  for (auto& [name, record] : names_) visit(record);
}

IndexedName* NameIndex::Find(const std::string& name) {
  const auto it = names_.find(name);
  return it == names_.end() ? nullptr : &it->second;
}

void NameIndex::Stop() {
  if (usable_ && watch_ >= 0) ::inotify_rm_watch(fd_.get(), watch_);
  usable_ = false;
  Forget();
}

void NameIndex::Add(const std::string& name) {
  const auto [it, made] = names_.try_emplace(name, IndexedName{name});
  if (!made) return;
  std::vector<IndexedName*>& spellings = keys_[NameKey(name)];
  auto at =
      std::lower_bound(spellings.begin(), spellings.end(), name,
                       [](const IndexedName* s, const std::string& n) { return s->name < n; });
  spellings.insert(at, &it->second);
}

void NameIndex::Remove(const std::string& name) {
  const auto it = names_.find(name);
  if (it == names_.end()) return;
  const auto key = keys_.find(NameKey(name));
  if (key != keys_.end()) {
    std::erase(key->second, &it->second);
    if (key->second.empty()) keys_.erase(key);
  }
  names_.erase(it);
}

void NameIndex::Forget() {
  loaded_ = false;
  keys_.clear();
  names_.clear();
}

}  // namespace pc
