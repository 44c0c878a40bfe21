#include "platform/drives/floppy_file.h"

#include "platform/drives/floppy_state.h"

namespace pc {

FloppyFile::FloppyFile(std::shared_ptr<FloppyDrive::State> state, fat::FileHandle handle,
                       std::string name, bool created)
    : state_(std::move(state)),
      diskId_(state_->disk->id),
      handle_(std::move(handle)),
      name_(std::move(name)),
      written_(created) {
  if (created) Written();
}

uint16_t FloppyFile::Read(uint32_t pos, void* buf, uint32_t n, uint32_t& done) {
  done = 0;
  // An image deleted while the file is open still reads as it was; the
  // next opening finds it gone.
  return state_->Enter(false, diskId_, false).Read(handle_, pos, buf, n, done);
}

uint16_t FloppyFile::Write(uint32_t pos, const void* buf, uint32_t n, uint32_t& done) {
  done = 0;
  if (!handle_.writable) return doserr::kAccessDenied;
  // The volume looks at the image when it writes the data it keeps.
  const uint16_t code = state_->Enter(true, diskId_, false).Write(handle_, pos, buf, n, done);
  if (done > 0) Written();
  return code;
}

uint16_t FloppyFile::SetLength(uint32_t length) {
  if (!handle_.writable) return doserr::kAccessDenied;
  const uint16_t code = Volume(true).SetLength(handle_, length);
  if (code == doserr::kOk) Written();
  return code;
}

uint16_t FloppyFile::Commit() {
  // The file's FAT and directory entry go now (on a real drive's disk,
  // once a few seconds' work is held: the volume's FileClosed). A real
  // drive's disk may be taken out at any prompt and is synced with each
  // write-back. A file of a disk taken out has nothing left to do.
  // A disk changed before what was written to it was saved fails the
  // close: the file is not on it.
  if (!written_ || state_->detached) return doserr::kOk;
  if (state_->disk && state_->disk->removable) state_->MediumIn();
  if (state_->loss && state_->loss->disk == diskId_) {
    written_ = false;
    state_->ThrowLoss();
  }
  if (!state_->disk || state_->disk->id != diskId_) return doserr::kOk;
  if (state_->disk->removable && !state_->disk->drive) {
    state_->Sync();
  } else {
    // An image deleted while in the drive took this file's data with it:
    // closing the file must not pass for success.
    try {
      // Enter has just looked at the medium and marked the disk unsynced.
      if (state_->Enter(true, diskId_, false).FileClosed() && state_->disk->drive) {
        state_->Save();
      }
      if (state_->disk->device) state_->disk->device->CheckPresent();
    } catch (CriticalError& e) {
      e.writing = true;
      throw;
    }
  }
  written_ = false;
  return doserr::kOk;
}

fat::Volume& FloppyFile::Volume(bool writing) {
  return state_->Enter(writing, diskId_);
}

void FloppyFile::Written() {
  written_ = true;
  floppy::Disk* d = state_->disk.get();
  if (d == nullptr || d->id != diskId_) return;
  d->writtenSince.insert(name_);
}

}  // namespace pc
