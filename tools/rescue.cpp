#include "rescue.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/drive.h"
#include "platform/drives/unreadable_map.h"
#include "platform/fat/verify_device.h"
#include "platform/temporary.h"
#include "platform/write_all.h"

namespace rescue {

namespace fs = std::filesystem;
using pc::CriticalError;
using pc::fat::kSectorSize;

namespace {

// True when the read was done; false when it failed as a worn or bad
// sector fails. A disk gone from its drive throws on.
bool TryRead(pc::fat::BlockDevice& device, uint32_t first, uint32_t count, uint8_t* into) {
  try {
    device.Read(first, count, into);
    return true;
  } catch (const CriticalError& e) {
    if (e.code == pc::crit::kNotReady) throw;
    return false;
  }
}

// The medium of a block device, read past the page cache.
class MediumDevice : public pc::fat::BlockDevice {
 public:
  explicit MediumDevice(pc::fat::FileDevice& device) : device_(device), reader_(device.path()) {}

  uint32_t SectorCount() const override { return device_.SectorCount(); }
  bool ReadOnly() const override { return true; }
  void Read(uint32_t first, uint32_t count, void* buf) override {
    if (uint64_t{first} + count > SectorCount()) {
      throw CriticalError{pc::crit::kSectorNotFound, false, 0, "past the end of the disk"};
    }
    reader_.Read(first, count, buf);
  }
  void Write(uint32_t, uint32_t, const void*) override {
    throw CriticalError{pc::crit::kWriteProtected, true, 0, "the disk is only read"};
  }
  void Flush() override {}

 private:
  pc::fat::FileDevice& device_;
  pc::fat::MediumReader reader_;
};

// Writes bytes as a new file at path, synced; throws std::runtime_error.
void WriteNew(const fs::path& path, const void* bytes, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
  if (const int err = pc::WriteAll(fd, bytes, size); err != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    throw std::runtime_error(path.string() + " cannot be written: " + std::strerror(err));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    throw std::runtime_error(path.string() + " cannot be written: " + std::strerror(err));
  }
}

// Renames from to to unless to exists; throws std::runtime_error, from
// removed.
void RenameNew(const fs::path& from, const fs::path& to) {
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    // A file system without the flag: a link fails the same way on a name taken.
    rc = ::link(from.c_str(), to.c_str());
    if (rc == 0) ::unlink(from.c_str());
  }
  if (rc != 0) {
    const int err = errno;
    ::unlink(from.c_str());
    if (err == EEXIST) {
      throw std::runtime_error(to.string() + " already exists: nothing is written over it");
    }
    throw std::runtime_error(to.string() + " cannot be written: " + std::strerror(err));
  }
}

}  // namespace

DiskRead ReadDisk(pc::fat::BlockDevice& device, uint32_t sectorsPerTrack, int tries) {
  DiskRead r;
  const uint32_t total = device.SectorCount();
  const uint32_t track = std::max<uint32_t>(sectorsPerTrack, 1);
  r.bytes.resize(size_t{total} * kSectorSize);
  for (uint32_t first = 0; first < total; first += track) {
    const uint32_t count = std::min(track, total - first);
    uint8_t* at = r.bytes.data() + size_t{first} * kSectorSize;
    if (TryRead(device, first, count, at)) continue;
    for (uint32_t s = first; s < first + count; ++s) {
      uint8_t* sector = r.bytes.data() + size_t{s} * kSectorSize;
      int attempt = 0;
      bool read = false;
      while (!read && attempt < tries) {
        read = TryRead(device, s, 1, sector);
        ++attempt;
      }
      if (read && attempt > 1) ++r.readOnRetry;
      if (!read) {
        pc::unreadable::Mark(s, sector);
        r.unreadable.push_back(s);
      }
    }
  }
  return r;
}

void WriteDisk(pc::fat::BlockDevice& device, const std::vector<uint8_t>& bytes,
               uint32_t sectorsPerTrack) {
  const uint32_t total = static_cast<uint32_t>(bytes.size() / kSectorSize);
  const uint32_t track = std::max<uint32_t>(sectorsPerTrack, 1);
  for (uint32_t first = 0; first < total; first += track) {
    const uint32_t count = std::min(track, total - first);
    device.Write(first, count, bytes.data() + size_t{first} * kSectorSize);
  }
  device.Flush();
}

std::unique_ptr<pc::fat::BlockDevice> MediumOf(pc::fat::FileDevice& device) {
  if (!device.IsBlockDevice()) return nullptr;
  return std::make_unique<MediumDevice>(device);
}

void SaveImage(const fs::path& image, const DiskRead& read, std::string_view source) {
  const fs::path dir = image.parent_path().empty() ? fs::path(".") : image.parent_path();
  const fs::path map = pc::unreadable::MapPath(image);
  const fs::path imageTemp = dir / pc::temporary::NameFor(image.filename().string());
  const fs::path mapTemp = dir / pc::temporary::NameFor(map.filename().string());
  WriteNew(imageTemp, read.bytes.data(), read.bytes.size());
  bool mapPlaced = false;
  try {
    if (!read.unreadable.empty()) {
      const std::string text =
          pc::unreadable::MapText(pc::unreadable::RangesOf(read.unreadable), source);
      WriteNew(mapTemp, text.data(), text.size());
      // The map goes in before the image: an image is never there without
      // the map that says what of it is no data.
      RenameNew(mapTemp, map);
      mapPlaced = true;
    }
    RenameNew(imageTemp, image);
  } catch (...) {
    ::unlink(imageTemp.c_str());
    if (mapPlaced) ::unlink(map.c_str());
    throw;
  }
  // The new names reach the medium too.
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace rescue
