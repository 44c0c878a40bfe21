// A file open on a disk of a floppy drive: it reads and writes through the
// drive's state, and fails once its disk is out of the drive (not ready
// when the drive is empty, an invalid disk change when another disk is in).
// Only the drive's own files include it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/drive.h"
#include "platform/drives/floppy.h"
#include "platform/fat/volume.h"

namespace pc {

class FloppyFile : public DriveFile {
 public:
  // A file of the disk in the drive of state. created: the file was made by
  // the call that opened it (its entry is written at its close, as its
  // writes are).
  FloppyFile(std::shared_ptr<FloppyDrive::State> state, fat::FileHandle handle, std::string name,
             bool created = false);

  // Answer a DOS error code as DriveFile does; throw CriticalError.
  uint16_t Read(uint32_t pos, void* buf, uint32_t n, uint32_t& done) override;
  uint16_t Write(uint32_t pos, const void* buf, uint32_t n, uint32_t& done) override;
  uint32_t Length() const override { return fat::Volume::Length(handle_); }
  uint16_t SetLength(uint32_t length) override;
  // Writes the file's FAT and directory entry (on a real drive's disk, once
  // a few seconds' work is held); answers a DOS error code, throws
  // CriticalError (a disk changed under what the file wrote among them).
  uint16_t Commit() override;

 private:
  // The volume of the file's disk, made ready for an access; throws
  // CriticalError.
  fat::Volume& Volume(bool writing);
  // The file holds changes not yet closed; its disk, those not yet synced.
  void Written();

  std::shared_ptr<FloppyDrive::State> state_;
  uint64_t diskId_;
  fat::FileHandle handle_;
  std::string name_;  // as DOS names it, for reports
  bool written_;
};

}  // namespace pc
