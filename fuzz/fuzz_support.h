// What the fuzz targets share: a reader that takes values off the front of
// a fuzz input, keys and working files for whole runs, temporary
// directories for the life of the process, and the disk image an input
// stands for - as a block device over the input's bytes that keeps its
// writes apart, and as an image file for the floppy drives.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frontend/shared/key_script.h"
#include "platform/fat/block_device.h"
#include "platform/fat/definitions.h"

namespace fuzz {

// Takes bytes off the front of an input; past its end every value is 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Answers the next byte, 0 past the end.
  uint8_t Byte();
  // Answers the next two bytes, low byte first.
  uint16_t Word();
  // Answers up to n bytes (fewer at the end).
  std::string_view Bytes(size_t n);
  // Answers everything not yet taken.
  std::string_view Rest();
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Keys typed from input bytes, up to count bytes: a byte below F0h is the
// key of that code page 437 character, F0h to FEh a key without one (Ctrl-C,
// Enter, Esc, cursor and function keys, Alt-Y, Backspace), FFh n hands the
// next key to the (n % 8 + 1)-th keyboard poll. Answers the script steps.
std::vector<pc::ScriptStep> KeySteps(InputReader& in, size_t count = SIZE_MAX);

// Empties dir and fills it with the working files every run starts from:
// A.DAT, BIG.DAT (23000 bytes, more than one piece), notes.txt, a file
// without an 8.3 name and SUB\INNER.DAT.
void FillWorkDir(const std::filesystem::path& dir);

// A directory under /dev/shm (else /tmp) made on first use and removed when
// the process ends. Answers its path.
const std::filesystem::path& ProcessTempDir(const std::string& name);

// Removes everything inside dir, keeping dir.
void EmptyDirectory(const std::filesystem::path& dir);

// Writes bytes to a file, replacing it. Answers false when it cannot.
bool WriteFile(const std::filesystem::path& path, std::string_view bytes);

// The disk image a fuzz input stands for: the input's bytes, and when the
// input is not a whole number of sectors, zeros up to the sector count its
// boot sector gives (at most kMaxImageSectors) - so that a seed can be the
// meaningful front of a large image. An input of whole sectors is the image
// exactly, a device shorter than its volume included. Answers the image's
// sector count.
constexpr uint32_t kMaxImageSectors = 8192;
uint32_t ImageSectors(const uint8_t* data, size_t size);

// A disk holding the image of a fuzz input (ImageSectors) whose writes are
// kept apart from the input: a copy that costs only what is written. Its
// faults are those of pc::fat::MemoryDevice: a sector past the end is
// crit::kSectorNotFound, a write to a read-only disk crit::kWriteProtected.
class OverlayDevice : public pc::fat::BlockDevice {
 public:
  // The input must outlive the device.
  OverlayDevice(const uint8_t* data, size_t size, bool readOnly = false);

  uint32_t SectorCount() const override { return sectors_; }
  bool ReadOnly() const override { return readOnly_; }
  void Read(uint32_t first, uint32_t count, void* buf) override;
  void Write(uint32_t first, uint32_t count, const void* buf) override;
  void Flush() override {}

 private:
  const uint8_t* data_;
  size_t size_;
  uint32_t sectors_;
  bool readOnly_;
  std::unordered_map<uint32_t, std::array<uint8_t, pc::fat::kSectorSize>> written_;
};

// Writes the image of a fuzz input (ImageSectors) to a file, the zeros
// after the input's bytes left as a hole, so that a floppy drive of the
// emulated PC can hold it. Answers false when it cannot.
bool WriteImage(const std::filesystem::path& file, const uint8_t* data, size_t size);

}  // namespace fuzz
