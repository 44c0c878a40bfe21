// A real disk read into an image, sector by sector with retries, the
// sectors that never read marked and mapped (platform/drives/
// unreadable_map.h); and an image written back onto a disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/fat/block_device.h"

namespace rescue {

// Reads of one sector before it is given up as unreadable.
constexpr int kTries = 3;

// What a disk read gave.
struct DiskRead {
  std::vector<uint8_t> bytes;        // every sector; the unreadable ones hold their mark
  std::vector<uint32_t> unreadable;  // the sectors that never read, ascending
  uint32_t readOnRetry = 0;          // sectors that failed and then read at a later try
};

// Reads every sector of the device a track (sectorsPerTrack) at a time; the
// sectors of a track that fails are read one by one, up to tries times
// each, and one that never reads is filled with its mark. Throws
// CriticalError (crit::kNotReady) when the disk is gone from its drive.
DiskRead ReadDisk(pc::fat::BlockDevice& device, uint32_t sectorsPerTrack, int tries = kTries);

// Writes bytes (whole sectors) onto the device from sector 0 a track at a
// time, then flushes it to the medium. Throws CriticalError as the device
// does.
void WriteDisk(pc::fat::BlockDevice& device, const std::vector<uint8_t>& bytes,
               uint32_t sectorsPerTrack);

// Answers a device that reads the medium of the block device past the
// host's page cache and writes nothing (crit::kWriteProtected); nullptr
// for an image file, which is read as it is. device must outlive it.
// Throws CriticalError (crit::kNotReady) when it cannot be opened.
std::unique_ptr<pc::fat::BlockDevice> MediumOf(pc::fat::FileDevice& device);

// Writes the image and, when there are unreadable sectors, its map (the
// map first), each under a temporary name renamed into place; neither
// goes over a file that exists. Throws std::runtime_error saying why, with
// nothing left behind.
void SaveImage(const std::filesystem::path& image, const DiskRead& read, std::string_view source);

}  // namespace rescue
