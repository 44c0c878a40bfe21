#include "platform/hostfs/hostfs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/hostfs/name_index.h"
#include "platform/machine.h"
#include "platform/temporary.h"
#include "platform/unique_fd.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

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

// The host path of name in dir.
std::string Joined(const fs::path& dir, std::string_view name) {
  std::string path = dir.native();
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The user the run is, by name: "alice" ("user 1000" when it has none).
std::string UserName() {
  const uid_t uid = ::geteuid();
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) {
    return found->pw_name;
  }
  return "user " + std::to_string(uid);
}

// Why the host does not let the run write the file that stands at path,
// in words ("it is a folder"); empty when nothing there refuses it.
std::string WriteRefusal(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISLNK(st.st_mode)) return "it is a link, and a link is not written through";
  if (::access(path.c_str(), W_OK) != 0) {
    if (errno == EROFS) return "the file system it is on is read-only";
    if (st.st_uid != ::geteuid()) return "user " + UserName() + " may not write it";
    return "it is read-only";
  }
  if ((st.st_mode & S_IWUSR) == 0) return "it is read-only";
  return {};
}

// Why the host refused to make or rename a file in the folder dir, from
// the errno of the refusal, in words.
std::string FolderRefusal(const fs::path& dir, int error) {
  const std::string folder = cp437::ShownHost(dir.string());
  switch (error) {
    case EACCES:
    case EPERM:
      return "user " + UserName() + " may not make files in the folder " + folder;
    case EROFS:
      return "the folder " + folder + " is on a read-only file system";
    case ENOSPC:
    case EDQUOT:
      return "the folder " + folder + " is full (the disk or the quota has no room left)";
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return "the folder " + folder + " does not take the name";
    case EEXIST:
      return "something of that name came into the folder " + folder;
    default:
      return std::strerror(error);
  }
}

DirEntry DotEntry(const char* dots) {
  DirEntry e;
  e.name.fill(' ');
  std::memcpy(e.name.data(), dots, std::strlen(dots));
  e.attributes = attr::kDirectory;
  return e;
}

// The mode (type and permissions) and size of an open file, and its
// modification time (ns) when mtime is given; false when the host cannot
// tell. Only these are asked for (statx): a look at a file's times makes
// the kernel give the file fine-grained time stamps from then on, and so a
// new stamp, an inode update, at every later write; only a file opened for
// reading has its time asked.
bool ModeAndSize(int fd, mode_t& mode, uint64_t& size, int64_t* mtime = nullptr) {
  struct statx sx {};
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | (mtime ? STATX_MTIME : 0);
  if (::statx(fd, "", AT_EMPTY_PATH, mask, &sx) == 0) {
    mode = sx.stx_mode;
    size = sx.stx_size;
    if (mtime) *mtime = sx.stx_mtime.tv_sec * 1000000000LL + sx.stx_mtime.tv_nsec;
    return true;
  }
  struct stat st {};
  if (errno != ENOSYS || ::fstat(fd, &st) != 0) return false;
  mode = st.st_mode;
  size = static_cast<uint64_t>(st.st_size);
  if (mtime) *mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}
// The size and modification time of a file opened for reading, from the
// one look at it that its open takes (OpenRegular).
struct OpenedLook {
  uint64_t size = 0;
  int64_t mtime = 0;  // ns
};

bool SizeOf(int fd, uint64_t& size) {
  mode_t mode = 0;
  return ModeAndSize(fd, mode, size);
}

// An open host file. Host I/O errors are device faults; a full host disk
// makes a short write.
class HostFile : public DriveFile {
 public:
  // writable: opened for writing as well. writes: counts the writes of
  // every file of the drive (a read ahead is good while it stands still).
  // caseFlags: those of the name it was opened under.
  // opened: what the open of a file for reading saw of it.
  HostFile(UniqueFd fd, bool writable, std::shared_ptr<uint64_t> writes, uint8_t caseFlags,
           std::optional<OpenedLook> opened = std::nullopt)
      : fd_(std::move(fd)),
        writable_(writable),
        writes_(std::move(writes)),
        caseFlags_(caseFlags),
        opened_(opened) {}

  std::optional<uint8_t> CaseFlags() const override { return caseFlags_; }
  std::optional<std::pair<uint64_t, int64_t>> OpenedStamp() const override {
    if (!opened_) return std::nullopt;
    return std::pair<uint64_t, int64_t>(opened_->size, opened_->mtime);
  }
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

  // The host's length now.
  uint32_t Length() const override {
    uint64_t length = 0;
    if (!SizeOf(fd_.get(), length)) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(length, kMaxFileSize));
  }

  uint16_t SetLength(uint32_t length) override {
    ++*writes_;
    // A file of that length already is left alone: cutting a file, even an
    // empty one, makes the host write it out at its close.
    uint64_t size = 0;
    if (writable_ && SizeOf(fd_.get(), size) && size == length) return doserr::kOk;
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
  // Reads shorter than kSmallRead go through a read ahead of kAhead bytes:
  // a backup reads a file shorter than 4 KB in pieces of 512 bytes, and
  // one host read instead of up to eight is a seventh of the time of a
  // backup of many small files.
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
  uint8_t caseFlags_;
  std::optional<OpenedLook> opened_;
  // The read ahead: aheadLength_ bytes of the file from aheadPos_, right
  // while the drive's write count stays at aheadWrites_; read again after
  // any write on the drive, or for a read outside it.
  std::unique_ptr<uint8_t[]> ahead_;
  uint64_t aheadPos_ = 0;
  uint32_t aheadLength_ = 0;
  uint64_t aheadWrites_ = 0;
};

// Opens a regular file without blocking on anything else that may have
// taken its place; an invalid descriptor when it is no regular file. (The
// reads and writes of a regular file do not heed O_NONBLOCK: it stays.)
// opened (for a file opened for reading): its size and modification time,
// from the same look; the times of a file opened for writing are not
// looked at (ModeAndSize).
UniqueFd OpenRegular(const std::string& path, int flags, OpenedLook* opened = nullptr) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return fd;
  mode_t mode = 0;
  uint64_t size = 0;
  int64_t mtime = 0;
  if (!ModeAndSize(fd.get(), mode, size, opened ? &mtime : nullptr) || !S_ISREG(mode)) {
    return UniqueFd();
  }
  if (opened) *opened = OpenedLook{size, mtime};
  return fd;
}

// Ends the run when the host file st is a disk in one of the drives: a run
// never writes on its own disks. shown: the file as the message names it.
void RefuseDisk(const struct stat& st, const std::string& shown) {
  char letter = 0;
  const fs::path disk =
      DiskOfHostFile(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), &letter);
  if (disk.empty()) return;
  Fatal("the working file " + shown + " is the disk " + disk.string() + " of drive " +
        std::string(1, letter) + ": (the same file), which the run never writes; nothing was " +
        "written to it");
}

// Syncs the host file or directory at path; false (errno set) when it fails.
bool SyncPath(const std::string& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

}  // namespace

struct HostDrive::Entry {
  std::string hostName;  // in its directory (a link itself, not its target)
  DirEntry dos;
  bool readOnly = false;
  bool directory = false;
};

HostDrive::HostDrive(fs::path root) : root_(std::move(root)) {
  std::error_code ec;
  canonical_ = fs::weakly_canonical(root_, ec);
  if (ec) canonical_ = root_.lexically_normal();
}

HostDrive::~HostDrive() {
  SettleReplacements();
  SyncFolders();
}

void HostDrive::SyncFolders() {
  for (const std::string& folder : unsyncedFolders_) SyncPath(folder, O_DIRECTORY);
  unsyncedFolders_.clear();
}

void HostDrive::AtKeyWait() {
  // What the host refuses stays, for the run's next call to tell.
  try {
    Name83 failed{};
    PlaceReplacements(failed);
  } catch (...) {
  }
  SyncFolders();
}

NameIndex* HostDrive::Index(const fs::path& dir, bool fresh) const {
  // The working directory's path is root_ itself (ResolveDir starts there).
  if (dir.native() != root_.native()) return nullptr;
  if (!index_) {
    index_ = std::make_unique<NameIndex>();
    index_->Watch(root_);
  }
  return index_->Current(root_, fresh) ? index_.get() : nullptr;
}

std::optional<std::vector<std::string>> HostDrive::RootSpellings(
    const std::string& hostName) const {
  NameIndex* index = Index(root_, false);
  if (!index) return std::nullopt;
  std::vector<std::string> out;
  if (const std::vector<IndexedName*>* spellings = index->Spellings(NameKey(hostName))) {
    for (const IndexedName* s : *spellings) out.push_back(s->name);
  }
  return out;
}

std::optional<HostDrive::Entry> HostDrive::Look(const fs::path& dir,
                                                const std::string& name) const {
  const std::optional<HostName83> dosName = HostNameTo83(name);
  if (!dosName) return std::nullopt;
  const std::string path = Joined(dir, name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  const bool link = S_ISLNK(st.st_mode);
  if (link) {
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    const fs::path inside = ec ? fs::path() : target.lexically_relative(canonical_);
    if (ec || inside.empty() || *inside.begin() == ".." || ::stat(path.c_str(), &st) != 0) {
      return std::nullopt;
    }
  }
  const bool directory = S_ISDIR(st.st_mode);
  if (!directory && !S_ISREG(st.st_mode)) return std::nullopt;
  if (!directory && static_cast<uint64_t>(st.st_size) > kMaxFileSize) return std::nullopt;
  Entry e;
  e.hostName = name;
  e.directory = directory;
  LocalDosStamp(st.st_mtime, e.dos.date, e.dos.time);
  // The owner's write bit tells, as a listing shows it; where the host
  // refused to open this very file for writing (another owner, a read-only
  // mount), the kernel is asked whether we may write it.
  e.readOnly = !directory &&
               ((st.st_mode & S_IWUSR) == 0 || (!refusedWrite_.empty() && path == refusedWrite_ &&
                                                ::access(path.c_str(), W_OK) != 0));
  e.dos.name = dosName->name;
  e.dos.caseFlags = dosName->caseFlags;
  e.dos.attributes = directory ? attr::kDirectory : attr::kArchive;
  if (e.readOnly) e.dos.attributes |= attr::kReadOnly;
  e.dos.size = directory ? 0 : static_cast<uint32_t>(st.st_size);
  return e;
}

void HostDrive::Listing(const fs::path& dir, bool fresh, std::vector<Entry>& visible,
                        std::vector<std::string>* invisible) const {
  // The first spelling of a DOS name, in host name order, is the one seen.
  struct NameHash {
    size_t operator()(const Name83& n) const {
      return std::hash<std::string_view>{}(std::string_view(n.data(), n.size()));
    }
  };
  std::unordered_set<Name83, NameHash> taken;
  auto take = [&](const std::string& name) {
    std::optional<Entry> e = Look(dir, name);
    if (!e || !taken.insert(e->dos.name).second) {
      if (invisible) invisible->push_back(name);
      return;
    }
    visible.push_back(std::move(*e));
  };
  // The names from the index where it can answer; else (no watch of the
  // directory, as on a network file system) from reading the directory.
  if (NameIndex* index = Index(dir, fresh)) {
    index->ForEach([&](IndexedName& s) { take(s.name); });
    return;
  }
  std::vector<std::string> names;
  ReadNames(dir, names);
  for (const std::string& name : names) take(name);
}

std::optional<HostDrive::Entry> HostDrive::LookupOne(const fs::path& dir, const Name83& name,
                                                     bool fresh) const {
  // Only the names that spell it in some case: from the name index, or
  // else from the directory.
  const std::string key = NameKey(HostNameFrom83(name, 0));
  auto visible = [&](const std::string& hostName) {
    std::optional<Entry> e = Look(dir, hostName);
    if (e && !dosname::SameName(e->dos.name, name)) e.reset();
    return e;
  };
  if (NameIndex* index = Index(dir, fresh)) {
    const std::vector<IndexedName*>* spellings = index->Spellings(key);
    if (!spellings) return std::nullopt;
    for (IndexedName* s : *spellings) {
      if (std::optional<Entry> e = visible(s->name)) return e;
    }
    return std::nullopt;
  }
  std::vector<std::string> names;
  ReadNames(dir, names, &key);
  for (const std::string& hostName : names) {
    if (std::optional<Entry> e = visible(hostName)) return e;
  }
  return std::nullopt;
}

uint16_t HostDrive::Refuse(const DirPath& dir, const Name83& name, const std::string& path,
                           std::string cause) {
  refused_ = Refused{dir, name, path, std::move(cause)};
  return doserr::kAccessDenied;
}

std::optional<Drive::HostNote> HostDrive::NoteOf(const DirPath& dir, const Name83& name) const {
  if (refused_ && refused_->dir == dir && dosname::SameName(refused_->name, name)) {
    return HostNote{refused_->path, refused_->cause};
  }
  HostDir dirPath;
  std::optional<Entry> e;
  const uint16_t code = Find(dir, name, dirPath, e);
  if (e) return HostNote{Joined(*dirPath, e->hostName), {}};
  if (code == doserr::kPathNotFound && !dir.empty()) return HostNote{root_.string(), {}};
  return HostNote{Joined(*dirPath, HostNameFrom83(name, 0)), {}};
}

void HostDrive::NoteRefusal(const std::string& path) {
  if (errno == EACCES || errno == EPERM || errno == EROFS) refusedWrite_ = path;
}

void HostDrive::StopWatching() {
  if (!index_) index_ = std::make_unique<NameIndex>();
  // The descriptor stays open until the drive's end, by when the kernel
  // has let go of the watch.
  index_->Stop();
}

uint16_t HostDrive::ResolveDir(const DirPath& dir, HostDir& out, bool* fresh) const {
  out.path = &root_;
  // The watched working directory is there as long as no event said otherwise.
  if (dir.empty() && index_ && index_->usable() && index_->loaded()) {
    index_->TakeEvents();
    if (index_->usable()) {
      if (fresh) *fresh = true;
      return doserr::kOk;
    }
  }
  if (!dir.empty()) {
    out.built = root_;
    out.path = &out.built;
  }
  for (const Name83& part : dir) {
    if (!dosname::IsValidName(part)) return doserr::kPathNotFound;
    const std::optional<Entry> e = LookupOne(out.built, part, false);
    if (!e || !e->directory) return doserr::kPathNotFound;
    out.built /= e->hostName;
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
  if (!dosname::IsValidName(name)) return doserr::kFileNotFound;
  found = LookupOne(*dirPath, name, fresh);
  return found ? doserr::kOk : doserr::kFileNotFound;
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
  Listing(*path, fresh, entries, nullptr);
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

std::optional<uint16_t> HostDrive::LookUpName(const DirPath& dir, const Name83& name,
                                              std::vector<DirEntry>& out) {
  out.clear();
  std::optional<DirEntry> e;
  const uint16_t code = Lookup(dir, name, e);
  if (e) out.push_back(*e);
  return code;
}

std::optional<std::vector<std::string>> HostDrive::HostSpellings(const fs::path& dir,
                                                                 const std::string& name) const {
  if (root_ != dir) return std::nullopt;
  return RootSpellings(name);
}

std::vector<std::string> HostDrive::InvisibleNames(const DirPath& dir) {
  std::vector<std::string> out;
  HostDir path;
  if (ResolveDir(dir, path)) return out;
  std::vector<Entry> entries;
  Listing(*path, false, entries, &out);
  return out;
}

uint16_t HostDrive::Create(const DirPath& dir, const Name83& name, uint8_t attributes,
                           uint8_t caseFlags, std::unique_ptr<DriveFile>& out) {
  out.reset();
  if (!dosname::IsValidName(name)) return doserr::kAccessDenied;
  HostDir dirPath;
  std::optional<Entry> existing;
  uint16_t found = Find(dir, name, dirPath, existing);
  if (found == doserr::kPathNotFound) return found;
  UniqueFd fd;
  uint8_t madeCase = 0;
  std::string path;
  int error = 0;
  if (existing) {
    path = Joined(*dirPath, existing->hostName);
    if (!CreateMayEmpty(existing->dos.attributes, attributes)) {
      return Refuse(dir, name, path, WriteRefusal(path));
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) RefuseDisk(st, cp437::ShownHost(existing->hostName));
    fd = OpenRegular(path, O_RDWR | O_TRUNC);
    if (!fd.valid()) {
      error = errno;
      NoteRefusal(path);
    }
    madeCase = existing->dos.caseFlags;
  } else {
    const std::string hostName = HostNameFrom83(name, caseFlags);
    if (const auto made = HostNameTo83(hostName)) madeCase = made->caseFlags;
    path = Joined(*dirPath, hostName);
    fd = UniqueFd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd.valid()) error = errno;
  }
  if (!fd.valid()) {
    std::string cause = existing ? WriteRefusal(path) : FolderRefusal(*dirPath, error);
    return Refuse(dir, name, path, cause.empty() ? std::strerror(error) : cause);
  }
  if (attributes & attr::kReadOnly) {
    mode_t mode = 0;
    uint64_t size = 0;
    if (ModeAndSize(fd.get(), mode, size)) ::fchmod(fd.get(), (mode & 07777) & ~mode_t{0222});
  }
  out = std::make_unique<HostFile>(std::move(fd), true, writes_, madeCase);
  return doserr::kOk;
}

uint16_t HostDrive::Open(const DirPath& dir, const Name83& name, bool write,
                         std::unique_ptr<DriveFile>& out) {
  out.reset();
  HostDir dirPath;
  std::optional<Entry> e;
  if (uint16_t code = Find(dir, name, dirPath, e)) return code;
  const std::string path = Joined(*dirPath, e->hostName);
  if (e->directory || (write && e->readOnly)) {
    return Refuse(dir, name, path, e->directory ? "it is a folder" : WriteRefusal(path));
  }
  if (struct stat st{}; write && ::stat(path.c_str(), &st) == 0) {
    RefuseDisk(st, cp437::ShownHost(e->hostName));
  }
  OpenedLook looked;
  UniqueFd fd = OpenRegular(path, write ? O_RDWR : O_RDONLY, write ? nullptr : &looked);
  if (!fd.valid()) {
    const int error = errno;
    if (error == ENOENT) return doserr::kFileNotFound;
    if (write) NoteRefusal(path);
    std::string cause = write ? WriteRefusal(path) : std::string();
    if (!write && (error == EACCES || error == EPERM)) {
      cause = "user " + UserName() + " may not read it";
    }
    return Refuse(dir, name, path, cause.empty() ? std::strerror(error) : cause);
  }
  out = std::make_unique<HostFile>(std::move(fd), write, writes_, e->dos.caseFlags,
                                   write ? std::nullopt : std::optional<OpenedLook>(looked));
  return doserr::kOk;
}

uint16_t HostDrive::CreateReplacement(const Name83& name, uint8_t caseFlags,
                                      std::unique_ptr<DriveFile>& out) {
  out.reset();
  if (!dosname::IsValidName(name)) return doserr::kAccessDenied;
  if (const auto before = replacements_.find(name); before != replacements_.end()) {
    // A whole one goes in place first; an unfinished one is begun again.
    if (before->second.finished) {
      if (!SyncPath(before->second.temporary, O_NOFOLLOW) && errno != ENOENT) {
        throw CriticalError{crit::kWriteFault, true, 0, std::strerror(errno)};
      }
      if (const uint16_t code = PutInPlace(name, before->second)) return code;
    } else {
      ::unlink(before->second.temporary.c_str());
    }
    replacements_.erase(before);
  }
  HostDir dirPath;
  std::optional<Entry> existing;
  if (Find({}, name, dirPath, existing) == doserr::kPathNotFound) return doserr::kPathNotFound;
  Replacement r;
  uint8_t madeCase = 0;
  struct stat old {};
  if (existing) {
    r.target = Joined(*dirPath, existing->hostName);
    if (!CreateMayEmpty(existing->dos.attributes, attr::kArchive)) {
      return Refuse({}, name, r.target, WriteRefusal(r.target));
    }
    // A link stays refused: the file it leads to is not the restore's own.
    if (::lstat(r.target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
      return Refuse({}, name, r.target, WriteRefusal(r.target));
    }
    RefuseDisk(old, cp437::ShownHost(existing->hostName));
    if (::access(r.target.c_str(), W_OK) != 0) {
      NoteRefusal(r.target);
      return Refuse({}, name, r.target, WriteRefusal(r.target));
    }
    r.existed = true;
    madeCase = existing->dos.caseFlags;
    r.temporary = Joined(*dirPath, temporary::NameFor(existing->hostName));
  } else {
    const std::string hostName = HostNameFrom83(name, caseFlags);
    if (const auto made = HostNameTo83(hostName)) madeCase = made->caseFlags;
    r.target = Joined(*dirPath, hostName);
    r.temporary = Joined(*dirPath, temporary::NameFor(hostName));
  }
  // A temporary of this name can only be one that a dead run of the same
  // process number left: it goes, and the create is tried once more.
  const auto create = [&] {
    return UniqueFd(::open(r.temporary.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
  };
  UniqueFd fd = create();
  if (!fd.valid() && errno == EEXIST && ::unlink(r.temporary.c_str()) == 0) fd = create();
  if (!fd.valid()) return Refuse({}, name, r.target, FolderRefusal(*dirPath, errno));
  // The old file's permission bits; set-user-ID and set-group-ID stay off,
  // as the bytes are the set's, not those the bits were given for.
  if (r.existed) ::fchmod(fd.get(), old.st_mode & 0777);
  replacements_[name] = r;
  out = std::make_unique<HostFile>(std::move(fd), true, writes_, madeCase);
  return doserr::kOk;
}

uint16_t HostDrive::OpenReplacement(const Name83& name, std::unique_ptr<DriveFile>& out) {
  out.reset();
  const auto it = replacements_.find(name);
  if (it == replacements_.end() || it->second.finished) return doserr::kFileNotFound;
  UniqueFd fd = OpenRegular(it->second.temporary, O_RDWR | O_NOFOLLOW);
  if (!fd.valid()) return doserr::kFileNotFound;
  const auto made = HostNameTo83(fs::path(it->second.target).filename().string());
  out = std::make_unique<HostFile>(std::move(fd), true, writes_, made ? made->caseFlags : 0);
  return doserr::kOk;
}

uint16_t HostDrive::FinishReplacement(const Name83& name) {
  const auto it = replacements_.find(name);
  if (it == replacements_.end() || it->second.finished) return doserr::kFileNotFound;
  Replacement& r = it->second;
  // Bytes without the file's first ones never take its name.
  if (r.incomplete) {
    if (!SyncPath(r.temporary, O_NOFOLLOW)) {
      if (errno == ENOENT) return doserr::kFileNotFound;
      throw CriticalError{crit::kWriteFault, true, 0, std::strerror(errno)};
    }
    const std::string beside = PutBeside(r);
    if (beside.empty()) return doserr::kAccessDenied;
    SyncPath(fs::path(r.target).parent_path().string(), O_DIRECTORY);
    setAside_.push_back(ToldBeside(r, beside, false));
    replacements_.erase(it);
    return doserr::kOk;
  }
  if (struct stat st{}; ::lstat(r.temporary.c_str(), &st) != 0) return doserr::kFileNotFound;
  r.finished = true;
  return doserr::kOk;
}

uint16_t HostDrive::PlaceReplacements(Name83& failed) {
  const auto finished = [](const auto& entry) { return entry.second.finished; };
  if (std::none_of(replacements_.begin(), replacements_.end(), finished)) return doserr::kOk;
  // One sync of the file system puts every new copy's bytes on the medium
  // before any of them takes its name; where the host has no syncfs for
  // it, each copy is synced.
  UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool synced = root.valid() && ::syncfs(root.get()) == 0;
  uint16_t first = doserr::kOk;
  for (auto it = replacements_.begin(); it != replacements_.end();) {
    const Replacement& r = it->second;
    if (!r.finished) {
      ++it;
      continue;
    }
    if (!synced && !SyncPath(r.temporary, O_NOFOLLOW) && errno != ENOENT) {
      throw CriticalError{crit::kWriteFault, true, 0, std::strerror(errno)};
    }
    if (const uint16_t code = PutInPlace(it->first, r)) {
      if (first == doserr::kOk) {
        first = code;
        failed = it->first;
      }
      ++it;
      continue;
    }
    it = replacements_.erase(it);
  }
  return first;
}

uint16_t HostDrive::PutInPlace(const Name83& name, const Replacement& r) {
  // The name may have become a disk's since the replacement began.
  if (struct stat st{}; ::lstat(r.target.c_str(), &st) == 0) {
    RefuseDisk(st, cp437::ShownHost(fs::path(r.target).filename().string()));
  }
  if (::rename(r.temporary.c_str(), r.target.c_str()) != 0) {
    const int error = errno;
    // A folder of the name came meanwhile, or the folder refuses the rename.
    const std::string cause = error == EISDIR ? "it is a folder" : WriteRefusal(r.target);
    return Refuse({}, name, r.target,
                  cause.empty() ? FolderRefusal(fs::path(r.target).parent_path(), error) : cause);
  }
  unsyncedFolders_.insert(fs::path(r.target).parent_path().string());
  replaced_.insert(name);
  return doserr::kOk;
}

bool HostDrive::DropReplacement(const Name83& name) {
  const auto it = replacements_.find(name);
  if (it == replacements_.end() || !it->second.existed || it->second.finished) return false;
  ::unlink(it->second.temporary.c_str());
  replacements_.erase(it);
  return true;
}

uint16_t HostDrive::MarkIncomplete(const Name83& name) {
  const auto it = replacements_.find(name);
  if (it == replacements_.end() || it->second.finished) return doserr::kFileNotFound;
  it->second.incomplete = true;
  return doserr::kOk;
}

std::string HostDrive::PutBeside(const Replacement& r) {
  for (int n = 1; n <= 100; ++n) {
    const std::string candidate =
        r.target + ".incomplete" + (n == 1 ? std::string() : "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, r.temporary.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) ==
        0) {
      return candidate;
    }
  }
  return {};
}

std::string HostDrive::ToldBeside(const Replacement& r, const std::string& beside, bool stopped) {
  const std::string where =
      cp437::ShownHost(fs::path(beside.empty() ? r.temporary : beside).filename().string());
  return cp437::ShownHost(fs::path(r.target).filename().string()) +
         " was not restored whole: " + (r.existed ? "the file there is kept as it was, " : "") +
         (r.incomplete ? "its first bytes were not read, and the bytes restored of it" +
                             std::string(stopped ? " so far" : "") + " are in " + where
                       : std::string(r.existed ? "and " : "") +
                             "the bytes restored of it so far are in " + where);
}

std::vector<std::string> HostDrive::SettleReplacements() {
  // The whole ones go in place; those the host refuses stay under their
  // temporary names, told below.
  try {
    Name83 failed{};
    PlaceReplacements(failed);
  } catch (...) {
  }
  std::vector<std::string> told = std::exchange(setAside_, {});
  for (const auto& [name, r] : replacements_) {
    const fs::path target(r.target);
    const std::string shown = cp437::ShownHost(target.filename().string());
    struct stat st {};
    if (::lstat(r.temporary.c_str(), &st) != 0) continue;
    if (r.finished) {
      const auto note = NoteOf({}, name);
      told.push_back(
          shown + " was restored whole but not put in place (" +
          (note && !note->cause.empty() ? note->cause : std::string("the host refused")) +
          "): its bytes are in " + cp437::ShownHost(fs::path(r.temporary).filename().string()));
      continue;
    }
    replaced_.insert(name);
    // Its folder is synced with the others at the drive's end, the rename
    // in it too.
    unsyncedFolders_.insert(target.parent_path().string());
    // Where no file of the name stood, the bytes that begin it take its
    // name (unless one came meanwhile); else, or then, a name beside it
    // that says what they are.
    if (!r.existed && !r.incomplete &&
        ::renameat2(AT_FDCWD, r.temporary.c_str(), AT_FDCWD, r.target.c_str(), RENAME_NOREPLACE) ==
            0) {
      told.push_back(shown +
                     " is incomplete: the bytes restored of it so far stand under its name");
      continue;
    }
    told.push_back(ToldBeside(r, PutBeside(r), true));
  }
  replacements_.clear();
  return told;
}

void HostDrive::RemoveLeftovers() {
  temporary::RemoveLeftovers(
      root_, [](const std::string& name) { return HostNameTo83(name).has_value(); });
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
  Name83 failed{};
  const uint16_t code = PlaceReplacements(failed);
  SyncFolders();
  return code;
}

}  // namespace pc
