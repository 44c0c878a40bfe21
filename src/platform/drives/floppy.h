// A floppy drive of the emulated PC: it holds one disk at a time, a FAT
// image file or a block device, taken from a tray (a directory of *.img in
// name order) or a list of images. Machine actions change the disk and move
// the write-protect tab; the Drive calls reach the disk's FAT volume.
//
// Device faults throw CriticalError: no disk crit::kNotReady; a write to a
// protected drive or to an image the user cannot write crit::kWriteProtected;
// a bad boot sector crit::kUnknownMedia; a sector past the end of the image
// crit::kSectorNotFound; the image file deleted while in the drive
// crit::kNotReady ("the image file is gone"); a file opened on a disk that
// was taken out crit::kNotReady when the drive is empty, else
// crit::kInvalidDiskChange.
//
// What is written to a disk reaches it in the volume's safe order: a
// file's data in runs of up to 64 KB, its FAT and directory entry when it
// is closed (or at the next other change). Everything still held reaches the disk when
// the drive is flushed, before every wait for a key (the user may be asked
// to change disks then), and before the disk leaves the drive. A block
// device (a real floppy drive) is then also synced to its medium
// (fdatasync), and at every close of a file written on it; an image file
// is a file of the host, complete for every reader once written. A sync
// that fails at a wait for a key is the fault of the next access to the
// drive.
//
// A block device is a real drive, whose diskette the user swaps by hand:
// before every access to it (every Drive call and every access of a file
// open on it) its boot sector is read again and compared with the mounted
// volume's (serial, label, BPB). Another one is a new disk, mounted afresh
// as a disk put in by Insert is: files open on the old one fail with
// crit::kInvalidDiskChange, and so does the next access when something
// written to the old one was not yet synced. No medium reads as an empty
// drive (crit::kNotReady) until one is put in. Image files change only by
// the machine actions and are not read again.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"
#include "platform/fat/format.h"

namespace pc {

class FloppyDrive : public Drive {
 public:
  // paths: one directory (a tray: its *.img in name order, created if
  // missing) or a list of image files / block devices. The first image is
  // put in; an empty tray starts with the drive empty. imagesAsDrives
  // (tests): image files are looked at before every access as block devices
  // are, so that a test may change the disk underneath.
  FloppyDrive(char letter, std::vector<std::filesystem::path> paths, DiskFormat blankFormat,
              bool imagesAsDrives = false);
  ~FloppyDrive() override;
  FloppyDrive(const FloppyDrive&) = delete;
  FloppyDrive& operator=(const FloppyDrive&) = delete;

  uint16_t List(const DirPath& dir, std::vector<DirEntry>& out) override;
  // The entries of dir that List gives for name (in any letter case),
  // labels left out, in directory order; answers as List does.
  uint16_t Lookup(const DirPath& dir, const Name83& name, std::vector<DirEntry>& out);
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

  // Machine actions. Each answers a short text saying what happened (for
  // the status line), or an error text.
  // Takes out the disk and puts in the next image; past the last of a tray,
  // formats a new blank image in the tray named so it sorts after every
  // image there (disk-001.img, disk-002.img, ...); past the last of a list,
  // the drive stays empty.
  std::string Next();
  std::string Eject();
  // Puts in the image (the disk in the drive stays when it cannot be opened).
  std::string Insert(const std::filesystem::path& image);
  // The write-protect tab: on, writes fail as write-protected.
  std::string Protect(bool on);
  // "A: disk 2 of 5 · disk-002.img · 1.44M · DISK2" or "A: empty"; a block
  // device without a medium: "A: sdb · no disk".
  std::string Status() const;
  // True when a disk is in (a block device: when it holds a medium).
  bool HasDisk() const;
  // The image in the drive; empty when none.
  std::filesystem::path CurrentImage() const;
  // The tray's images now (in name order) or the list's images.
  std::vector<std::filesystem::path> Images() const;
  // Verify after write: every sector written to a disk of this drive is
  // read back from the medium and compared. Set before the drive is first
  // used: a disk whose volume is mounted keeps the device it was mounted on.
  void SetVerify(bool on);
  // A worn disk: sectors first..last of the disk in the drive fail on read
  // (CRC error) and on write (sector not found) from now on, also after it
  // is taken out and put in again, while the run lasts.
  std::string Wear(uint32_t first, uint32_t last);
  // Tests: the next device access throws this fault (nullopt clears).
  void InjectFault(std::optional<CriticalError> fault);
  // A number for the disk in the drive, new each time a disk is put in; 0
  // when the drive is empty.
  uint64_t DiskId() const override;
  // Syncs the disk when something was written to it since its last sync; a
  // failure becomes the fault of the next access. Throws nothing.
  void SyncWritten();

  // The drive's state, shared with the files open on its disks.
  struct State;

 private:
  // Puts in the image after `was` (the one taken out, empty for none).
  std::string NextDisk(const std::string& was);

  std::shared_ptr<State> state_;
};

// SyncWritten on every floppy drive of the current machine.
void SyncFloppyDisks();

}  // namespace pc
