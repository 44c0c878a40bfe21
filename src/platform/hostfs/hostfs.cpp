#include "platform/hostfs/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/hostfs/name83.h"
#include "platform/hostfs/readiness.h"
#include "platform/machine.h"
#include "platform/unique_fd.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

bool IsLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}
bool IsUpperLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

// The case flag of one part: set when it has a lower-case letter and no
// upper-case one.
bool AllLower(std::string_view part) {
  return std::any_of(part.begin(), part.end(), IsLowerLetter) &&
         std::none_of(part.begin(), part.end(), IsUpperLetter);
}

bool IsHostNamePart(std::string_view part, size_t maxLength) {
  if (part.size() > maxLength) return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    auto b = static_cast<uint8_t>(c);
    return b < 0x80 && name83::IsNameChar(b);
  });
}

// DOS date and time of a host modification time, clamped to 1980..2107.
void LocalDosStamp(time_t t, uint16_t& date, uint16_t& time) {
  struct tm local {};
  if (!localtime_r(&t, &local)) local.tm_year = 80;
  int year = local.tm_year + 1900;
  if (year < 1980) {
    date = (1 << 5) | 1;
    time = 0;
    return;
  }
  if (year > 2107) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// DosStamp, with the last answer kept: files made together share a second.
void DosStamp(time_t t, uint16_t& date, uint16_t& time) {
  static time_t lastTime = 0;
  static uint16_t lastDate = 0, lastDosTime = 0;
  static bool known = false;
  if (!known || t != lastTime) {
    LocalDosStamp(t, lastDate, lastDosTime);
    lastTime = t;
    known = true;
  }
  date = lastDate;
  time = lastDosTime;
}

// The host path of name in dir.
std::string Joined(const fs::path& dir, std::string_view name) {
  std::string path = dir.native();
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// modeDecides: the file system is local and mounted for writing, so that
// for a file of our own (or for root) its owner's write bit tells.
bool IsReadOnly(const std::string& path, const struct stat& st, bool modeDecides) {
  if ((st.st_mode & S_IWUSR) == 0) return true;
  if (modeDecides) {
    static const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid == me) return false;
  }
  return ::access(path.c_str(), W_OK) != 0;
}

// True when dir is on a local file system mounted for writing, where the
// permission bits of a file are all that decide its owner's writes.
bool ModeBitsDecide(const fs::path& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0 || (fs.f_flags & ST_RDONLY) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

DirEntry DotEntry(const char* dots) {
  DirEntry e;
  e.name.fill(' ');
  std::memcpy(e.name.data(), dots, std::strlen(dots));
  e.attributes = attr::kDirectory;
  return e;
}

// An open host file. Host I/O errors are device faults; a full host disk
// makes a short write.
class HostFile : public DriveFile {
 public:
  // writable: opened for writing as well. writes: counts the writes of
  // every file of the drive (a read ahead is good while it stands still).
  // length: the file's length when it was opened.
  // caseFlags: those of the name it was opened under.
  HostFile(UniqueFd fd, bool writable, std::shared_ptr<uint64_t> writes, uint64_t length,
           uint8_t caseFlags)
      : fd_(std::move(fd)),
        writable_(writable),
        writes_(std::move(writes)),
        length_(length),
        lengthWrites_(*writes_),
        caseFlags_(caseFlags) {}

  std::optional<uint8_t> CaseFlags() const override { return caseFlags_; }
  std::optional<std::pair<uint64_t, int64_t>> HostStamp() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return std::pair<uint64_t, int64_t>(static_cast<uint64_t>(st.st_size),
                                        st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  }

  uint16_t Read(uint32_t pos, void* buf, uint32_t n, uint32_t& done) override {
    done = 0;
    auto* out = static_cast<uint8_t*>(buf);
    if (n >= kSmallRead) return ReadAt(pos, out, n, done);
    // Small reads come from one read ahead of the file.
    const uint64_t end = uint64_t{pos} + n;
    if (aheadWrites_ != *writes_ || pos < aheadPos_ || end > aheadPos_ + aheadLength_) {
      if (!ahead_) ahead_ = std::make_unique_for_overwrite<uint8_t[]>(kAhead);
      aheadLength_ = 0;
      ReadAt(pos, ahead_.get(), kAhead, aheadLength_, true);
      aheadPos_ = pos;
      aheadWrites_ = *writes_;
    }
    const uint64_t have = aheadPos_ + aheadLength_ > pos ? aheadPos_ + aheadLength_ - pos : 0;
    done = static_cast<uint32_t>(std::min<uint64_t>(n, have));
    std::memcpy(out, ahead_.get() + (pos - aheadPos_), done);
    return doserr::kOk;
  }

  uint16_t Write(uint32_t pos, const void* buf, uint32_t n, uint32_t& done) override {
    done = 0;
    ++*writes_;
    n = static_cast<uint32_t>(std::min<uint64_t>(n, kMaxFileSize - pos));
    const auto* in = static_cast<const uint8_t*>(buf);
    while (done < n) {
      ssize_t put = ::pwrite(fd_.get(), in + done, n - done, static_cast<off_t>(pos) + done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
      if (put < 0) throw CriticalError{crit::kWriteFault, true, 0, std::strerror(errno)};
      done += static_cast<uint32_t>(put);
    }
    return doserr::kOk;
  }

  uint32_t Length() const override {
    // The length known from the opening holds while no file of the drive
    // is written.
    if (lengthWrites_ != *writes_) {
      struct stat st {};
      if (::fstat(fd_.get(), &st) != 0) return 0;
      length_ = static_cast<uint64_t>(st.st_size);
      lengthWrites_ = *writes_;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(length_, kMaxFileSize));
  }

  uint16_t SetLength(uint32_t length) override {
    ++*writes_;
    // A file of that length already is left alone: cutting a file, even an
    // empty one, makes the host write it out at its close.
    struct stat st {};
    if (writable_ && ::fstat(fd_.get(), &st) == 0 && st.st_size == static_cast<off_t>(length)) {
      return doserr::kOk;
    }
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) == 0) return doserr::kOk;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EINVAL || errno == EBADF) {
      return doserr::kAccessDenied;
    }
    throw CriticalError{crit::kWriteFault, true, 0, std::strerror(errno)};
  }

  // Every write reached the host file system when it returned, where every
  // other program sees it; making it durable is the host's business, as
  // for any program that writes files there.
  uint16_t Commit() override { return doserr::kOk; }

 private:
  // Reads shorter than kSmallRead go through a read ahead of kAhead bytes.
  static constexpr uint32_t kSmallRead = 4096;
  static constexpr uint32_t kAhead = 64 * 1024;

  // Reads n bytes at pos, fewer at the end of the file; once: what one
  // read gives (a read ahead asks for more when it needs it).
  uint16_t ReadAt(uint64_t pos, uint8_t* out, uint32_t n, uint32_t& done, bool once = false) const {
    while (done < n) {
      ssize_t got = ::pread(fd_.get(), out + done, n - done, static_cast<off_t>(pos + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw CriticalError{crit::kReadFault, false, 0, std::strerror(errno)};
      if (got == 0) break;
      done += static_cast<uint32_t>(got);
      if (once) break;
    }
    return doserr::kOk;
  }

  UniqueFd fd_;
  bool writable_;
  std::shared_ptr<uint64_t> writes_;
  mutable uint64_t length_;
  mutable uint64_t lengthWrites_;
  uint8_t caseFlags_;
  std::unique_ptr<uint8_t[]> ahead_;
  uint64_t aheadPos_ = 0;
  uint32_t aheadLength_ = 0;
  uint64_t aheadWrites_ = 0;
};

// Opens a regular file without blocking on anything else that may have
// taken its place; an invalid descriptor when it is no regular file. (The
// reads and writes of a regular file do not heed O_NONBLOCK: it stays.)
// length: the file's length at its opening.
UniqueFd OpenRegular(const std::string& path, int flags, uint64_t& length) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  length = static_cast<uint64_t>(st.st_size);
  return fd;
}

}  // namespace

std::optional<HostName83> HostNameTo83(std::string_view host) {
  if (host.empty() || host.front() == '.') return std::nullopt;
  size_t point = host.find('.');
  std::string_view base = host.substr(0, point);
  std::string_view ext =
      point == std::string_view::npos ? std::string_view() : host.substr(point + 1);
  if (point != std::string_view::npos && ext.empty()) return std::nullopt;
  if (base.empty() || !IsHostNamePart(base, 8) || !IsHostNamePart(ext, 3)) return std::nullopt;
  HostName83 out;
  out.name.fill(' ');
  for (size_t i = 0; i < base.size() && i < 8; ++i) out.name[i] = name83::Upper(base[i]);
  for (size_t i = 0; i < ext.size() && i < 3; ++i) out.name[8 + i] = name83::Upper(ext[i]);
  if (AllLower(base)) out.caseFlags |= caseflag::kLowerBase;
  if (AllLower(ext)) out.caseFlags |= caseflag::kLowerExt;
  return out;
}

std::string HostNameFrom83(const Name83& name, uint8_t caseFlags) {
  auto part = [&](size_t from, size_t length, bool lower) {
    std::string s(name.begin() + static_cast<long>(from),
                  name.begin() + static_cast<long>(from + length));
    s.erase(s.find_last_not_of(' ') + 1);
    for (char& c : s) {
      c = name83::Upper(c);
      if (lower && IsUpperLetter(c)) c = static_cast<char>(c + 32);
    }
    return s;
  };
  std::string base = part(0, 8, (caseFlags & caseflag::kLowerBase) != 0);
  std::string ext = part(8, 3, (caseFlags & caseflag::kLowerExt) != 0);
  return ext.empty() ? base : base + "." + ext;
}

// The names of one directory, kept current by the directory's inotify
// events: the watch is set before the directory is read, so that every
// change after the read comes as an event, and an event names the entry
// it made or removed. When the events overflow the directory is read again.
struct HostDrive::Entry {
  std::string hostName;  // in its directory (a link itself, not its target)
  DirEntry dos;
  bool readOnly = false;
  bool directory = false;
};

// A host name of the index, with what lstat and access told of it (no
// link) since its last event.
struct HostDrive::Spelling {
  struct Looked {
    mode_t mode;  // of lstat
    off_t size;
    HostName83 dos;
    bool readOnly;
    uint16_t date;  // DOS stamp of st_mtime
    uint16_t time;
  };
  std::string name;
  std::optional<Looked> looked;
};

struct HostDrive::NameIndex {
  UniqueFd fd;
  int watch = -1;
  // Tells whether an event may have come, so that a lookup need not ask.
  std::unique_ptr<Readiness> ready;
  bool usable = true;  // false: the directory cannot be watched (lookups read it)
  bool loaded = false;
  // Upper-cased name to the host names that spell it, sorted by name.
  std::unordered_map<std::string, std::vector<Spelling>> names;
  // The last full listing and the names it hid, while no event came since
  // (kept only when no link was among the names: a link's target changes
  // without an event here).
  bool listed = false;
  std::vector<Entry> listing;
  std::vector<std::string> listingHidden;

  static std::string Key(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
      if (IsLowerLetter(c)) c = static_cast<char>(c - 32);
    }
    return key;
  }
  // Every name, sorted: made when asked for after a change.
  const std::vector<std::string>& Sorted() {
    if (!sortedValid) {
      sorted.clear();
      sorted.reserve(names.size());
      for (const auto& [key, spellings] : names) {
        for (const Spelling& s : spellings) sorted.push_back(s.name);
      }
      std::sort(sorted.begin(), sorted.end());
      sortedValid = true;
    }
    return sorted;
  }
  std::vector<std::string> sorted;
  bool sortedValid = false;

  void Add(const std::string& name) {
    sortedValid = false;
    std::vector<Spelling>& spellings = names[Key(name)];
    auto at = std::lower_bound(spellings.begin(), spellings.end(), name,
                               [](const Spelling& s, const std::string& n) { return s.name < n; });
    if (at == spellings.end() || at->name != name) spellings.insert(at, Spelling{name, {}});
  }
  void Remove(const std::string& name) {
    sortedValid = false;
    auto it = names.find(Key(name));
    if (it == names.end()) return;
    std::erase_if(it->second, [&](const Spelling& s) { return s.name == name; });
    if (it->second.empty()) names.erase(it);
  }
  // The spelling of that host name; null when the index has none.
  Spelling* Find(const std::string& name) {
    auto it = names.find(Key(name));
    if (it == names.end()) return nullptr;
    for (Spelling& s : it->second) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
  // Drops every name, for a read of the directory again.
  void Forget() {
    loaded = false;
    names.clear();
    sortedValid = false;
  }

  // Starts watching dir; false when it cannot be watched.
  bool Watch(const fs::path& dir) {
    fd = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.valid()) return false;
    constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                 IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    watch = ::inotify_add_watch(fd.get(), dir.c_str(), kEvents);
    if (watch < 0) return false;
    ready = std::make_unique<Readiness>(fd.get());
    return true;
  }

  // Applies the events that came since the last call.
  void TakeEvents() {
    if (ready && !ready->Changed()) return;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      listed = false;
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
          usable = false;
        } else if (event.len > 0) {
          const std::string entry(name, ::strnlen(name, event.len));
          if (!loaded) continue;
          if (Spelling* s = Find(entry)) s->looked.reset();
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

  // Reads the whole directory; false when it cannot be read.
  bool Load(const fs::path& dir) {
    names.clear();
    sortedValid = false;
    listed = false;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    while (const struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) Add(e->d_name);
    }
    ::closedir(d);
    loaded = true;
    modeDecides = ModeBitsDecide(dir);
    return true;
  }
  // Whether a name's permission bits tell if it is read-only (ModeBitsDecide).
  bool modeDecides = false;
};

HostDrive::HostDrive(fs::path root) : root_(std::move(root)) {
  std::error_code ec;
  canonical_ = fs::weakly_canonical(root_, ec);
  if (ec) canonical_ = root_.lexically_normal();
}

HostDrive::~HostDrive() = default;

std::vector<HostDrive::Spelling>* HostDrive::IndexedSpellings(const fs::path& dir,
                                                              const std::string& wanted,
                                                              bool fresh) const {
  // Empty for good: a lookup only changes what it finds.
  static std::vector<Spelling> none;
  // The working directory's path is root_ itself (ResolveDir starts there).
  if (dir.native() != root_.native()) return nullptr;
  if (!index_) {
    index_ = std::make_unique<NameIndex>();
    index_->usable = index_->Watch(root_);
  }
  NameIndex& index = *index_;
  if (index.usable && !fresh) index.TakeEvents();
  if (!index.usable) return nullptr;
  if (!index.loaded && !index.Load(root_)) return nullptr;
  const auto it = index.names.find(NameIndex::Key(wanted));
  return it == index.names.end() ? &none : &it->second;
}

std::optional<std::vector<std::string>> HostDrive::RootSpellings(
    const std::string& hostName) const {
  const auto* spellings = IndexedSpellings(root_, hostName);
  if (!spellings) return std::nullopt;
  std::vector<std::string> out;
  for (const Spelling& s : *spellings) out.push_back(s.name);
  return out;
}

void HostDrive::Scan(const fs::path& dir, std::vector<Entry>& visible,
                     std::vector<std::string>* invisible, const Name83* only, bool fresh) const {
  std::error_code ec;
  std::vector<std::string> names;
  // A lookup of one name reads only the names that spell it in some case:
  // from the name index, or else from the directory.
  std::string wanted = only ? name83::ToText(*only) : std::string();
  std::vector<Spelling>* indexed = only ? IndexedSpellings(dir, wanted, fresh) : nullptr;
  // What the working directory's entries were when last looked at, while
  // no event has said otherwise.
  NameIndex* index = nullptr;
  if (dir.native() == root_.native()) {
    if (!index_) {
      index_ = std::make_unique<NameIndex>();
      index_->usable = index_->Watch(root_);
    }
    if (!only && index_->usable && !fresh) index_->TakeEvents();
    if (index_->usable) index = index_.get();
  }
  // The names to look at, sorted (null: the indexed spellings).
  const std::vector<std::string>* list = &names;
  // A full listing of the working directory: the last one while nothing
  // changed, else every name the index holds.
  const bool fullListing = !only && index && (index->loaded || index->Load(root_));
  if (fullListing && index->listed) {
    visible.insert(visible.end(), index->listing.begin(), index->listing.end());
    if (invisible) {
      invisible->insert(invisible->end(), index->listingHidden.begin(), index->listingHidden.end());
    }
    return;
  }
  const size_t visibleFrom = visible.size();
  std::vector<std::string> hidden;
  bool sawLink = false;
  if (fullListing) {
    list = &index->Sorted();
  } else if (indexed) {
    list = nullptr;
  } else if (DIR* d = ::opendir(dir.c_str())) {
    while (const struct dirent* e = ::readdir(d)) {
      if (only && ::strcasecmp(e->d_name, wanted.c_str()) != 0) continue;
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.emplace_back(e->d_name);
      }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
  }
  auto hide = [&](const std::string& name) {
    if (invisible) invisible->push_back(name);
    if (fullListing) hidden.push_back(name);
  };
  std::set<Name83> taken;
  // The names: the indexed spellings of a lookup, else those of the list
  // (with what the index keeps of each).
  const size_t count = list == nullptr ? indexed->size() : list->size();
  for (size_t k = 0; k < count; ++k) {
    Spelling* spelling = nullptr;
    if (list == nullptr) {
      spelling = &(*indexed)[k];
    } else if (index) {
      spelling = index->Find((*list)[k]);
    }
    const std::string& name = list == nullptr ? spelling->name : (*list)[k];
    const Spelling::Looked* known = spelling && spelling->looked ? &*spelling->looked : nullptr;
    const std::optional<HostName83> dosName =
        known ? std::optional<HostName83>(known->dos) : HostNameTo83(name);
    if (only && (!dosName || !name83::Equal(dosName->name, *only))) continue;
    if (!dosName) {
      hide(name);
      continue;
    }
    // The host path, made when something needs it (a full listing only
    // hands on the DOS entries).
    std::optional<std::string> hostPath;
    auto path = [&]() -> const std::string& {
      if (!hostPath) hostPath = Joined(dir, name);
      return *hostPath;
    };
    struct stat st {};
    if (known) {
      st.st_mode = known->mode;
      st.st_size = known->size;
    } else if (::lstat(path().c_str(), &st) != 0) {
      hide(name);
      continue;
    }
    const bool link = S_ISLNK(st.st_mode);
    sawLink = sawLink || link;
    if (link) {
      fs::path target = fs::canonical(path(), ec);
      fs::path inside = ec ? fs::path() : target.lexically_relative(canonical_);
      if (ec || inside.empty() || *inside.begin() == ".." || ::stat(path().c_str(), &st) != 0) {
        hide(name);
        continue;
      }
    }
    bool directory = S_ISDIR(st.st_mode);
    bool tooBig = S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxFileSize;
    // The first spelling of a DOS name is the one seen (a lookup of one
    // name ends at its first).
    if ((!directory && !S_ISREG(st.st_mode)) || tooBig || (!only && taken.count(dosName->name))) {
      hide(name);
      continue;
    }
    if (!only) taken.insert(dosName->name);
    Entry e;
    e.hostName = name;
    e.directory = directory;
    if (known) {
      e.readOnly = known->readOnly;
      e.dos.date = known->date;
      e.dos.time = known->time;
    } else {
      e.readOnly = !directory && IsReadOnly(path(), st, index && index->modeDecides);
      DosStamp(st.st_mtime, e.dos.date, e.dos.time);
      if (spelling && !link) {
        spelling->looked =
            Spelling::Looked{st.st_mode, st.st_size, *dosName, e.readOnly, e.dos.date, e.dos.time};
      }
    }
    e.dos.name = dosName->name;
    e.dos.caseFlags = dosName->caseFlags;
    e.dos.attributes = directory ? attr::kDirectory : attr::kArchive;
    if (e.readOnly) e.dos.attributes |= attr::kReadOnly;
    e.dos.size = directory ? 0 : static_cast<uint32_t>(st.st_size);
    visible.push_back(std::move(e));
    if (only) return;
  }
  if (fullListing && !sawLink) {
    index->listing.assign(visible.begin() + static_cast<long>(visibleFrom), visible.end());
    index->listingHidden = std::move(hidden);
    index->listed = true;
  }
}

void HostDrive::StopWatching() {
  if (!index_) index_ = std::make_unique<NameIndex>();
  // The descriptor stays open: closing it waits for the kernel to let go
  // of the watch, which by the drive's end it has done.
  if (index_->usable && index_->watch >= 0) ::inotify_rm_watch(index_->fd.get(), index_->watch);
  index_->usable = false;
  index_->Forget();
  index_->listed = false;
}

uint16_t HostDrive::ResolveDir(const DirPath& dir, HostDir& out, bool* fresh) const {
  out.path = &root_;
  // The watched working directory is there as long as no event said otherwise.
  if (dir.empty() && index_ && index_->usable && index_->loaded) {
    index_->TakeEvents();
    if (index_->usable) {
      if (fresh) *fresh = true;
      return doserr::kOk;
    }
  }
  if (!dir.empty()) {
    out.built = root_;
    out.path = &out.built;
  }
  for (const Name83& part : dir) {
    if (!name83::IsValidFileName(part)) return doserr::kPathNotFound;
    std::vector<Entry> entries;
    Scan(out.built, entries, nullptr, &part);
    if (entries.empty() || !entries.front().directory) return doserr::kPathNotFound;
    out.built /= entries.front().hostName;
  }
  std::error_code ec;
  if (!fs::is_directory(*out, ec)) return doserr::kPathNotFound;
  return doserr::kOk;
}

uint16_t HostDrive::Find(const DirPath& dir, const Name83& name, HostDir& dirPath,
                         std::optional<Entry>& found) const {
  found.reset();
  bool fresh = false;
  if (uint16_t e = ResolveDir(dir, dirPath, &fresh)) return e;
  if (!name83::IsValidFileName(name)) return doserr::kFileNotFound;
  std::vector<Entry> entries;
  Scan(*dirPath, entries, nullptr, &name, fresh);
  if (entries.empty()) return doserr::kFileNotFound;
  found = std::move(entries.front());
  return doserr::kOk;
}

uint16_t HostDrive::List(const DirPath& dir, std::vector<DirEntry>& out) {
  out.clear();
  HostDir path;
  bool fresh = false;
  if (uint16_t e = ResolveDir(dir, path, &fresh)) return e;
  if (!dir.empty()) {
    out.push_back(DotEntry("."));
    out.push_back(DotEntry(".."));
  }
  std::vector<Entry> entries;
  Scan(*path, entries, nullptr, nullptr, fresh);
  for (const Entry& e : entries) out.push_back(e.dos);
  return doserr::kOk;
}

uint16_t HostDrive::Lookup(const DirPath& dir, const Name83& name, std::optional<DirEntry>& out) {
  out.reset();
  HostDir dirPath;
  std::optional<Entry> e;
  const uint16_t code = Find(dir, name, dirPath, e);
  if (code == doserr::kPathNotFound) return code;
  if (e) out = e->dos;
  return doserr::kOk;
}

std::vector<std::string> HostDrive::InvisibleNames(const DirPath& dir) {
  std::vector<std::string> out;
  HostDir path;
  if (ResolveDir(dir, path)) return out;
  std::vector<Entry> entries;
  Scan(*path, entries, &out, nullptr);
  return out;
}

uint16_t HostDrive::Create(const DirPath& dir, const Name83& name, uint8_t attributes,
                           uint8_t caseFlags, std::unique_ptr<DriveFile>& out) {
  out.reset();
  if (!name83::IsValidFileName(name) || std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<uint8_t>(c) >= 0x80;
      })) {
    return doserr::kAccessDenied;
  }
  HostDir dirPath;
  std::optional<Entry> existing;
  uint16_t found = Find(dir, name, dirPath, existing);
  if (found == doserr::kPathNotFound) return found;
  UniqueFd fd;
  uint64_t length = 0;
  uint8_t madeCase = 0;
  if (existing) {
    if (existing->directory || existing->readOnly) return doserr::kAccessDenied;
    fd = OpenRegular(Joined(*dirPath, existing->hostName), O_RDWR | O_TRUNC, length);
    madeCase = existing->dos.caseFlags;
  } else {
    const std::string hostName = HostNameFrom83(name, caseFlags);
    if (const auto made = HostNameTo83(hostName)) madeCase = made->caseFlags;
    const std::string path = Joined(*dirPath, hostName);
    fd = UniqueFd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
  }
  if (!fd.valid()) return doserr::kAccessDenied;
  if (attributes & attr::kReadOnly) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) ::fchmod(fd.get(), st.st_mode & ~mode_t{0222});
  }
  out = std::make_unique<HostFile>(std::move(fd), true, writes_, length, madeCase);
  return doserr::kOk;
}

uint16_t HostDrive::Open(const DirPath& dir, const Name83& name, bool write,
                         std::unique_ptr<DriveFile>& out) {
  out.reset();
  HostDir dirPath;
  std::optional<Entry> e;
  if (uint16_t code = Find(dir, name, dirPath, e)) return code;
  if (e->directory || (write && e->readOnly)) return doserr::kAccessDenied;
  uint64_t length = 0;
  UniqueFd fd = OpenRegular(Joined(*dirPath, e->hostName), write ? O_RDWR : O_RDONLY, length);
  if (!fd.valid()) return errno == ENOENT ? doserr::kFileNotFound : doserr::kAccessDenied;
  out = std::make_unique<HostFile>(std::move(fd), write, writes_, length, e->dos.caseFlags);
  return doserr::kOk;
}

uint16_t HostDrive::Delete(const DirPath& dir, const Name83& name) {
  HostDir dirPath;
  std::optional<Entry> e;
  if (uint16_t code = Find(dir, name, dirPath, e)) return code;
  if (e->directory || e->readOnly) return doserr::kAccessDenied;
  if (::unlink(Joined(*dirPath, e->hostName).c_str()) != 0) return doserr::kAccessDenied;
  return doserr::kOk;
}

uint16_t HostDrive::SetAttributes(const DirPath& dir, const Name83& name, uint8_t attributes) {
  HostDir dirPath;
  std::optional<Entry> e;
  if (uint16_t code = Find(dir, name, dirPath, e)) return code;
  uint8_t kept = e->directory ? attr::kDirectory | attr::kArchive : attr::kArchive;
  if (e->directory) {
    return (attributes & ~kept) == 0 ? doserr::kOk : doserr::kAccessDenied;
  }
  if (attributes & ~(kept | attr::kReadOnly)) return doserr::kAccessDenied;
  const std::string path = Joined(*dirPath, e->hostName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return doserr::kFileNotFound;
  mode_t mode = (attributes & attr::kReadOnly) ? st.st_mode & ~mode_t{0222} : st.st_mode | S_IWUSR;
  if (::chmod(path.c_str(), mode & 07777) != 0) return doserr::kAccessDenied;
  return doserr::kOk;
}

uint16_t HostDrive::FreeSpace(DriveFreeSpace& out) {
  constexpr uint64_t kSector = 512, kSectorsPerCluster = 64;
  constexpr uint64_t kCluster = kSector * kSectorsPerCluster;
  struct statvfs vfs {};
  if (::statvfs(root_.c_str(), &vfs) != 0) return doserr::kPathNotFound;
  uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  out.bytesPerSector = kSector;
  out.sectorsPerCluster = kSectorsPerCluster;
  out.freeClusters =
      static_cast<uint16_t>(std::min<uint64_t>(vfs.f_bavail * unit / kCluster, 0xFFFF));
  out.totalClusters =
      static_cast<uint16_t>(std::min<uint64_t>(vfs.f_blocks * unit / kCluster, 0xFFFF));
  return doserr::kOk;
}

uint16_t HostDrive::GetLabel(std::optional<Name83>& label) {
  label.reset();
  return doserr::kOk;
}

uint16_t HostDrive::CreateLabel(const Name83&) {
  return doserr::kAccessDenied;
}

uint16_t HostDrive::RenameLabel(const Name83&) {
  return doserr::kAccessDenied;
}

uint16_t HostDrive::Flush() {
  return doserr::kOk;
}

Drive* WorkingDrive() {
  if (Drive* d = GetDrive('C')) return d;
  MountDrive('C', std::make_unique<HostDrive>(M().config().workDir));
  return GetDrive('C');
}

}  // namespace pc
