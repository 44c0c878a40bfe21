// What the fuzz targets share: a reader that takes values off the front of
// a fuzz input, a temporary directory for the life of the process, and a
// disk over the bytes of an input that takes writes without copying the
// image, and a floppy drive holding such a disk, so that the emulated DOS
// can be driven over an arbitrary image without a file.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frontend/headless/key_script.h"
#include "platform/drive.h"
#include "platform/fat/block_device.h"
#include "platform/fat/definitions.h"
#include "platform/fat/volume.h"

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

// A floppy drive of the emulated PC holding one disk in memory. The volume
// is mounted at the first access, as a real drive does; a disk that cannot
// be mounted answers every call with the device fault.
class MemoryFloppy : public pc::Drive {
 public:
  // The input must outlive the drive.
  MemoryFloppy(const uint8_t* data, size_t size, bool readOnly);
  ~MemoryFloppy() override;
  MemoryFloppy(const MemoryFloppy&) = delete;
  MemoryFloppy& operator=(const MemoryFloppy&) = delete;

  uint16_t List(const pc::DirPath& dir, std::vector<pc::DirEntry>& out) override;
  uint16_t Create(const pc::DirPath& dir, const pc::Name83& name, uint8_t attributes,
                  uint8_t caseFlags, std::unique_ptr<pc::DriveFile>& out) override;
  uint16_t Open(const pc::DirPath& dir, const pc::Name83& name, bool write,
                std::unique_ptr<pc::DriveFile>& out) override;
  uint16_t Delete(const pc::DirPath& dir, const pc::Name83& name) override;
  uint16_t SetAttributes(const pc::DirPath& dir, const pc::Name83& name,
                         uint8_t attributes) override;
  uint16_t FreeSpace(pc::DriveFreeSpace& out) override;
  uint16_t GetLabel(std::optional<pc::Name83>& label) override;
  uint16_t CreateLabel(const pc::Name83& label) override;
  uint16_t RenameLabel(const pc::Name83& label) override;
  uint16_t Flush() override;

  // The volume, mounted now if it is not yet; throws CriticalError.
  pc::fat::Volume& Enter(bool writing);

 private:
  OverlayDevice device_;
  std::unique_ptr<pc::fat::Volume> volume_;
};

}  // namespace fuzz
