#include "platform/fat/disk_open.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/fat/format.h"

namespace pc::fat {

namespace fs = std::filesystem;

namespace {

DiskRefused Refused(std::string cause) {
  return DiskRefused{{crit::kNotReady, false, 0, std::move(cause)}};
}

CriticalError NotReady(std::string cause) {
  return CriticalError{crit::kNotReady, false, 0, std::move(cause)};
}

// A path of /proc/self/mountinfo with its escapes (\040 for a blank) undone.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Where the block device is mounted; empty when it is not (as this
// process's mounts show).
std::string MountPointOf(dev_t device) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
    if (numbers == wanted) return Unescaped(point);
  }
  return {};
}

// "64 MB (67108864 bytes)", "1440 KB (1474560 bytes)".
std::string SizeText(uint64_t bytes) {
  const std::string exact = std::to_string(bytes) + " bytes";
  if (bytes >= 10 * 1048576) return std::to_string(bytes / 1048576) + " MB (" + exact + ")";
  if (bytes >= 1024) return std::to_string(bytes / 1024) + " KB (" + exact + ")";
  return exact;
}

// True when every byte of the device reads as zero (an image file
// allocated but never written).
bool AllZero(FileDevice& device) {
  constexpr uint32_t kRun = 128;
  std::vector<uint8_t> buf(size_t{kRun} * kSectorSize);
  const uint32_t sectors = device.SectorCount();
  for (uint32_t at = 0; at < sectors; at += kRun) {
    const uint32_t n = std::min(kRun, sectors - at);
    device.Read(at, n, buf.data());
    if (std::any_of(buf.begin(), buf.begin() + size_t{n} * kSectorSize,
                    [](uint8_t b) { return b != 0; })) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool FloppySize(uint64_t bytes) {
  return FloppyFormatOfSize(bytes).has_value();
}

std::unique_ptr<FileDevice> OpenDisk(const fs::path& path, DiskUse use) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) throw NotReady(path.string() + ": no such image");
  } else if (S_ISDIR(st.st_mode)) {
    throw NotReady(path.string() + " is a directory, not a disk image");
  } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    throw NotReady(path.string() + " is neither a disk image nor a block device");
  }
  const bool blockDevice = S_ISBLK(st.st_mode);
  if (blockDevice && use != DiskUse::kLook) {
    if (const std::string point = MountPointOf(st.st_rdev); !point.empty()) {
      throw Refused(path.string() + " is mounted on " + point +
                    ": a mounted disk is not written behind its file system's back; unmount "
                    "it (umount " +
                    point + ") and try again");
    }
  }
  int openError = 0;
  std::unique_ptr<FileDevice> device;
  try {
    device = std::make_unique<FileDevice>(path, use == DiskUse::kLook, &openError);
  } catch (const CriticalError& e) {
    if (blockDevice && openError == EBUSY) {
      throw Refused(path.string() +
                    " is in use: it (or a partition of it) is mounted, or another program "
                    "holds it exclusively; unmount it or end that program, and try again");
    }
    throw;
  }
  if (use == DiskUse::kDrive && device->IsBlockDevice() && device->SectorCount() != 0 &&
      !FloppySize(uint64_t{device->SectorCount()} * kSectorSize)) {
    throw Refused(path.string() + " holds " +
                  SizeText(uint64_t{device->SectorCount()} * kSectorSize) +
                  ", no floppy disk's size (160K to 2.88M): a drive takes a floppy drive's "
                  "device or image files; put a floppy in that drive, or give --drive a "
                  "folder of images");
  }
  return device;
}

MountedDisk MountDisk(const fs::path& path, DiskUse use) {
  MountedDisk m;
  m.device = OpenDisk(path, use);
  try {
    m.volume = std::make_unique<Volume>(*m.device);
  } catch (const CriticalError& e) {
    CriticalError worded = e;
    worded.cause = e.code == crit::kUnknownMedia
                       ? path.string() + " is not a FAT disk image (" + e.cause + ")"
                       : path.string() + ": cannot read the disk (" + e.cause + ")";
    throw worded;
  }
  return m;
}

Result<void> FormatRefusal(FileDevice& device) {
  // An image file's size is its bytes, a sector's part among them.
  std::error_code ec;
  const uint64_t bytes = device.IsBlockDevice() ? uint64_t{device.SectorCount()} * kSectorSize
                                                : fs::file_size(device.path(), ec);
  if (!device.IsBlockDevice() && !ec && bytes == 0) return {};
  std::string filesystem, version, table;
  bool unreadable = false, ambiguous = false;
  if (blkid_probe probe = blkid_new_probe(); probe != nullptr) {
    if (blkid_probe_set_device(probe, device.fd(), 0, 0) == 0) {
      blkid_probe_enable_superblocks(probe, 1);
      blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
      blkid_probe_enable_partitions(probe, 1);
      const int rc = blkid_do_safeprobe(probe);
      unreadable = rc == -1;
      ambiguous = rc == -2;
      const char* value = nullptr;
      if (rc == 0 && blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0)
        filesystem = value;
      if (rc == 0 && blkid_probe_lookup_value(probe, "VERSION", &value, nullptr) == 0)
        version = value;
      if (rc == 0 && blkid_probe_lookup_value(probe, "PTTYPE", &value, nullptr) == 0) table = value;
    } else {
      unreadable = true;
    }
    blkid_free_probe(probe);
  } else {
    unreadable = true;
  }
  std::vector<std::string> found;
  if (!table.empty()) found.push_back("holds a partition table (" + table + ")");
  const bool fatFloppy = filesystem == "vfat" && version != "FAT32";
  if (!filesystem.empty() && !fatFloppy) {
    found.push_back("holds a" + std::string(filesystem.find_first_of("aeiou") == 0 ? "n " : " ") +
                    filesystem + " filesystem");
  }
  if (ambiguous) found.push_back("holds the marks of more than one filesystem");
  const bool floppy = FloppySize(bytes);
  if (!floppy) found.push_back("is " + SizeText(bytes) + ", no floppy size (160K to 2.88M)");
  if (found.empty() && floppy && filesystem.empty() && !ambiguous) {
    // Nothing that libblkid knows: a floppy never formatted (or one that
    // cannot be read) in a drive; an image file only when it is all zeros.
    bool zero = false;
    if (!device.IsBlockDevice()) {
      try {
        zero = AllZero(device);
      } catch (const CriticalError&) {
      }
    }
    if (!device.IsBlockDevice() && !zero) {
      found.push_back(unreadable ? "cannot be read to see what it holds"
                                 : "holds data of no filesystem that libblkid knows");
    }
  }
  if (found.empty()) return {};
  std::string text;
  for (const std::string& f : found) text += (text.empty() ? "" : "; ") + f;
  return Fail(text);
}

}  // namespace pc::fat
