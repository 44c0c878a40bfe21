#include "backup/backup.h"

#include <algorithm>
#include <vector>

#include "backup/labels.h"
#include "backup/prepare.h"
#include "control/abort.h"
#include "control/inkey.h"
#include "disk/drive_services.h"
#include "disk/guard.h"
#include "disk/queries.h"
#include "disk/rdfile.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "screen/count_format.h"
#include "screen/notice.h"
#include "screen/region.h"
#include "screen/textbox.h"
#include "screen/video.h"

namespace {

const Text kCtrlC = "\x03";
constexpr int16_t kColourSet = 48;

// A pattern names files of the working directory only.
void RefuseBadWords(const Text& drive, const Text& pattern) {
  if (pattern.find_first_of(":\\/") != Text::npos) {
    pc::Fatal("the pattern " + pc::cp437::Shown(pattern) +
              " has a drive or directory part; give a name pattern of the working "
              "directory, such as '*.DAT'");
  }
  const int16_t removable = DriveRemovable(drive);
  if (removable == 0 && GetDiskError() != 0) {
    pc::Fatal("drive " + pc::cp437::Shown(drive.substr(0, 1)) +
              ": names no drive; the floppy drives are A: and B:");
  }
  if (removable == 0) {
    pc::Fatal("drive " + drive.substr(0, 1) +
              ": holds the working directory; backing up onto it would erase the files "
              "being backed up");
  }
}

// A listed name without its blank fill.
Text Trimmed(Text name) {
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

void DrawWindow(const Text& drive, const DisplayProfile& profile) {
  const int16_t a = profile.attr1;
  ClearRegion(17, 24, 23, 54, a);
  DrawFrame(17, 24, 23, 54, 2, a);
  PaintRegion(24, 25, 24, 56, 8);
  PaintRegion(18, 55, 23, 56, 8);
  PrintAt("Backing up DATA to drive " + drive, 19, 26, a);
  PrintAt("Bytes remaining", 20, 38, a);
  PrintAt("Ctrl-C to abort", 21, 32, a);
}

}  // namespace

int32_t BackupPiece(const int64_t& left, const int32_t& freeSpace) {
  int32_t piece = 512;
  if (left >= 20000)
    piece = 20000;
  else if (left >= 16384)
    piece = 16384;
  else if (left >= 8192)
    piece = 8192;
  else if (left >= 4096)
    piece = 4096;
  if (freeSpace < piece) piece = freeSpace;
  if (left < piece) piece = static_cast<int32_t>(left);
  return piece;
}

void BackupRun(ArgumentList& words, DisplayProfile& profile) {
  pc::Machine& m = pc::M();
  const Text drive = words[1];
  const Text pattern = words[3];
  RefuseBadWords(drive, pattern);
  RunIncomplete = "backup stopped: no disk of the set was written";

  // 1. The notice page.
  ShowNoticePage(11);
  // 3. Nothing to back up.
  if (FileExists(pattern) == 0) {
    m.SetColor(7, 0);
    m.ClearScreen();
    m.Print("File(s) not found matching " + pattern, true);
    m.TimedWait(2000);
    pc::EndProgram(kExitIncomplete, "no file matches " + pc::cp437::Shown(pattern));
  }
  // 4. The files, ascending by name.
  int16_t count = 0;
  std::vector<Text> names;
  LoadFileList(pattern, count, names);
  if (CountLimitReached()) {
    pc::Fatal("more than 32,767 files match " + pc::cp437::Shown(pattern) +
              "; back them up in smaller groups");
  }
  // 5. The window over the page.
  DrawWindow(drive, profile);
  // 6. The colours of the byte count.
  if (profile.attr1 == kColourSet)
    m.SetColor(15, 3);
  else
    m.SetColor(7, 0);
  // 7. Wait for a writable disk.
  int16_t diskNumber = 1;
  Text hotKey;
  WaitForWritableDisk(drive, diskNumber, hotKey);
  // 8, 9. Prepare and label disk 1.
  PrepareTargetDisk(drive, hotKey, diskNumber);
  LabelDisk(drive, DiskLabelRequest(diskNumber));
  NoteSetDisks(diskNumber);
  // 10. The bytes to copy: sizes are unsigned 32-bit, their sum is not.
  int64_t bytesLeft = 0;
  std::vector<int64_t> sizes(static_cast<size_t>(count) + 1, 0);
  for (int16_t i = 1; i <= count; ++i) {
    sizes[i] = FileSize(names[i]);
    if (sizes[i] < 0)
      pc::Fatal("the file " + pc::cp437::Shown(Trimmed(names[i])) +
                " is gone from the working directory");
    bytesLeft += sizes[i];
  }

  const Text driveLetter = drive.substr(0, 1);
  std::vector<uint8_t> buffer;
  Text lastKey;
  for (int16_t i = 1; i <= count && lastKey != kCtrlC; ++i) {
    // 1. The source and its copy in the root of the target disk.
    const Text name = Trimmed(names[i]);
    const Text copyPath = driveLetter + ":\\" + name;
    // The source as it is (never made when it has gone), and its size and
    // time, which must still be the same when it is closed.
    int source = pc::files::OpenRead(name);
    const auto stamp = pc::files::OpenedStamp(source);
    int32_t freeSpace = 0;
    // Files go only onto the disk the run prepared.
    CheckPreparedDisk(drive, diskNumber);
    if (!OpenCopy(copyPath)) {
      // The root directory has no entry left: the file starts on the next disk.
      ++diskNumber;
      ChangeBackupDisk(diskNumber, copyPath, drive, freeSpace, hotKey);
    }
    // 2. The bytes of this file; the count follows a size that changed
    // since the sum.
    int64_t fileLeft = pc::files::Length(source);
    bytesLeft += fileLeft - sizes[i];
    // 3. Piece by piece.
    do {
      // 3.1 A disk with less than 512 bytes free is full.
      freeSpace = DiskFree(drive);
      if (freeSpace < 512) {
        ++diskNumber;
        ChangeBackupDisk(diskNumber, copyPath, drive, freeSpace, hotKey);
      }
      // 3.2, 3.3 The piece.
      int32_t piece = BackupPiece(fileLeft, freeSpace);
      // 3.4 The buffer, cut to the memory free for it.
      piece = static_cast<int32_t>(std::min<int64_t>(piece, pc::files::FreeMemory()));
      if (buffer.size() < static_cast<size_t>(piece)) buffer.resize(static_cast<size_t>(piece));
      // 3.5
      fileLeft -= piece;
      bytesLeft -= piece;
      // 3.6 Copy it.
      if (piece > 0) {
        uint32_t got = pc::files::Read(source, buffer.data(), static_cast<uint32_t>(piece));
        if (got != static_cast<uint32_t>(piece)) {
          pc::Fatal("the file " + pc::cp437::Shown(pc::files::SpelledName(name)) +
                    " became shorter while it was being backed up");
        }
        pc::files::Write(OutputFile, buffer.data(), static_cast<uint32_t>(piece));
      }
      // 3.7 The count.
      m.Locate(20, 26);
      m.Print(FormatCount(bytesLeft, 11), false);
      // 3.8 A key pressed meanwhile.
      lastKey = InKey();
      // 3.9
    } while (fileLeft > 0 && lastKey != kCtrlC);
    // 4. Close both; a source copied whole must be as it was at its opening.
    if (fileLeft <= 0 && pc::files::HostStamp(source) != stamp) {
      pc::Fatal("the file " + pc::cp437::Shown(pc::files::SpelledName(name)) +
                " changed while it was being backed up");
    }
    pc::files::Close(source);
    pc::files::Close(OutputFile);
    OutputFile = -1;
  }

  // End: the LAST label goes only onto the disk the run prepared.
  if (lastKey != kCtrlC) CheckPreparedDisk(drive, diskNumber);
  pc::files::FlushDrive(driveLetter[0]);
  m.SetColor(7, 0);
  m.ClearScreen();
  if (lastKey == kCtrlC) pc::EndProgram(kExitIncomplete, RunIncomplete);
  LabelDisk(drive, LastLabelRequest(diskNumber));
  pc::files::FlushDrive(driveLetter[0]);
  m.Locate(12, 34);
  m.Print("BACK UP SUCCESSFUL", true);
  pc::EndProgram(kExitDone);
}
