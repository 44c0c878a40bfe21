// Opening an image file or a block device as a disk, for a run's drive and
// for every command of the disk tool, with the reason in the user's words
// when it cannot be used; and what a device or image holds before it is
// formatted over (libblkid).
//
// A block device is opened exclusively (O_EXCL): one mounted, or claimed
// by another program, is refused, and none can be mounted while it is
// open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/drive.h"
#include "platform/fat/block_device.h"
#include "platform/fat/format.h"
#include "platform/fat/volume.h"
#include "platform/result.h"

namespace pc::fat {

// What a disk is opened for.
enum class DiskUse {
  kTool,   // a command of the disk tool: a device of any size
  kDrive,  // a run's drive: a block device's medium must be of a floppy size
  // A look at a disk that this process may hold open already (the report
  // after a run): a block device is opened without O_EXCL.
  kLook,
};

// A disk that must not be used as asked: a block device mounted or held
// exclusively by another program, or (DiskUse::kDrive) whose medium is no
// floppy. It is crit::kNotReady, so that a drive meeting it reads as an
// empty drive; the cause names the path, says why and how to go on.
struct DiskRefused : CriticalError {};

// Opens the image file or block device, read-write or else read-only
// (write-protected). A block device without a medium opens (it holds no
// sectors). Throws DiskRefused, or CriticalError (crit::kNotReady) when it
// cannot be opened, the cause naming the path: "x: no such image", "x is a
// directory, not a disk image", "cannot open x: Permission denied".
std::unique_ptr<FileDevice> OpenDisk(const std::filesystem::path& path, DiskUse use);

// A disk opened and its volume mounted.
struct MountedDisk {
  std::unique_ptr<FileDevice> device;
  std::unique_ptr<Volume> volume;
};

// OpenDisk, then the volume mounted. Throws as OpenDisk does, and
// CriticalError for the volume: crit::kUnknownMedia with "x is not a FAT
// disk image (why)", else "x: cannot read the disk (why)".
MountedDisk MountDisk(const std::filesystem::path& path, DiskUse use);

// True when a medium of that many bytes is of a standard floppy format's size.
bool FloppySize(uint64_t bytes);

// Why formatting the open device or image would destroy something, in one
// line after its path ("holds an ext4 filesystem; is 64 MB (67108864
// bytes), no floppy size (160K to 2.88M)"): a size of no floppy format, a partition table, a
// filesystem other than a FAT floppy's, data of no kind that libblkid
// knows in an image file that is not all zeros. An empty image file, and a
// floppy-sized block device that holds nothing libblkid knows (a floppy
// never formatted), are fine. Answers done when formatting is fine, else
// why not.
Result<void> FormatRefusal(FileDevice& device);

}  // namespace pc::fat
