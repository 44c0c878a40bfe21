#include "platform/fat/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace pc::fat {

namespace {

std::filesystem::path& TransferLog() {
  static std::filesystem::path file;
  return file;
}

CriticalError PastEnd(uint32_t first, uint32_t count, uint32_t sectors, bool writing) {
  return CriticalError{crit::kSectorNotFound, writing, 0,
                       "sector " + std::to_string(first + count - 1) +
                           " is past the end of the disk (" + std::to_string(sectors) +
                           " sectors)"};
}

CriticalError FromErrno(int err, bool writing, const std::filesystem::path& path) {
  std::string cause = path.string() + ": " + std::strerror(err);
  switch (err) {
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return CriticalError{crit::kNotReady, writing, 0, std::move(cause)};
    case EROFS:
    case EPERM:
    case EACCES:
      if (writing) return CriticalError{crit::kWriteProtected, true, 0, std::move(cause)};
      return CriticalError{crit::kReadFault, false, 0, std::move(cause)};
    default:
      return CriticalError{writing ? crit::kWriteFault : crit::kReadFault, writing, 0,
                           std::move(cause)};
  }
}

uint32_t ClampSectors(uint64_t bytes) {
  const uint64_t sectors = bytes / kSectorSize;
  return sectors > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(sectors);
}

}  // namespace

MemoryDevice::MemoryDevice(uint32_t sectors, bool readOnly)
    : bytes_(static_cast<size_t>(sectors) * kSectorSize), readOnly_(readOnly) {}

MemoryDevice::MemoryDevice(std::vector<uint8_t> bytes, bool readOnly)
    : bytes_(std::move(bytes)), readOnly_(readOnly) {}

uint32_t MemoryDevice::SectorCount() const {
  return ClampSectors(bytes_.size());
}

void MemoryDevice::Read(uint32_t first, uint32_t count, void* buf) {
  ++reads;
  if (uint64_t{first} + count > SectorCount()) throw PastEnd(first, count, SectorCount(), false);
  std::memcpy(buf, bytes_.data() + size_t{first} * kSectorSize, size_t{count} * kSectorSize);
}

void MemoryDevice::Write(uint32_t first, uint32_t count, const void* buf) {
  ++writes;
  if (readOnly_) {
    throw CriticalError{crit::kWriteProtected, true, 0, "the disk is write-protected"};
  }
  if (uint64_t{first} + count > SectorCount()) throw PastEnd(first, count, SectorCount(), true);
  std::memcpy(bytes_.data() + size_t{first} * kSectorSize, buf, size_t{count} * kSectorSize);
}

FileDevice::FileDevice(const std::filesystem::path& path, bool shared, int* openError)
    : path_(path) {
  struct stat st {};
  bool wantWrite = true;
  const bool known = ::stat(path.c_str(), &st) == 0;
  if (known && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) wantWrite = false;
  const int exclusive = known && S_ISBLK(st.st_mode) && !shared ? O_EXCL : 0;
  auto cannot = [&](const char* verb, int err) {
    if (openError) *openError = err;
    return CriticalError{crit::kNotReady, false, 0,
                         std::string(verb) + " " + path.string() + ": " + std::strerror(err)};
  };
  if (wantWrite) fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | exclusive);
  if (fd_ < 0) {
    if (wantWrite && errno != EACCES && errno != EROFS && errno != EPERM && errno != ETXTBSY) {
      throw cannot("cannot open", errno);
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | exclusive);
    readOnly_ = true;
  }
  if (fd_ < 0) throw cannot("cannot open", errno);
  exclusive_ = exclusive != 0;
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd_);
    fd_ = -1;
    throw cannot("cannot use", err);
  }
  if (S_ISBLK(st.st_mode)) {
    blockDevice_ = true;
    uint64_t bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) bytes = 0;
    sectors_ = ClampSectors(bytes);
    int ro = 0;
    if (!readOnly_ && ::ioctl(fd_, BLKROGET, &ro) == 0 && ro != 0) readOnly_ = true;
  } else {
    sectors_ = ClampSectors(static_cast<uint64_t>(st.st_size));
  }
}

void LogTransfersTo(const std::filesystem::path& file) {
  TransferLog() = file;
}

TransferLogFile::TransferLogFile() {
  if (!TransferLog().empty()) {
    fd_ = ::open(TransferLog().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
}

TransferLogFile::~TransferLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Appends the log's line of one transfer to text: "W 33 18 PATH".
void AppendLogLine(char op, uint32_t first, uint32_t count, const std::filesystem::path& path,
                   std::string& text) {
  text += op;
  text += " " + std::to_string(first) + " " + std::to_string(count) + " " + path.native() + "\n";
}

}  // namespace

void TransferLogFile::Line(char op, uint32_t first, uint32_t count,
                           const std::filesystem::path& path) const {
  if (fd_ < 0) return;
  std::string text;
  AppendLogLine(op, first, count, path, text);
  // One appending write a line keeps the lines whole when devices are open
  // at once; a line the log cannot take is left out.
  const ssize_t written = ::write(fd_, text.data(), text.size());
  static_cast<void>(written);
}

void TransferLogFile::Lines(std::span<const SectorRun> runs,
                            const std::filesystem::path& path) const {
  if (fd_ < 0 || runs.empty()) return;
  std::string text;
  for (const SectorRun& r : runs) AppendLogLine('W', r.first, r.count, path, text);
  const ssize_t written = ::write(fd_, text.data(), text.size());
  static_cast<void>(written);
}

FileDevice::~FileDevice() {
  if (fd_ >= 0) ::close(fd_);
}

void FileDevice::LookAtProtection() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
  bool now = false;
  if (blockDevice_) {
    int ro = 0;
    now = ::ioctl(fd_, BLKROGET, &ro) == 0 && ro != 0;
  } else {
    now = (st.st_mode & 0222) == 0;
  }
  if (now) {
    readOnly_ = true;
    return;
  }
  if (!readOnly_) return;
  // Protected as opened, writable now: open for writing the file that is open.
  auto same = [&st](int fd) {
    struct stat again {};
    return ::fstat(fd, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino &&
           again.st_rdev == st.st_rdev;
  };
  if (exclusive_) {
    // A second exclusive open is refused while this one lasts: the hold is
    // given up, then taken again at once, read-only when writing is refused.
    ::close(fd_);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_EXCL);
    const bool writable = fd_ >= 0;
    if (!writable) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_EXCL);
    if (fd_ >= 0 && !same(fd_)) {
      ::close(fd_);
      fd_ = -1;
    }
    readOnly_ = fd_ < 0 || !writable;
    return;
  }
  const int rw = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (rw < 0) return;
  if (!same(rw)) {
    ::close(rw);
    return;
  }
  ::close(fd_);
  fd_ = rw;
  readOnly_ = false;
}

CriticalError FileDevice::Lost(bool writing) const {
  return CriticalError{crit::kNotReady, writing, 0,
                       path_.string() +
                           " could not be held again after its write protection "
                           "changed (another program has it)"};
}

void FileDevice::Range(uint32_t first, uint32_t count, bool writing) const {
  if (fd_ < 0) throw Lost(writing);
  if (uint64_t{first} + count > sectors_) throw PastEnd(first, count, sectors_, writing);
}

void FileDevice::Read(uint32_t first, uint32_t count, void* buf) {
  Range(first, count, false);
  log_.Line('R', first, count, path_);
  auto* p = static_cast<uint8_t*>(buf);
  size_t left = size_t{count} * kSectorSize;
  off_t at = static_cast<off_t>(first) * kSectorSize;
  while (left > 0) {
    const ssize_t n = ::pread(fd_, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FromErrno(errno, false, path_);
    if (n == 0) throw PastEnd(first, count, static_cast<uint32_t>(at / kSectorSize), false);
    p += n;
    left -= static_cast<size_t>(n);
    at += n;
  }
}

void FileDevice::CheckWritable() {
  // A refused write looks at the tab again: it may have moved since.
  if (readOnly_) LookAtProtection();
  if (readOnly_) {
    throw CriticalError{crit::kWriteProtected, true, 0,
                        path_.string() + " is write-protected (read-only)"};
  }
}

void FileDevice::Write(uint32_t first, uint32_t count, const void* buf) {
  CheckWritable();
  Range(first, count, true);
  log_.Line('W', first, count, path_);
  WriteAt(first, count, buf);
}

void FileDevice::WriteRuns(std::span<const SectorRun> runs) {
  CheckWritable();
  for (const SectorRun& r : runs) Range(r.first, r.count, true);
  log_.Lines(runs, path_);
  for (const SectorRun& r : runs) WriteAt(r.first, r.count, r.buf);
}

void FileDevice::WriteAt(uint32_t first, uint32_t count, const void* buf) {
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t left = size_t{count} * kSectorSize;
  off_t at = static_cast<off_t>(first) * kSectorSize;
  while (left > 0) {
    const ssize_t n = ::pwrite(fd_, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const CriticalError e = FromErrno(n < 0 ? errno : ENOSPC, true, path_);
      if (e.code == crit::kWriteProtected) LookAtProtection();
      throw e;
    }
    p += n;
    left -= static_cast<size_t>(n);
    at += n;
  }
}

void FileDevice::Flush() {
  // A block device's medium is about to be taken out of its drive: what
  // the host holds of it goes now. An image file is in the host's file
  // system with every write, as any file copied there is.
  if (!blockDevice_) return;
  if (fd_ < 0) throw Lost(true);
  if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    throw FromErrno(errno, true, path_);
  }
}

void FileDevice::CheckPresent() {
  // Only the type, the link count and the size are asked for: a file whose
  // times were looked at gets a finer (and so new) time stamp at each later
  // write, which costs the host an inode update per write.
  if (fd_ < 0) throw Lost(false);
  struct statx sx {};
  if (::statx(fd_, "", AT_EMPTY_PATH, STATX_TYPE | STATX_NLINK | STATX_SIZE, &sx) != 0) {
    if (errno != ENOSYS) throw FromErrno(errno, false, path_);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw FromErrno(errno, false, path_);
    sx.stx_mode = static_cast<uint16_t>(st.st_mode);
    sx.stx_nlink = static_cast<uint32_t>(st.st_nlink);
    sx.stx_size = static_cast<uint64_t>(st.st_size);
  }
  if (S_ISREG(sx.stx_mode)) {
    if (sx.stx_nlink == 0) {
      throw CriticalError{crit::kNotReady, false, 0,
                          "the image file is gone (" + path_.string() + " was deleted)"};
    }
    sectors_ = ClampSectors(sx.stx_size);
  }
}

}  // namespace pc::fat
