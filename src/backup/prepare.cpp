#include "backup/prepare.h"

#include "backup/labels.h"
#include "control/abort.h"
#include "disk/drive_services.h"
#include "disk/guard.h"
#include "disk/queries.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/drive.h"
#include "platform/machine.h"
#include "screen/textbox.h"

int OutputFile = -1;
bool DiskErrorTrapArmed = false;
std::vector<uint64_t> SetDisks;

void ResetBackup() {
  OutputFile = -1;
  DiskErrorTrapArmed = false;
  SetDisks.clear();
}

namespace {

const Text kCtrlC = "\x03";

Text RootSpecification(const Text& drive) {
  return drive.substr(0, 1) + ":\\*.*";
}

// True when the disk in the drive can be read and its root holds no file
// at all: an empty disk put in, which an erase has nothing to do for.
bool RootReadsEmpty(const Text& pattern) {
  return CountFiles(pattern) == 0 && GetDiskError() == 0;
}

// The error trap: message 8 after every failed erase, until it succeeds,
// an empty disk is put in, or the user presses Ctrl-C.
void DiskErrorHandler(const Text& pattern, Text& hotKey) {
  while (!pc::files::DeleteByPattern(pattern)) {
    if (RootReadsEmpty(pattern)) return;
    Text answer;
    ShowMessage(8, answer, Text(), 0, hotKey);
    if (answer == kCtrlC) AbortRun();
  }
}

}  // namespace

int16_t SetDiskNumber(const uint64_t& disk) {
  if (disk == 0) return 0;
  for (size_t i = 0; i < SetDisks.size(); ++i) {
    if (SetDisks[i] == disk) return static_cast<int16_t>(i + 1);
  }
  return 0;
}

void CheckPreparedDisk(const Text& drive, const int16_t& diskNumber) {
  // The disk PrepareTargetDisk took last is the only one the run writes
  // files onto until the next preparation.
  if (!SetDisks.empty() && pc::files::DiskId(drive[0]) == SetDisks.back()) return;
  pc::Fatal("the disk in drive " + drive.substr(0, 1) +
            ": was changed without being asked for: disk " + std::to_string(diskNumber) +
            " of the set (labelled " + kDiskWord + std::to_string(diskNumber) +
            ") is expected there; nothing was written on the disk now in the drive");
}

void LabelDisk(const Text& drive, const Text& label) {
  SetVolumeLabel(drive, label);
  if (GetDiskError() != 0) {
    pc::Fatal("could not write the label " + pc::cp437::Shown(label) + " on drive " + drive.substr(0, 1) +
              ": (error " + std::to_string(GetDiskError()) + ")");
  }
}

void WaitForWritableDisk(const Text& drive, const int16_t& diskNumber, Text& hotKey) {
  while (DriveReady(drive) == 0) {
    Text answer;
    ShowMessage(1, answer, drive, diskNumber, hotKey);
    if (answer == kCtrlC) AbortRun();
  }
}

void PrepareTargetDisk(const Text& drive, Text& hotKey, const int16_t& diskNumber) {
  const Text root = RootSpecification(drive);
  // A message was shown, so the disk now in the drive may be another one
  // than the writable disk the caller waited for.
  bool asked = false;
  for (;;) {
    Text answer;
    // 1. Subdirectories make the disk unusable while they are there.
    if (CountDirectories(root) > 0) {
      ShowMessage(9, answer, drive, diskNumber, hotKey);
      if (answer == kCtrlC) AbortRun();
      asked = true;
      continue;
    }
    // 2. An empty root is ready, once a disk put in at a message is known
    // to be writable too.
    if (CountFiles(root) == 0) {
      if (!asked || DriveReady(drive) != 0) {
        SetDisks.push_back(pc::files::DiskId(drive[0]));
        return;
      }
      WaitForWritableDisk(drive, diskNumber, hotKey);
      continue;
    }
    asked = true;
    // A disk this run has written is never erased for the next part of the
    // set: it is not erased, and the status line says why.
    if (const int16_t written = SetDiskNumber(pc::files::DiskId(drive[0])); written > 0) {
      pc::M().SetNote("this is disk " + std::to_string(written) + " of the set being written");
      ShowMessage(3, answer, drive, diskNumber, hotKey);
      if (answer == kCtrlC) AbortRun();
      continue;
    }
    // A recovery disk is none of a set's: the erase question names it.
    if (const int16_t n = LabelNumber(GetVolumeLabel(drive), kRecoveryWord); n > 0) {
      pc::M().SetNote("this is a recovery disk (" + Text(kRecoveryWord) + std::to_string(n) +
                      "), not a disk of a set: erasing it loses the recovery data on it");
    }
    // 3. Ask before erasing.
    ShowMessage(2, answer, drive, diskNumber, hotKey);
    // 4. Ctrl-C ends the program.
    if (answer == kCtrlC) AbortRun();
    if (answer == hotKey) {
      // 5. Erase under the error trap.
      DiskErrorTrapArmed = true;
      DiskErrorHandler(root, hotKey);
      DiskErrorTrapArmed = false;
    } else {
      // 6. Not erased.
      ShowMessage(3, answer, drive, diskNumber, hotKey);
      if (answer == kCtrlC) AbortRun();
    }
    // 7. Examine the disk then in the drive again.
  }
}

bool OpenCopy(const Text& copyPath) {
  uint16_t error = 0;
  OutputFile = pc::files::TryOpenByte(copyPath, error);
  if (OutputFile >= 0) return true;
  if (error == pc::doserr::kAccessDenied) return false;
  pc::Fatal("cannot create " + pc::cp437::Shown(copyPath) + " (DOS error " + std::to_string(error) + ")");
}

void ChangeBackupDisk(const int16_t& diskNumber, const Text& copyPath, const Text& drive,
                      int32_t& freeSpace, Text& hotKey) {
  // 1. The part on the full disk stays there as a complete file; everything
  // written reaches the disk before the user is asked to take it out.
  if (OutputFile >= 0) pc::files::Close(OutputFile);
  OutputFile = -1;
  pc::files::FlushDrive(drive[0]);
  // 2. Ask for the next disk.
  Text answer;
  ShowMessage(4, answer, drive, diskNumber, hotKey);
  if (answer == kCtrlC) AbortRun();
  // 3. Wait for a writable disk.
  WaitForWritableDisk(drive, diskNumber, hotKey);
  // 4. Prepare it.
  PrepareTargetDisk(drive, hotKey, diskNumber);
  // 5. The copy afresh on the new disk (its root was just emptied, so it
  // has room for the entry).
  if (!OpenCopy(copyPath)) {
    pc::Fatal("no directory entry left for " + pc::cp437::Shown(copyPath) + " on an empty disk");
  }
  // 6. Its free space.
  freeSpace = DiskFree(drive);
  // 7. Its label.
  LabelDisk(drive, DiskLabelRequest(diskNumber));
  NoteSetDisks(diskNumber);
}

void NoteSetDisks(const int16_t& lastDisk) {
  RunIncomplete = "backup stopped: the set has no LAST disk (" +
                  (lastDisk == 1 ? Text("disk 1") : "disks 1 to " + std::to_string(lastDisk)) +
                  " written)";
}
