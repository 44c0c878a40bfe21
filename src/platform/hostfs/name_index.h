// The names of a host directory (the working directory), kept current by
// its inotify events, so that a lookup of one name need not read the whole
// directory: a backup of 2,000 small files takes 50 ms with it and 2 s
// reading the directory at each lookup. What keeps it right: the watch is
// set before the directory is read, so that every change after the read
// comes as an event, and an event names the entry it made or removed; the
// events that came are taken before every answer. An overflow of the
// events drops the names (the directory is read again); the directory gone
// or moved, or watching stopped, makes the index unusable, and lookups
// read the directory from then on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/function_ref.h"
#include "platform/hostfs/host_name.h"
#include "platform/unique_fd.h"

namespace pc {

// The key of a host name in the index: the names that spell one DOS name
// in any letter case share it (dosname::FoldedUtf8, which keeps the length).
std::string NameKey(std::string_view name);

// The names in dir but "." and "..", sorted; with key, only those whose
// NameKey is key. False when dir cannot be read.
bool ReadNames(const std::filesystem::path& dir, std::vector<std::string>& out,
               const std::string* key = nullptr);

// A host name of the index.
struct IndexedName {
  std::string name;
};

class NameIndex {
 public:
  // Starts watching dir; the index is unusable when dir cannot be watched.
  void Watch(const std::filesystem::path& dir);
  // False once the index cannot answer (not watched, watching stopped, the
  // directory gone or moved).
  bool usable() const { return usable_; }
  // True while the names of the directory are held.
  bool loaded() const { return loaded_; }
  // Brings the names up to date: takes the events that came (unless
  // fresh: taken just before) and reads dir when its names are not held.
  // False when the index cannot answer (unusable, dir unreadable).
  bool Current(const std::filesystem::path& dir, bool fresh);
  // Applies the events that came since the last call (it does not block).
  void TakeEvents();
  // The spellings whose NameKey is key, sorted by name; null when none.
  const std::vector<IndexedName*>* Spellings(const std::string& key) const;
  // Every name held, sorted.
  std::vector<std::string> Names() const;
  // Calls visit for every name held, in name order, so that a listing of
  // the directory needs neither a copy of the names nor a sort. Returns
  // nothing.
  void ForEach(FunctionRef<void(IndexedName&)> visit);
  // The record of that host name; null when the index has none.
  IndexedName* Find(const std::string& name);
  // Stops watching and drops the names. The descriptor stays open:
  // closing it waits for the kernel to let go of the watch.
  void Stop();

 private:
  void Add(const std::string& name);
  void Remove(const std::string& name);
  // Drops every name, for a read of the directory again.
  void Forget();

  UniqueFd fd_;
  int watch_ = -1;
  bool usable_ = false;
  bool loaded_ = false;
  // The host names, in name order (the records stay where they are while
  // held), and NameKey to those that spell it, sorted by name.
  std::map<std::string, IndexedName> names_;
  std::unordered_map<std::string, std::vector<IndexedName*>> keys_;
};

}  // namespace pc
