// A floppy drive of the emulated PC: it holds one disk at a time, a FAT
// image file or a block device, taken from a tray (a folder of images in
// natural order) or a list of images. Machine actions change the disk and
// move the write-protect tab of the disk in the drive; the Drive calls
// reach the disk's FAT volume.
//
// One run per disk: the image in the drive is locked (flock, see
// disk_lock.h) from when it is put in until it is taken out; an image that
// another process holds is not put in, and the action says who holds it.
// A block device is opened exclusively (fat::OpenDisk): a mounted one is
// not put in, nor one whose medium is of no floppy size; a medium put in
// later is judged so again, and one refused reads as no disk.
// A backup's drive locks its tray before it makes a blank disk in it, and
// holds that lock until the drive goes.
//
// Write protection belongs to the disk: protecting marks the image in the
// drive, and the mark stays with that image for the drive's life (taken out
// and put back, it is still protected); an image the user cannot write is
// protected; a new blank disk is not.
//
// Device faults throw CriticalError: no disk crit::kNotReady; a write to a
// protected disk or to an image the user cannot write crit::kWriteProtected;
// a bad boot sector crit::kUnknownMedia; a sector past the end of the image
// crit::kSectorNotFound; the image file deleted while in the drive
// crit::kNotReady ("the image file is gone"); a file opened on a disk that
// was taken out crit::kNotReady when the drive is empty, else
// crit::kInvalidDiskChange.
//
// What is written to a disk reaches it in the volume's safe order: a
// file's data in runs of up to 64 KB, its FAT and directory entry when it
// is closed (or at the next other change). On a block device (a real
// floppy drive) a close writes them back only once 768 KB of files are
// held, about eighteen seconds of the drive's work (the volume's
// CloseWriteBack::kDrive), and the disk is synced to its medium
// (fdatasync) with each such write-back: a kill or a pulled disk loses at
// most the files closed since. Under FloppyOptions::driveWriteBack image
// files are written back so too (the benchmark's drive model). Everything still held reaches the
// disk when the drive is flushed, before every wait for a key (the user may be asked to change
// disks then), and before the disk leaves the drive, and a block device is
// then also synced; an image file is a file of the host, complete for
// every reader once written. A sync that fails at a wait for a key is the
// fault of the next access to the drive.
//
// A block device is a real drive, whose diskette the user swaps by hand:
// before every access to it (every Drive call and every access of a file
// open on it) its boot sector, FAT and root are read again and compared
// with what the mounted volume last read or wrote, and so is the last data
// sector read and the last written (two blanks formatted alike share a
// boot sector, FAT and root). Another one is a new disk, mounted afresh as
// a disk put in by Insert is: files open on the old one fail with
// crit::kInvalidDiskChange. When something written to the old one was not
// yet synced, the next access fails so too, and the loss stays to be told
// by the close of a file written on it or the next flush (a guarded query
// that met the first fault does not spend it). No medium reads as an empty
// drive (crit::kNotReady) until one is put in. Image files change only by
// the machine actions and are not read again; an image taken out and put
// back is the same disk while it still holds what its volume holds.
//
// Write protection is looked at again at every wait for a key and at every
// refused write: a tab moved while the disk stays in counts from then on.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/drive.h"
#include "platform/drives/floppy_status.h"
#include "platform/drives/tray.h"
#include "platform/fat/format.h"
#include "platform/result.h"

namespace pc {

// What the run does with the drive's disks: a backup writes a set (past the
// last image of a tray it formats a blank disk), a restore reads one (past
// the last image it goes round to the first, and it makes nothing).
enum class DriveRun { kBackup, kRestore };

// How a floppy drive works, fixed when it is made.
struct FloppyOptions {
  DriveRun run = DriveRun::kBackup;
  // The format of the blank disks made in a backup's tray.
  DiskFormat blankFormat = DiskFormat::k1440K;
  // Verify after write (--verify): every sector written to a disk of this
  // drive is read back from the medium and compared.
  bool verify = false;
  // Image files are written back as a real drive's disks are (the
  // benchmark's drive model: FLOPPYSET_DRIVE_WRITE_BACK=1).
  bool driveWriteBack = false;
  // Tests only: image files are looked at before every access as block
  // devices are, so that a test may change the disk underneath.
  bool imagesAsDevices = false;
};

// A disk the program used in a drive (read or wrote).
struct UsedDisk {
  std::filesystem::path image;  // the image file or block device
  // A medium of a real drive (image is its device, which may hold another
  // medium by now).
  bool realDrive = false;
  // Its volume label as the run last read or wrote it (trimmed, code page
  // 437; nullopt: none), when labelKnown; else the run could not read it.
  bool labelKnown = false;
  std::optional<std::string> label;
  friend bool operator==(const UsedDisk&, const UsedDisk&) = default;
};

class FloppyDrive : public Drive {
 public:
  // paths: one folder (a tray: its images in natural order; a backup's
  // tray is created when missing, a restore's is not) or a list of image
  // files / block devices. The first image is put in; an empty tray starts
  // with the drive empty, and so does a first image that another process
  // holds (BusyAtMount tells).
  FloppyDrive(char letter, std::vector<std::filesystem::path> paths, FloppyOptions options = {});
  ~FloppyDrive() override;
  FloppyDrive(const FloppyDrive&) = delete;
  FloppyDrive& operator=(const FloppyDrive&) = delete;

  uint16_t List(const DirPath& dir, std::vector<DirEntry>& out) override;
  // The entries of dir that List gives for name (in any letter case),
  // labels left out, in directory order; answers as List does (never
  // nullopt).
  std::optional<uint16_t> LookUpName(const DirPath& dir, const Name83& name,
                                     std::vector<DirEntry>& out) override;
  uint16_t Create(const DirPath& dir, const Name83& name, uint8_t attributes, uint8_t caseFlags,
                  std::unique_ptr<DriveFile>& out) override;
  uint16_t Open(const DirPath& dir, const Name83& name, bool write,
                std::unique_ptr<DriveFile>& out) override;
  uint16_t Delete(const DirPath& dir, const Name83& name) override;
  uint16_t SetAttributes(const DirPath& dir, const Name83& name, uint8_t attributes) override;
  uint16_t FreeSpace(DriveFreeSpace& out) override;
  uint16_t GetLabel(std::optional<Name83>& label) override;
  uint16_t CreateLabel(const Name83& label) override;
  uint16_t RenameLabel(const Name83& label) override;
  uint16_t Flush() override;

  // Machine actions. Each answers what it did (DriveActionResult): ok or
  // not, the text to show, and what the drive holds when it put a disk in.
  // Takes out the disk and puts in the image after the last image of the
  // tray or list put in. Past the last: in a restore, the first again; in
  // a backup's tray, a new blank disk numbered one past the highest number
  // of the tray, named so it sorts after every image there (disk-001.img,
  // ..., disk-999.img, disk-1000.img); in a backup's list the drive stays
  // empty.
  DriveActionResult Next();
  // Takes out the disk and puts in the image before the last one put in;
  // before the first, the last.
  DriveActionResult Prev();
  DriveActionResult Eject();
  // Puts in the image (the disk in the drive stays when it cannot be opened
  // or another process holds it).
  DriveActionResult Insert(const std::filesystem::path& image);
  // The write-protect tab of the disk in the drive: on, writes to that
  // image fail as write-protected while the drive lasts.
  DriveActionResult Protect(bool on);
  // What the drive holds: nothing, a block device without a medium, or a
  // disk (its place in the tray or list, name, size, label, protection).
  FloppyStatus Status() const;
  // True when a disk is in (a block device: when it holds a medium).
  bool HasDisk() const;
  // The image in the drive; empty when none.
  std::filesystem::path CurrentImage() const;
  // The tray's images now (in natural order) or the list's images.
  std::vector<std::filesystem::path> Images() const;
  // A worn disk: sectors first..last of the disk in the drive fail on read
  // (CRC error) and on write (sector not found) from now on, also after it
  // is taken out and put in again, while the run lasts.
  DriveActionResult Wear(uint32_t first, uint32_t last);
  // The disks the program used in this drive (read or wrote), in the order
  // of their first use: each image once (those inserted from elsewhere
  // too), and each medium found in a real drive's device (the same one
  // again after another counts again), with its label.
  std::vector<UsedDisk> UsedDisks() const;
  // Why the first image was not put in when the drive was made: another
  // process held it ("/x/disk-001.img is in use by process 1234 (...)"),
  // or it is a block device that cannot be a drive's (mounted, held by
  // another program, a medium of no floppy size: fat::DiskRefused); empty
  // otherwise.
  const std::string& BusyAtMount() const;
  // What the drive found in its tray when it was made that it does not
  // take, in one line for stderr ("tray /x/A: not taken, ...: notes.txt",
  // the folder and the names shown by cp437::ShownHost); empty when nothing
  // (and for a list).
  std::string TrayNote() const;
  // A backup's tray: locks the tray for this drive's life, as the drive
  // does before it makes a blank disk. Answers ok when locked (or a list),
  // else who holds it.
  Result<void> LockTray();
  // Tests: the next device access throws this fault (nullopt clears).
  void InjectFault(std::optional<CriticalError> fault);
  // A number for the disk in the drive; 0 when the drive is empty. It stays
  // while the disk is the same: the same image file (device and inode) that
  // still holds what its volume last read or wrote, taken out and put back
  // too (files open on it go on); on a real drive, the medium holding what
  // the mounted volume last read from it or wrote to it.
  uint64_t DiskId() const override;
  uint16_t RootFull(bool& full) override;
  // A listing names its disk (DiskId).
  bool KeepsListing() const override { return true; }
  // The disk that is that host file among all the drive holds or has held
  // in the run (in it, going out, shelved, put in from elsewhere and taken
  // out) and the images of its tray or list; empty when none is.
  std::filesystem::path DiskOfHostFile(uint64_t device, uint64_t inode) const override;
  // Syncs the disk when something was written to it since its last sync; a
  // failure becomes the fault of the next access. Throws nothing.
  void AtKeyWait() override;
  // A real drive whose medium holds no FAT volume (unknown media): "A:
  // /dev/sdb · unknown media: not a FAT floppy; floppyset-disk format can
  // make one"; else nothing.
  std::string FaultNote(const CriticalError& e) const override;

  // The drive's state, shared with the files open on its disks.
  struct State;

 private:
  // Takes out the disk and puts in the image after (step 1) or before
  // (step -1) the last one put in: Next and Prev.
  DriveActionResult StepDisk(int step);
  // StepDisk's choice of the image; `was` names the one taken out, empty
  // for none.
  DriveActionResult PutInStep(int step, const std::string& was);
  // Past the last image of a backup's tray: a new blank disk.
  DriveActionResult BlankDisk();

  std::shared_ptr<State> state_;
};

}  // namespace pc
