#include "platform/fat/format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/dos_names.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/names.h"
#include "platform/fat/verify_device.h"
#include "platform/fat/volume.h"
#include "platform/temporary.h"
#include "platform/write_all.h"

namespace pc {

namespace {

struct SizeName {
  DiskFormat format;
  std::string_view name;
  std::string_view alias;
};

constexpr std::array<SizeName, 8> kSizeNames{{
    {DiskFormat::k160K, "160K", "160K"},
    {DiskFormat::k180K, "180K", "180K"},
    {DiskFormat::k320K, "320K", "320K"},
    {DiskFormat::k360K, "360K", "360K"},
    {DiskFormat::k720K, "720K", "720K"},
    {DiskFormat::k1200K, "1.2M", "1200K"},
    {DiskFormat::k1440K, "1.44M", "1440K"},
    {DiskFormat::k2880K, "2.88M", "2880K"},
}};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (dosname::UpperAscii(a[i]) != dosname::UpperAscii(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<DiskFormat> ParseDiskSize(std::string_view text) {
  for (const auto& s : kSizeNames) {
    if (SameIgnoringCase(text, s.name) || SameIgnoringCase(text, s.alias)) return s.format;
  }
  return std::nullopt;
}

std::string DiskSizeName(DiskFormat f) {
  for (const auto& s : kSizeNames) {
    if (s.format == f) return std::string(s.name);
  }
  return "?";
}

}  // namespace pc

namespace pc::fat {

namespace {

// Root directory sectors, FAT sectors and clusters follow from the others.
constexpr std::array<FormatGeometry, 8> kGeometries{{
    {DiskFormat::k160K, 320, 1, 1, 2, 64, 1, 0xFE, 8, 1, 313},
    {DiskFormat::k180K, 360, 1, 1, 2, 64, 2, 0xFC, 9, 1, 351},
    {DiskFormat::k320K, 640, 2, 1, 2, 112, 1, 0xFF, 8, 2, 315},
    {DiskFormat::k360K, 720, 2, 1, 2, 112, 2, 0xFD, 9, 2, 354},
    {DiskFormat::k720K, 1440, 2, 1, 2, 112, 3, 0xF9, 9, 2, 713},
    {DiskFormat::k1200K, 2400, 1, 1, 2, 224, 7, 0xF9, 15, 2, 2371},
    {DiskFormat::k1440K, 2880, 1, 1, 2, 224, 9, 0xF0, 18, 2, 2847},
    {DiskFormat::k2880K, 5760, 2, 1, 2, 240, 9, 0xF0, 36, 2, 2863},
}};

constexpr uint32_t RootSectors(const FormatGeometry& g) {
  return (g.rootEntries * dirent::kSize + kSectorSize - 1) / kSectorSize;
}
constexpr uint32_t SystemSectors(const FormatGeometry& g) {
  return g.reservedSectors + g.fatCount * g.sectorsPerFat + RootSectors(g);
}
constexpr bool Consistent(const FormatGeometry& g) {
  const uint32_t clusters = (g.totalSectors - SystemSectors(g)) / g.sectorsPerCluster;
  const uint32_t fatBytesNeeded = ((clusters + 2) * 3 + 1) / 2;
  const uint32_t perCylinder = uint32_t{g.heads} * g.sectorsPerTrack;
  return clusters == g.clusters && clusters <= kMaxFat12Clusters &&
         fatBytesNeeded <= uint32_t{g.sectorsPerFat} * kSectorSize &&
         (g.totalSectors == 40 * perCylinder || g.totalSectors == 80 * perCylinder);
}
static_assert(kGeometries[6].clusters == 2847, "a 1.44M disk has 2847 clusters");
static_assert(Consistent(kGeometries[0]) && Consistent(kGeometries[1]) &&
                  Consistent(kGeometries[2]) && Consistent(kGeometries[3]) &&
                  Consistent(kGeometries[4]) && Consistent(kGeometries[5]) &&
                  Consistent(kGeometries[6]) && Consistent(kGeometries[7]),
              "every geometry adds up");

uint32_t ClockSerial() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  uint64_t x = ns ^ (static_cast<uint64_t>(::getpid()) << 32);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

void WriteBootSector(uint8_t* b, const FormatGeometry& g, uint32_t serial, const Name83& label) {
  b[boot::kJump] = 0xEB;
  b[boot::kJump + 1] = static_cast<uint8_t>(boot::kBootCode - 2);
  b[boot::kJump + 2] = 0x90;
  std::memcpy(b + boot::kOemName, "MSDOS5.0", 8);
  store_u16le(b + boot::kBytesPerSector, kSectorSize);
  b[boot::kSectorsPerCluster] = g.sectorsPerCluster;
  store_u16le(b + boot::kReservedSectors, g.reservedSectors);
  b[boot::kFatCount] = g.fatCount;
  store_u16le(b + boot::kRootEntries, g.rootEntries);
  store_u16le(b + boot::kTotalSectors16, static_cast<uint16_t>(g.totalSectors));
  b[boot::kMedia] = g.media;
  store_u16le(b + boot::kSectorsPerFat, g.sectorsPerFat);
  store_u16le(b + boot::kSectorsPerTrack, g.sectorsPerTrack);
  store_u16le(b + boot::kHeads, g.heads);
  store_u32le(b + boot::kHiddenSectors, 0);
  store_u32le(b + boot::kTotalSectors32, 0);
  b[boot::kDriveNumber] = 0x00;
  b[boot::kExtSignature] = boot::kExtSignatureValue;
  store_u32le(b + boot::kSerial, serial);
  std::memcpy(b + boot::kLabel, label.data(), boot::kLabelLength);
  std::memcpy(b + boot::kFsType, "FAT12   ", 8);
  // Boot code: int 18h (no bootable disk), then halt.
  const uint8_t code[] = {0xCD, 0x18, 0xF4, 0xEB, 0xFD};
  std::memcpy(b + boot::kBootCode, code, sizeof code);
  store_u16le(b + boot::kSignature, boot::kSignatureValue);
}

// The head of a new image in memory: as large as the format to Format,
// holding the sectors it writes (the system area); the rest reads as zeros.
class ImageHead : public BlockDevice {
 public:
  ImageHead(uint32_t sectors, uint32_t held)
      : sectors_(sectors), bytes_(size_t{held} * kSectorSize, 0) {}

  uint32_t SectorCount() const override { return sectors_; }
  bool ReadOnly() const override { return false; }
  void Read(uint32_t first, uint32_t count, void* buf) override {
    auto* out = static_cast<uint8_t*>(buf);
    for (uint32_t i = 0; i < count; ++i, out += kSectorSize) {
      const size_t at = size_t{first + i} * kSectorSize;
      if (at < bytes_.size()) {
        std::memcpy(out, bytes_.data() + at, kSectorSize);
      } else {
        std::memset(out, 0, kSectorSize);
      }
    }
  }
  void Write(uint32_t first, uint32_t count, const void* buf) override {
    const size_t at = size_t{first} * kSectorSize;
    const size_t end = at + size_t{count} * kSectorSize;
    if (end > bytes_.size()) bytes_.resize(end, 0);
    std::memcpy(bytes_.data() + at, buf, end - at);
  }
  void Flush() override {}

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint32_t sectors_;
  std::vector<uint8_t> bytes_;
};

}  // namespace

const FormatGeometry& GeometryOf(DiskFormat f) {
  for (const auto& g : kGeometries) {
    if (g.format == f) return g;
  }
  return kGeometries[6];
}

std::optional<DiskFormat> FormatOfBpb(uint32_t totalSectors, uint8_t sectorsPerCluster,
                                      uint16_t rootEntries) {
  for (const auto& g : kGeometries) {
    if (g.totalSectors == totalSectors && g.sectorsPerCluster == sectorsPerCluster &&
        g.rootEntries == rootEntries) {
      return g.format;
    }
  }
  return std::nullopt;
}

std::optional<DiskFormat> FloppyFormatOfSize(uint64_t bytes) {
  for (const auto& g : kGeometries) {
    if (uint64_t{g.totalSectors} * kSectorSize == bytes) return g.format;
  }
  return std::nullopt;
}

namespace {

// The filler that DOS's format writes into every sector it verifies.
constexpr uint8_t kFormatFiller = 0xF6;

// Writes the filler to every sector and reads it back, a track at a time
// (a sector at a time where the track fails); answers the sectors that
// failed. A disk that is protected or gone throws as the device reports it.
std::vector<uint32_t> VerifySectors(BlockDevice& device, const FormatGeometry& g) {
  VerifyDevice checked(device);
  const uint32_t track = g.sectorsPerTrack;
  const std::vector<uint8_t> filler(size_t{track} * kSectorSize, kFormatFiller);
  std::vector<uint32_t> failed;
  auto fatal = [](const CriticalError& e) {
    return e.code == crit::kWriteProtected || e.code == crit::kNotReady;
  };
  for (uint32_t first = 0; first < g.totalSectors; first += track) {
    const uint32_t count = std::min(track, g.totalSectors - first);
    try {
      checked.Write(first, count, filler.data());
      continue;
    } catch (const CriticalError& e) {
      if (fatal(e)) throw;
    }
    for (uint32_t s = first; s < first + count; ++s) {
      try {
        checked.Write(s, 1, filler.data());
      } catch (const CriticalError& e) {
        if (fatal(e)) throw;
        failed.push_back(s);
      }
    }
  }
  return failed;
}

}  // namespace

uint32_t Format(BlockDevice& device, const FormatOptions& options) {
  const FormatGeometry& g = GeometryOf(options.format);
  Name83 label;
  label.fill(' ');
  if (!options.label.empty()) {
    auto name = LabelName(options.label);
    if (!name) throw std::invalid_argument(LabelProblem(options.label));
    label = *name;
  }
  if (device.ReadOnly()) {
    throw CriticalError{crit::kWriteProtected, true, 0, "the disk is write-protected"};
  }
  if (device.SectorCount() < g.totalSectors) {
    throw CriticalError{crit::kSectorNotFound, true, 0,
                        "the disk holds " + std::to_string(device.SectorCount()) + " sectors, a " +
                            DiskSizeName(g.format) + " format needs " +
                            std::to_string(g.totalSectors)};
  }
  const uint32_t system = SystemSectors(g);
  std::vector<uint32_t> failed;
  if (options.verify) failed = VerifySectors(device, g);
  if (!failed.empty() && failed.front() < system) {
    throw CriticalError{crit::kDataError, true, 0,
                        "sector " + std::to_string(failed.front()) +
                            " of the system area (boot sector, FAT, root directory) fails: "
                            "the disk is unusable"};
  }
  std::vector<uint8_t> area(size_t{system} * kSectorSize, 0);
  Name83 bootLabel = label;
  if (options.label.empty()) std::memcpy(bootLabel.data(), "NO NAME    ", 11);
  WriteBootSector(area.data(), g, options.serial.value_or(ClockSerial()), bootLabel);
  for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
    uint8_t* fat =
        area.data() + static_cast<size_t>(g.reservedSectors + copy * g.sectorsPerFat) * kSectorSize;
    fat[0] = g.media;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
  }
  uint32_t bad = 0;
  if (!failed.empty()) {
    const auto fatBytes = static_cast<size_t>(g.sectorsPerFat) * kSectorSize;
    uint8_t* first = area.data() + static_cast<size_t>(g.reservedSectors) * kSectorSize;
    for (uint32_t s : failed) {
      const uint32_t cluster = kFirstCluster + (s - system) / g.sectorsPerCluster;
      if (cluster >= kFirstCluster + g.clusters ||
          IsBadEntry(FatType::kFat12, GetFatEntry(FatType::kFat12, first, cluster))) {
        continue;
      }
      SetFatEntry(FatType::kFat12, first, cluster, kFat12Bad);
      ++bad;
    }
    for (uint32_t copy = 1; copy < g.fatCount; ++copy) {
      std::memcpy(first + size_t{copy} * fatBytes, first, fatBytes);
    }
  }
  if (!options.label.empty()) {
    uint8_t* e =
        area.data() +
        static_cast<size_t>(g.reservedSectors + g.fatCount * g.sectorsPerFat) * kSectorSize;
    std::memcpy(e + dirent::kName, label.data(), dirent::kNameLength);
    e[dirent::kAttributes] = attr::kVolume;
    const DosStamp now = StampNow();
    store_u16le(e + dirent::kTime, now.time);
    store_u16le(e + dirent::kDate, now.date);
  }
  if (options.verify) {
    VerifyDevice(device).Write(0, system, area.data());
  } else {
    device.Write(0, system, area.data());
  }
  device.Flush();
  return bad;
}

uint32_t FormatImage(const std::filesystem::path& path, const FormatOptions& options) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISBLK(st.st_mode)) {
    FileDevice device(path);
    return Format(device, options);
  }
  if (exists && !S_ISREG(st.st_mode)) {
    throw CriticalError{crit::kNotReady, true, 0, path.string() + " is not an image file"};
  }
  if (exists && (st.st_mode & 0222) == 0) {
    throw CriticalError{crit::kWriteProtected, true, 0, path.string() + " is read-only"};
  }
  const FormatGeometry& g = GeometryOf(options.format);
  ImageHead image(g.totalSectors, SystemSectors(g));
  FormatOptions head = options;
  head.verify = false;
  Format(image, head);
  // A new image is written under a name of its own and renamed into place
  // when complete, so that a process killed meanwhile leaves no half image.
  const std::filesystem::path part =
      exists ? path : path.parent_path() / temporary::NameFor(path.filename().string());
  if (!exists) ::unlink(part.c_str());
  const int fd =
      ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exists ? O_TRUNC : O_EXCL), 0666);
  if (fd < 0) {
    const int err = errno;
    throw CriticalError{err == EACCES || err == EROFS ? crit::kWriteProtected : crit::kWriteFault,
                        true, 0, "cannot create " + path.string() + ": " + std::strerror(err)};
  }
  auto fail = [&](int err) {
    if (!exists) ::unlink(part.c_str());
    return CriticalError{crit::kWriteFault, true, 0,
                         "cannot write " + path.string() + ": " + std::strerror(err)};
  };
  // 1. The sectors that Format wrote are written; 2. the rest of the image
  // is allocated on the host's disk without being written (it reads as
  // zeros); where the host cannot allocate so, zeros are written.
  const size_t used = std::min(image.bytes().size(), size_t{g.totalSectors} * kSectorSize);
  const size_t total = size_t{g.totalSectors} * kSectorSize;
  auto put = [&](const uint8_t* p, size_t size) {
    if (const int err = WriteAll(fd, p, size); err != 0) {
      ::close(fd);
      throw fail(err);
    }
  };
  put(image.bytes().data(), used);
  if (used < total) {
    int err = 0;
    do {
      err = ::posix_fallocate(fd, static_cast<off_t>(used), static_cast<off_t>(total - used));
    } while (err == EINTR);
    if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) {
      const std::vector<uint8_t> zeros(total - used, 0);
      put(zeros.data(), zeros.size());
    } else if (err != 0) {
      ::close(fd);
      throw fail(err);
    }
  }
  const bool synced = !options.sync || ::fsync(fd) == 0;
  const int err = errno;
  if (::close(fd) != 0 || !synced) throw fail(err);
  if (!exists && ::rename(part.c_str(), path.c_str()) != 0) throw fail(errno);
  if (!options.verify) return 0;
  // The blank image is there; the verify writes and reads every sector of
  // it and lays the volume again with what failed marked.
  FileDevice device(path);
  return Format(device, options);
}

std::vector<uint32_t> BadClusters(BlockDevice& device) {
  std::vector<uint8_t> sector(kSectorSize);
  device.Read(0, 1, sector.data());
  const Result<Bpb> checked = CheckBpb(sector.data());
  if (!checked) throw CriticalError{crit::kUnknownMedia, false, 0, checked.reason()};
  const Bpb& b = checked.value();
  std::vector<uint8_t> bytes(size_t{b.sectorsPerFat} * kSectorSize);
  device.Read(b.fatStart, b.sectorsPerFat, bytes.data());
  std::vector<uint32_t> out;
  const uint32_t end = std::min(kFirstCluster + b.clusters,
                                FatCapacity(b.type, static_cast<uint32_t>(bytes.size())));
  for (uint32_t c = kFirstCluster; c < end; ++c) {
    if (IsBadEntry(b.type, GetFatEntry(b.type, bytes.data(), c))) out.push_back(c);
  }
  return out;
}

}  // namespace pc::fat
