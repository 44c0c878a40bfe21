// Verify after write over a floppy's sector device: every write read back
// from the medium and compared (DOS's VERIFY ON). A floppy drive puts it
// over the device of the disk it holds (drives/worn.h's FloppyIo).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fat/block_device.h"

namespace pc::fat {

// Reads sectors of a block device from its medium, past the host's page
// cache: through a descriptor of its own opened O_DIRECT, into a buffer
// aligned to the device's logical block. Where the device refuses O_DIRECT,
// each read first syncs the device and drops the range from the page cache
// (posix_fadvise DONTNEED), then reads it normally. Its reads go to the
// transfer log as the device's own do (LogTransfersTo).
class MediumReader {
 public:
  // Throws CriticalError (crit::kNotReady) when the device cannot be opened.
  explicit MediumReader(const std::filesystem::path& device);
  ~MediumReader();
  MediumReader(const MediumReader&) = delete;
  MediumReader& operator=(const MediumReader&) = delete;

  // Reads `count` sectors from `first` into buf; throws CriticalError:
  // crit::kNotReady when the device holds no medium, else crit::kDataError.
  void Read(uint32_t first, uint32_t count, void* buf);
  // True when reads go by O_DIRECT; false for the sync-and-drop fallback.
  bool direct() const { return direct_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool direct_ = false;
  size_t align_ = 4096;
  // Aligned room for O_DIRECT transfers; held for the next read.
  std::unique_ptr<uint8_t, void (*)(void*)> buffer_{nullptr, nullptr};
  size_t bufferBytes_ = 0;
  TransferLogFile log_;
};

// Verify after write: each Write is read back and compared. A read-back that
// fails is crit::kDataError (the CRC error a verify meets), a read-back that
// differs crit::kWriteFault; both as writes. Over a FileDevice on a block
// device the read-back reaches the medium (MediumReader); over anything else
// it reads through the inner device (an image file: the file).
class VerifyDevice : public BlockDevice {
 public:
  // inner must outlive this device.
  explicit VerifyDevice(BlockDevice& inner);
  ~VerifyDevice() override;

  uint32_t SectorCount() const override { return inner_.SectorCount(); }
  bool ReadOnly() const override { return inner_.ReadOnly(); }
  void Read(uint32_t first, uint32_t count, void* buf) override { inner_.Read(first, count, buf); }
  void Write(uint32_t first, uint32_t count, const void* buf) override;
  // The runs written as one write-back, then each read back.
  void WriteRuns(std::span<const SectorRun> runs) override;
  void Flush() override { inner_.Flush(); }
  void CheckPresent() override { inner_.CheckPresent(); }

  // True when read-backs bypass the host's page cache by O_DIRECT.
  bool ReadsMediumDirectly() const { return medium_ && medium_->direct(); }

 private:
  // Reads back what was just written and compares; throws as Write does.
  void ReadBack(uint32_t first, uint32_t count, const void* buf);

  BlockDevice& inner_;
  std::unique_ptr<MediumReader> medium_;  // null: read back through inner_
  std::vector<uint8_t> back_;             // room for the read-back, kept between writes
};

}  // namespace pc::fat
