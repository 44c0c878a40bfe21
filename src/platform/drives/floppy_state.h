// The state of a floppy drive, shared by the drive and the files open on
// its disks: the disk in the drive (its device stack, mounted volume and
// lock, and the medium check of a real drive), the disks taken out and kept
// for when they are put back, and what the run did with them. Only the
// drive's own files include it.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/drives/disk_lock.h"
#include "platform/drives/floppy.h"
#include "platform/drives/worn.h"
#include "platform/fat/block_device.h"
#include "platform/fat/volume.h"
#include "platform/result.h"

namespace pc {

namespace floppy {

// Which image a disk is, for its write-protect mark: the file's device and
// inode, and its path (so that another file that takes a deleted image's
// inode is not taken for it).
using DiskKey = std::tuple<dev_t, ino_t, std::string>;

// The key of the image file now at that path.
DiskKey KeyOf(const std::filesystem::path& image);

// True when a and b name the same file (or, for files not there, the same
// path).
bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b);

// One disk in the drive: its device and, once used, its mounted volume. A
// removable disk is a real drive's: the user changes its medium by hand.
struct Disk {
  std::filesystem::path image;
  std::unique_ptr<fat::FileDevice> device;  // null: a real drive without a medium
  std::unique_ptr<fat::BlockDevice> io;     // over device: verify, worn sectors (State::Io)
  std::unique_ptr<fat::Volume> volume;
  uint64_t id = 0;
  bool unsynced = false;  // written since its last sync
  bool removable = false;
  bool blockDevice = false;  // a real drive's device
  // Written back as a real drive's disk: a block device, or an image under
  // FloppyOptions::driveWriteBack.
  bool drive = false;
  bool used = false;  // the program has read or written it
  size_t usedAt = 0;  // once used: its entry in State::used
  DiskKey key;
  DiskLock lock;
  // The boot sector of the medium as last seen, while no volume is mounted.
  std::optional<std::array<uint8_t, fat::kSectorSize>> seen;
  // The files written on it since its last sync, for the report of a loss.
  std::set<std::string> writtenSince;
};

// What a disk changed under unsaved work lost: the disk's number and the
// report, until a close of a file written on it or a flush tells it.
struct Loss {
  uint64_t disk = 0;
  CriticalError error;
};

}  // namespace floppy

struct FloppyDrive::State {
  using Disk = floppy::Disk;
  using DiskKey = floppy::DiskKey;

  char letter = 'A';
  FloppyOptions options;
  bool tray = false;
  std::filesystem::path trayDir;
  std::vector<std::filesystem::path> list;
  std::unique_ptr<Disk> disk;
  // The image of the tray put in last (an image inserted from elsewhere
  // leaves it): Next and Prev go on from it.
  std::filesystem::path lastImage;
  long listPos = -1;  // index of the list entry put in last
  // The disk taken out by the action under way, with its lock, until the
  // action has put the next one in (the same image keeps its lock).
  std::unique_ptr<Disk> outgoing;
  // Image disks taken out with their volumes, latest last: one put back
  // that still holds what its volume holds is the same disk again (its
  // number, its open files).
  std::vector<std::unique_ptr<Disk>> shelf;
  // A disk changed under unsaved work (DropMedium), until told.
  std::optional<floppy::Loss> loss;
  std::set<DiskKey> protectedDisks;  // write-protected by Protect
  DiskLock trayLock;                 // a backup's tray, once locked
  // UsedDisks, each with its volume's serial when it has one (which tells
  // a real drive's medium put back from another).
  struct Used {
    UsedDisk disk;
    std::optional<uint32_t> serial;
  };
  std::vector<Used> used;
  std::vector<std::filesystem::path> held;  // every image put in during the run (DiskOf)
  std::string busyAtMount;
  std::string trayNote;
  bool detached = false;  // the drive is gone; its files fail as not ready
  std::optional<CriticalError> fault;
  uint64_t nextId = 1;
  // The worn sectors of each image put in during the run, by its path.
  std::map<std::filesystem::path, std::shared_ptr<WornSectors>> worn;

  std::string Name() const { return std::string(1, letter) + ":"; }

  // Removes the blank disks that a run killed while it wrote them left in
  // the tray (their writer is gone).
  void RemoveLeftovers() { RemoveTrayLeftovers(trayDir); }

  // The disk taken out by the action under way is out for good.
  void Outgone() { Shelve(std::move(outgoing)); }

  // The worn sectors of the image: the first time, those that its map
  // says could not be read from the disk it was read from.
  std::shared_ptr<WornSectors> WornOf(const std::filesystem::path& image);

  // The device the volume of the disk in the drive uses (its device must be there).
  fat::BlockDevice& Io();

  // The volume of the disk in the drive, mounted when it is not yet (its
  // device must be there); throws CriticalError.
  fat::Volume& Mount();

  // The tray's images in natural order (TrayImages), or the list.
  std::vector<std::filesystem::path> Images(std::vector<std::string>* notTaken = nullptr) const;

  // True when the image is one of the tray's (or the list's).
  bool Member(const std::filesystem::path& image) const;

  // Puts the image in; answers ok, or why not (without the drive's name)
  // when it cannot be opened, it is refused as a drive's disk
  // (fat::DiskRefused: a block device mounted or whose medium is no floppy)
  // or another process holds it (the drive is left as it was; busy, when
  // given, says it was one of the last two). A block device that cannot be
  // opened (no medium) is put in all the same: the drive reads as empty
  // until a medium is found in it.
  Result<void> PutIn(const std::filesystem::path& image, bool* busy = nullptr);

  // Where the tray or list goes on from once image is in; the image is
  // one of those the drive has held.
  void Placed(const std::filesystem::path& image);

  // True when the disk d, taken out or in the drive, is what image holds
  // now: a real drive's disk is looked at before its next access; an image
  // must be the same file (device and inode) and hold what its volume
  // holds (another program may have written it while it was out).
  bool StillSame(Disk& d, const std::filesystem::path& image) const;

  // The disk in the drive is used: an image once, a real drive's medium
  // each time another one is found in it (one whose volume serial or label
  // differs from the medium used before it there); its label is noted.
  void NoteUse();

  // Notes the label of the disk in the drive, as its volume holds it now,
  // with its use.
  void NoteLabel();

  // Reads the label and serial of the volume of the disk in the drive into
  // use; answers false when they cannot be read (use keeps what it knew).
  bool ReadLabel(Used& use) const;

  // The disk of the drive that is the host file of this device and inode:
  // the disk in it, the one going out, those shelved (each the file it was
  // put in as, which its open device keeps), and whatever file now stands
  // at the path of an image put in during the run or of one of the tray or
  // list. Empty when there is none.
  std::filesystem::path DiskOf(dev_t device, ino_t inode) const;

  // Keeps a disk taken out for when it is put back (an image whose volume
  // holds nothing unsaved); its lock goes, as the disk leaves the drive.
  void Shelve(std::unique_ptr<Disk> d);

  // True when the disk in the drive cannot be written: marked so, or an
  // image the user cannot write.
  bool Protected() const;

  // Writes what the volume holds back and syncs the disk in the drive when
  // it was written since its last sync; throws CriticalError. A removable
  // disk is looked at first: held changes never reach another medium.
  void Sync();

  // Writes what the volume holds back and flushes the device; throws
  // CriticalError.
  void Save();

  // Syncs the disk in the drive, if any, before it leaves; answers ok, or
  // why not ("could not finish writing disk-001.img: ...").
  Result<void> Finish();

  // Syncs the disk and takes it out; answers as Finish (the disk is taken
  // out all the same).
  Result<void> TakeOut();

  CriticalError Changed(bool writing, uint64_t fileDisk = 0) const;

  CriticalError Empty(bool writing) const;

  CriticalError NoMedium(bool writing, const std::string& cause) const;

  // Throws the fault kept for the next access, if any.
  void ThrowFault();

  // The medium of a removable disk is gone or another: nothing of it is
  // kept, and the disk gets a new number; reopen: the device is opened
  // afresh for the new medium. What was written to the old one and not yet
  // synced may not have reached it: that is the fault of the next access.
  void DropMedium(bool reopen);

  // The fault of disk d changed before what was written to it reached it:
  // which disk it was and what it lost.
  CriticalError LossOf(Disk& d) const;

  // Throws the loss of a disk changed under unsaved work (and drops the
  // fault that told it to the next access), if any.
  void ThrowLoss();

  // For a removable disk: looks at the medium before it is used (one read
  // of its boot sector, and the volume's system area when it is mounted). Another medium is mounted
  // afresh, as a disk put in is; no medium reads as an empty drive. Throws CriticalError:
  // crit::kNotReady without a medium, else the fault that kept the boot
  // sector from being read.
  void CheckMedium(bool writing);

  // CheckMedium that throws nothing; answers whether a medium is in.
  bool MediumIn();

  // Makes ready for a device access: an injected fault, an empty drive, a
  // vanished image and (for writes) the write-protect tab throw; for a
  // file's access (fileDisk: the disk it was opened on, not 0) so does
  // another disk in the drive. Answers the mounted volume. device: the call
  // reads or writes the disk (false: it answers from the mounted volume,
  // so a vanished image is not looked for).
  fat::Volume& Enter(bool writing, uint64_t fileDisk = 0, bool device = true);
};

}  // namespace pc
