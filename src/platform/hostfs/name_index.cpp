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
  names_.clear();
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
        if (IndexedName* s = Find(entry)) s->looked.reset();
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

std::vector<IndexedName>* NameIndex::Spellings(const std::string& key) {
  const auto it = names_.find(key);
  return it == names_.end() ? nullptr : &it->second;
}

std::vector<std::string> NameIndex::Names() const {
  std::vector<std::string> out;
  for (const auto& [key, spellings] : names_) {
    for (const IndexedName& s : spellings) out.push_back(s.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

IndexedName* NameIndex::Find(const std::string& name) {
  std::vector<IndexedName>* spellings = Spellings(NameKey(name));
  if (!spellings) return nullptr;
  for (IndexedName& s : *spellings) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

void NameIndex::Stop() {
  if (usable_ && watch_ >= 0) ::inotify_rm_watch(fd_.get(), watch_);
  usable_ = false;
  Forget();
}

void NameIndex::Add(const std::string& name) {
  std::vector<IndexedName>& spellings = names_[NameKey(name)];
  auto at = std::lower_bound(spellings.begin(), spellings.end(), name,
                             [](const IndexedName& s, const std::string& n) { return s.name < n; });
  if (at == spellings.end() || at->name != name) spellings.insert(at, IndexedName{name, {}});
}

void NameIndex::Remove(const std::string& name) {
  const auto it = names_.find(NameKey(name));
  if (it == names_.end()) return;
  std::erase_if(it->second, [&](const IndexedName& s) { return s.name == name; });
  if (it->second.empty()) names_.erase(it);
}

void NameIndex::Forget() {
  loaded_ = false;
  names_.clear();
}

}  // namespace pc
