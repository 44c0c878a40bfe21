// A floppy drive's disks as the drive reads and writes them: sectors worn
// out (a machine action) fail as a real drive fails them, and under verify
// every write is read back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fat/block_device.h"

namespace pc {

// The worn sectors of one disk: ranges of sector numbers that fail.
class WornSectors {
 public:
  // Adds first..last (inclusive; last >= first).
  void Add(uint32_t first, uint32_t last);
  // The first worn sector of first..first+count-1; UINT32_MAX when none is.
  uint32_t FirstIn(uint32_t first, uint32_t count) const;

 private:
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
};

// A disk with worn sectors: a transfer that touches one fails as a real
// drive fails it, and nothing of that transfer is done. A read is
// crit::kDataError (CRC error), a write crit::kSectorNotFound (the sector's
// header cannot be found to write behind it).
class WornDevice : public fat::BlockDevice {
 public:
  // inner must outlive this device; name (the image's) goes into the causes.
  WornDevice(fat::BlockDevice& inner, std::shared_ptr<const WornSectors> worn, std::string name);

  uint32_t SectorCount() const override { return inner_.SectorCount(); }
  bool ReadOnly() const override { return inner_.ReadOnly(); }
  void Read(uint32_t first, uint32_t count, void* buf) override;
  void Write(uint32_t first, uint32_t count, const void* buf) override;
  // A write-back that touches a worn sector fails as Write fails it, and
  // none of its runs is written: the disk keeps the write-back before.
  void WriteRuns(std::span<const fat::SectorRun> runs) override;
  void Flush() override { inner_.Flush(); }
  void CheckPresent() override { inner_.CheckPresent(); }

 private:
  // Throws the write fault of the first worn sector of first..first+count-1,
  // if any; returns nothing.
  void RefuseWorn(uint32_t first, uint32_t count) const;

  fat::BlockDevice& inner_;
  std::shared_ptr<const WornSectors> worn_;
  std::string name_;
};

// The device a floppy drive's volume uses over its disk's device: worn
// sectors fail (worn may be null: none) and, with verify, every write is
// read back. device must outlive the answer.
std::unique_ptr<fat::BlockDevice> FloppyIo(fat::BlockDevice& device, bool verify,
                                           std::shared_ptr<const WornSectors> worn,
                                           std::string name);

}  // namespace pc
