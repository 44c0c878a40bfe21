// One run per disk: advisory locks (flock) on the image files, block
// devices and tray folders that a run uses. A lock is held by an open
// descriptor of this process alone (close-on-exec), so it goes when the
// descriptor is closed or the process ends, however it ends; it never
// outlives its process. Only programs that ask (floppyset, floppyset-disk)
// heed it.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/result.h"

namespace pc {

// A run refused because another process holds one of its disks; the text
// names the disk and the process.
struct DiskBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A lock on one file, device or folder. The holders of one file in this
// process share one descriptor and its lock (so two drives of a test, or a
// backup's machine and a restore's, may hold the same image); other
// processes are refused.
class DiskLock {
 public:
  // Locks the file, device or folder, exclusive or shared, without
  // waiting. Answers ok when locked (or when the path cannot be opened at
  // all: then there is nothing to keep others from), else why not:
  // "/x/disk-002.img is in use by process 1234 (floppyset A B *.DAT)".
  Result<void> Take(const std::filesystem::path& path, bool exclusive = true);
  // Lets go of the lock (the file stays locked while another holder of
  // this process has it).
  void Release() { held_.reset(); }
  bool held() const { return held_ != nullptr; }

  struct Held;

 private:
  std::shared_ptr<Held> held_;
};

// The process holding a lock on the path, as people read it: "process 1234
// (floppyset A B *.DAT)", "this process" for a lock of this process, or
// "another process" when the lock table does not name it.
std::string LockHolder(const std::filesystem::path& path);

}  // namespace pc
