#include "platform/fat/verify_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc::fat {

namespace {

CriticalError ReadBackFailed(const std::filesystem::path& path, uint32_t first, uint32_t count,
                             const std::string& why) {
  return CriticalError{crit::kDataError, true, 0,
                       "verify: sectors " + std::to_string(first) + "-" +
                           std::to_string(first + count - 1) + " of " + path.string() +
                           " cannot be read back after writing (" + why + ")"};
}

}  // namespace

MediumReader::MediumReader(const std::filesystem::path& device) : path_(device) {
  fd_ = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  direct_ = fd_ >= 0;
  if (fd_ < 0 && errno == EINVAL) fd_ = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    throw CriticalError{crit::kNotReady, false, 0,
                        "cannot open " + device.string() + " to verify: " + std::strerror(errno)};
  }
  int logical = 0;
  if (::ioctl(fd_, BLKSSZGET, &logical) == 0 && logical > 0) {
    align_ = std::max<size_t>(static_cast<size_t>(logical), kSectorSize);
  }
  align_ = std::max<size_t>(align_, static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
}

MediumReader::~MediumReader() {
  if (fd_ >= 0) ::close(fd_);
}

void MediumReader::Read(uint32_t first, uint32_t count, void* buf) {
  const off_t at = static_cast<off_t>(first) * kSectorSize;
  const size_t bytes = size_t{count} * kSectorSize;
  log_.Line('R', first, count, path_);
  if (!direct_) {
    // No O_DIRECT: what the host holds goes to the medium, and the range
    // is dropped from the page cache, so that the read below reaches it.
    if (::fdatasync(fd_) != 0 && errno != EINVAL) {
      throw ReadBackFailed(path_, first, count, std::strerror(errno));
    }
    ::posix_fadvise(fd_, at, static_cast<off_t>(bytes), POSIX_FADV_DONTNEED);
  }
  // O_DIRECT transfers start and end on the device's logical blocks.
  const off_t start = direct_ ? at / static_cast<off_t>(align_) * static_cast<off_t>(align_) : at;
  const size_t span =
      direct_ ? (static_cast<size_t>(at - start) + bytes + align_ - 1) / align_ * align_ : bytes;
  uint8_t* into = static_cast<uint8_t*>(buf);
  if (direct_) {
    if (bufferBytes_ < span) {
      void* p = nullptr;
      if (::posix_memalign(&p, align_, span) != 0) {
        throw ReadBackFailed(path_, first, count, "no memory for the read-back");
      }
      buffer_ = std::unique_ptr<uint8_t, void (*)(void*)>(static_cast<uint8_t*>(p), std::free);
      bufferBytes_ = span;
    }
    into = buffer_.get();
  }
  size_t done = 0;
  while (done < span) {
    const ssize_t n = ::pread(fd_, into + done, span - done, start + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOMEDIUM || errno == ENXIO || errno == ENODEV)) {
      // The disk is out of its drive: no sector of it can be read.
      throw CriticalError{crit::kNotReady, true, 0, path_.string() + ": " + std::strerror(errno)};
    }
    if (n < 0) throw ReadBackFailed(path_, first, count, std::strerror(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  const size_t skip = static_cast<size_t>(at - start);
  if (done < skip + bytes) throw ReadBackFailed(path_, first, count, "the medium ends before them");
  if (direct_) std::memcpy(buf, into + skip, bytes);
}

VerifyDevice::VerifyDevice(BlockDevice& inner) : inner_(inner) {
  if (auto* file = dynamic_cast<FileDevice*>(&inner); file && file->IsBlockDevice()) {
    medium_ = std::make_unique<MediumReader>(file->path());
  }
}

VerifyDevice::~VerifyDevice() = default;

void VerifyDevice::Write(uint32_t first, uint32_t count, const void* buf) {
  inner_.Write(first, count, buf);
  ReadBack(first, count, buf);
}

void VerifyDevice::WriteRuns(std::span<const SectorRun> runs) {
  inner_.WriteRuns(runs);
  for (const SectorRun& r : runs) ReadBack(r.first, r.count, r.buf);
}

void VerifyDevice::ReadBack(uint32_t first, uint32_t count, const void* buf) {
  const size_t bytes = size_t{count} * kSectorSize;
  if (back_.size() < bytes) back_.resize(bytes);
  std::string name = "the disk";
  if (auto* file = dynamic_cast<FileDevice*>(&inner_)) name = file->path().string();
  try {
    if (medium_) {
      medium_->Read(first, count, back_.data());
    } else {
      inner_.Read(first, count, back_.data());
    }
  } catch (const CriticalError& e) {
    if ((e.code == crit::kDataError || e.code == crit::kNotReady) && e.writing) throw;
    if (e.code == crit::kNotReady) {
      CriticalError gone = e;
      gone.writing = true;
      throw gone;
    }
    throw ReadBackFailed(name, first, count, e.cause);
  }
  if (std::memcmp(back_.data(), buf, bytes) == 0) return;
  uint32_t bad = first;
  while (std::memcmp(back_.data() + size_t{bad - first} * kSectorSize,
                     static_cast<const uint8_t*>(buf) + size_t{bad - first} * kSectorSize,
                     kSectorSize) == 0) {
    ++bad;
  }
  throw CriticalError{crit::kWriteFault, true, 0,
                      "verify: sector " + std::to_string(bad) + " of " + name +
                          " does not read back as it was written"};
}

}  // namespace pc::fat
