// The sectors a FAT volume holds in memory, and the one way it writes to
// its device.
//
// The system area (the boot sector and the other reserved sectors, every
// FAT copy, the root directory, all before the data area) is read whole at
// the mount and held for the volume's life. What it holds is what the
// volume means: the device's sectors with the changes not yet written on
// top (the dirty sectors). The FAT is changed in its first copy only; at
// each write-back the dirty sectors of that copy are mirrored into the
// others.
//
// File data is written ahead of the system area: data-area sectors join
// one run of consecutive sectors, which reaches the device when a sector
// that cannot join it is written, when a read reaches past it, and first
// at every write-back. A write that begins inside the run but cannot join
// it (the run would grow past kRunSectors) takes the run's sectors from
// its first on with it: the run writes only those before, so that the
// sector a file's piece ended in reaches the device once, with the next
// piece.
//
// The sector a data read ended on is kept (lastRead_), so that the next
// piece of a file, which begins in the sector the last one ended in, does
// not read it from the device again.
//
// WriteBack writes the run, then the dirty sectors of the system area in
// the order of the disk, each run of consecutive ones in one transfer and
// all of them as one write-back (BlockDevice::WriteRuns): the data is on
// the device before any FAT entry that leads to it, and only the sectors
// that changed are written (a file's close on a 1.44M disk: a FAT sector,
// its copy and a root sector, not the 32 between them). When file data went
// to the device since the last write-back, the device is flushed between
// the two, so that a block device, whose host may write its pages out in
// any order, has the data on the medium before the FAT that leads to it. A
// kill inside the write-back leaves a prefix of it, in the order of the
// disk: boot sector, first FAT copy, second copy, root directory; fsck.fat
// -a mends such a disk from the first copy with every file closed before
// whole.
//
// A changing call of the volume is one transaction (BeginCall .. EndCall).
// Should it fail (UndoCall), each sector it changed since its start or its
// last write-back holds again what it held before, so that a DOS Retry
// runs the call again on the volume as it was. A device fault keeps what is
// held: the run and every dirty sector stay, and the next write-back
// writes them all.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/fat/block_device.h"
#include "platform/fat/definitions.h"

namespace pc::fat {

class SystemArea {
 public:
  struct Layout {
    uint32_t sectors = 0;   // the system area: sectors 0 .. sectors - 1
    uint32_t fatStart = 0;  // first sector of FAT copy 1
    uint32_t sectorsPerFat = 0;
    uint32_t fatCount = 0;
  };
  // The most data-area sectors the run holds (64 KB).
  static constexpr uint32_t kRunSectors = 128;

  // Reads the system area from the device; boot: its sector 0 as already
  // read (then read no more), or nullptr. Throws CriticalError (a device
  // too short for it: crit::kSectorNotFound).
  SystemArea(BlockDevice& device, const Layout& layout, const uint8_t* boot = nullptr);
  SystemArea(const SystemArea&) = delete;
  SystemArea& operator=(const SystemArea&) = delete;

  // Sector n of the system area as held (n below layout.sectors); the
  // sectors lie one after another in memory for the volume's life.
  const uint8_t* Held(uint32_t n) const { return bytes_.data() + size_t{n} * kSectorSize; }
  // Sector n of the system area, to be changed: dirty from now on, and
  // within a call its contents before the call kept for UndoCall.
  uint8_t* Change(uint32_t n) {
    if (inCall_ && saved_[n] == 0) Save(n);
    dirty_[n] = 1;
    return bytes_.data() + size_t{n} * kSectorSize;
  }
  bool IsDirty(uint32_t n) const { return dirty_[n] != 0; }

  // Reads sectors as the volume means them: the system area's as held, the
  // run's from the run, the others from the device (after writing the run
  // when they overlap it). Throws CriticalError.
  void Read(uint32_t first, uint32_t count, uint8_t* buf);
  // Writes sectors: those of the system area change where they are held
  // (Change); those of the data area join the run, a run they cannot join
  // being written first, and more than a run holds go to the device at
  // once. Throws CriticalError.
  void Write(uint32_t first, uint32_t count, const uint8_t* data);
  // The run, then the dirty sectors of the system area, as described
  // above; then nothing is dirty. Throws CriticalError and keeps all.
  void WriteBack();

  // Data-area sectors written (Write) since the last write-back.
  uint32_t DataSinceWriteBack() const { return dataSince_; }

  // True when medium holds what this area last read from its device or
  // wrote to it: every system-area sector not changed since, the last
  // data-area sector read and the last one written. Two blank disks
  // formatted alike differ there once a file was written. Throws
  // CriticalError when medium cannot be read.
  bool OnMedium(BlockDevice& medium) const;

  // A changing call begins (calls do not nest).
  void BeginCall();
  // The call ended well: what it changed stays held.
  void EndCall();
  // The call failed: its changes since it began or last wrote back are put
  // back. The run is left as it is: its sectors are a file's own or free
  // ones, and it is written as it is.
  void UndoCall();

 private:
  void WriteRun();
  // Keeps the sector as the last data-area sector written to the device.
  void KeepWritten(uint32_t sector, const uint8_t* bytes);
  // Keeps sector n as it is for UndoCall.
  void Save(uint32_t n);
  void ForgetUndo();

  BlockDevice& device_;
  const Layout layout_;
  // The system area as meant; dirty_[n]: sector n may differ from the
  // device's. Right because every change goes through Change and every
  // device write of the system area through WriteBack, which marks clean
  // only what the device took.
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> dirty_;
  // The call under way: each sector it changed, once, with what it held
  // and whether it was dirty before (saved_[n]: n is among them). Emptied
  // when the call ends and at each write-back that succeeds in it.
  struct Saved {
    uint32_t sector = 0;
    bool dirty = false;
    std::array<uint8_t, kSectorSize> bytes{};
  };
  std::vector<Saved> undo_;
  std::vector<uint8_t> saved_;
  bool inCall_ = false;
  // A device write of the system area failed in this call: the device may
  // hold part of it, so that every sector put back is written again.
  bool unsure_ = false;
  // Data-area sectors written since the last write-back; some of them went
  // to the device (the device is flushed before the next system-area write).
  uint32_t dataSince_ = 0;
  bool dataOnDevice_ = false;
  // The last sector of the last data-area read from the device, as read.
  // Right because every data-area write goes through Write, which drops it
  // when it writes that sector; dropped with the volume.
  struct LastRead {
    bool valid = false;
    uint32_t sector = 0;
    std::array<uint8_t, kSectorSize> bytes{};
  } lastRead_;
  // The last data-area sector written to the device, as written.
  struct LastRead lastWritten_;
  // File data written ahead: count sectors from first, not yet on the
  // device. Right because every data-area write goes through Write, which
  // joins it or writes it first, and every data-area read through Read;
  // emptied when written.
  struct Run {
    uint32_t first = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
  } run_;
};

}  // namespace pc::fat
