#include "restore/restore.h"

#include <algorithm>
#include <map>
#include <vector>

#include "backup/labels.h"
#include "control/abort.h"
#include "control/inkey.h"
#include "disk/drive_services.h"
#include "disk/guard.h"
#include "disk/queries.h"
#include "disk/rdfile.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/machine.h"
#include "screen/count_format.h"
#include "screen/notice.h"
#include "screen/region.h"
#include "screen/textbox.h"
#include "screen/video.h"

namespace {

const Text kCtrlC = "\x03";
constexpr int16_t kColourSet = 48;

void DrawWindow(const DisplayProfile& profile) {
  const int16_t a = profile.attr1;
  ClearRegion(17, 20, 23, 66, a);
  DrawFrame(17, 20, 23, 66, 2, a);
  PaintRegion(24, 21, 24, 68, 8);
  PaintRegion(18, 67, 23, 68, 8);
  PrintAt("Restoring files", 19, 37, a);
  PrintAt("Bytes remaining on this disk.", 20, 35, a);
  PrintAt("Ctrl-C to abort", 21, 37, a);
}

// A name from a disk must be a plain DOS name: a base of 1 to 8 and an
// extension of up to 3 characters that DOS names hold (code page letters
// among them), nothing that could reach outside the working directory.
bool PlainDosName(const Text& name) {
  return pc::dosname::ParseName(name).has_value();
}

// The listed names of a disk that another entry of it hides: entries whose
// names differ only in letter case are one name to DOS, and every lookup of
// it opens the first of them in the directory. That one is restored under
// its own spelling; hidden[i] is set for each other one, and leftOut tells
// of them.
std::vector<bool> HiddenEntries(const Text& driveLetter, const int16_t& count,
                                const std::vector<Text>& names, const int16_t& diskNumber,
                                Text& leftOut) {
  std::vector<bool> hidden(static_cast<size_t>(count) + 1, false);
  std::map<pc::Name83, std::vector<int16_t>> byName;
  for (int16_t i = 1; i <= count; ++i) {
    pc::Name83 name;
    if (pc::dosname::PackName(names[i], false, name)) byName[name].push_back(i);
  }
  for (const auto& [name, listed] : byName) {
    if (listed.size() < 2) continue;
    // The first entry of the name in the directory, as a lookup finds it.
    std::vector<Text> first = {driveLetter + ":\\" + pc::dosname::ToText(name), Text(12, ' ')};
    ReadFileNames(first);
    int16_t taken = listed[0];
    for (int16_t i : listed) {
      if (names[i] == first[1]) taken = i;
    }
    auto spelled = [&](int16_t i) {
      Text n = names[i];
      n.erase(n.find_last_not_of(' ') + 1);
      return pc::cp437::Shown(n);
    };
    Text all, others;
    for (int16_t i : listed) {
      all += (all.empty() ? "" : ", ") + spelled(i);
      if (i == taken) continue;
      hidden[static_cast<size_t>(i)] = true;
      others += (others.empty() ? "" : ", ") + spelled(i);
    }
    if (!leftOut.empty()) leftOut += "; ";
    leftOut += "disk " + std::to_string(diskNumber) + " holds " + std::to_string(listed.size()) +
               " entries of one name (" + all + "): the first of them in its directory, " +
               spelled(taken) + ", was restored, and " + others + " not";
  }
  return hidden;
}

// Returns when the disk in the drive is still the one accepted as disk
// diskNumber; another disk ends the program with a fatal error.
void CheckSameDisk(const Text& driveLetter, const uint64_t& acceptedDisk,
                   const int16_t& diskNumber) {
  if (pc::files::DiskId(driveLetter[0]) == acceptedDisk) return;
  pc::Fatal("the disk in drive " + driveLetter + ": was changed without being asked for: disk " +
            std::to_string(diskNumber) + " of the set is expected there until its files are read");
}

// The file name of the disk in the drive (as listed, blanks after it or
// not), spelled as the disk spells it, for a report.
Text ShownOnDisk(const Text& driveLetter, Text name) {
  name.erase(name.find_last_not_of(' ') + 1);
  return pc::cp437::Shown(pc::files::SpelledName(driveLetter + ":\\" + name));
}

// What a restore stopped with Ctrl-C after a piece of the file shown on
// disk diskNumber, before the disk's end, has left undone.
Text StoppedOnDisk(const int16_t& diskNumber, const Text& shown, const bool& partLeft,
                   const bool& filesAfter) {
  const Text where = "restore stopped on disk " + std::to_string(diskNumber) + ": ";
  const Text after = "the files after " + shown + " on it were not restored";
  if (!partLeft) return where + after;
  return where + shown + " is incomplete" + (filesAfter ? ", and " + after : "");
}

// What a restore that ends after the whole of disk diskNumber, whose last
// restored file was the one shown, has left undone. goesOn: that file is
// the last of the disk, which every disk but the last hands on to the next
// one; any other file of the disk is whole.
Text StoppedAfterDisk(const int16_t& diskNumber, const Text& shown, const bool& lastDisk,
                      const bool& goesOn) {
  if (lastDisk) {
    return "restore stopped after the last piece of the set: every file was restored, but the "
           "end was not told";
  }
  if (!goesOn) {
    return "restore stopped after disk " + std::to_string(diskNumber) +
           ": its files were restored whole, and the disks after it were not read";
  }
  return "restore stopped after disk " + std::to_string(diskNumber) + ": " + shown +
         " continues on disk " + std::to_string(diskNumber + 1) + " and is incomplete";
}

// What a restore that started at disk firstDisk, past the disks before it,
// has read when it ends after disk lastRead (before it: nothing), and the
// file it continued from the disk before firstDisk, as shown (empty: none).
Text DisksRead(const int16_t& firstDisk, const int16_t& lastRead, const Text& lostHead) {
  if (firstDisk <= 1 || lastRead < firstDisk) return "";
  Text told = "restore started at disk " + std::to_string(firstDisk) + ": " +
              (lastRead == firstDisk
                   ? "disk " + std::to_string(firstDisk)
                   : "disks " + std::to_string(firstDisk) + " to " + std::to_string(lastRead)) +
              " read";
  if (lostHead.empty()) return told;
  return told + "; " + lostHead + " continues from disk " + std::to_string(firstDisk - 1) +
         ", which was not read, and is incomplete";
}

// Puts the new copy of the working file name in place, when there is one
// (name not empty), and forgets it.
void FinishUnfinished(Text& name) {
  if (name.empty()) return;
  pc::files::FinishReplacement(name);
  name.clear();
}

// What the disk check found in the drive.
enum class Found {
  kDisk,        // disk diskNumber of the set, holding files of the pattern
  kPassedOver,  // disk diskNumber of the set, holding files but none of the pattern
};

// The disk check: returns when the disk in the drive is disk diskNumber of
// the set; shows what is wrong after every other look. passOver: a disk of
// the number that holds files but none of the pattern is passed over
// instead of being asked for again. told: what the run leaves undone (the
// line after it, should the user stop at a message); unmatched: what it
// adds when the user stops at a disk of the number without a file of the
// pattern. Answers which of the two it found.
Found CheckDisk(const Text& drive, const Text& setPattern, const int16_t& diskNumber, Text& hotKey,
                const bool& passOver, const Text& told, const Text& unmatched) {
  const Text driveLetter = drive.substr(0, 1);
  // A copy: told may be RunIncomplete itself.
  const Text undone = told;
  for (;;) {
    // 1. The labels disk diskNumber may carry.
    const Text diskLabel = SetLabelText(kDiskWord, diskNumber);
    const Text lastLabel = SetLabelText(kLastWord, diskNumber);
    // 2. What the disk holds.
    const bool matches = FileExists(setPattern) != 0;
    const Text label = GetVolumeLabel(drive);
    const bool expected = label == diskLabel || label == lastLabel;
    // 3. The expected disk.
    if (matches && expected) return Found::kDisk;
    // 4. Tell what is wrong.
    int16_t message = 0;
    bool holdsOthers = false;
    if (!expected) {
      if (label.find(kDiskWord) != Text::npos || label.find(kLastWord) != Text::npos) {
        message = 5;
      } else if (FileExists(setPattern) == 0 && DriveReady(drive) != 0) {
        message = 6;
      } else {
        message = 1;
      }
    } else if (FileExists(setPattern) == 0) {
      holdsOthers = FileExists(driveLetter + ":\\*.*") != 0;
      if (holdsOthers && passOver) return Found::kPassedOver;
      message = 10;
    }
    if (message == 0) return Found::kDisk;
    RunIncomplete = undone + (holdsOthers && !unmatched.empty() ? "; " + unmatched : "");
    Text answer;
    ShowMessage(message, answer, drive, diskNumber, hotKey);
    // 5.
    if (answer == kCtrlC) AbortRun();
    RunIncomplete = undone;
  }
}

// The names of all files of the disk in the drive, as listed, less a drive
// check's probe left by a stopped backup (none of the set's).
std::vector<Text> SetFileNames(const Text& driveLetter) {
  int16_t all = 0;
  std::vector<Text> allNames;
  LoadFileList(driveLetter + ":\\*.*", all, allNames);
  std::vector<Text> names;
  for (int16_t i = 1; i <= all; ++i) {
    Text n = allNames[i];
    n.erase(n.find_last_not_of(' ') + 1);
    if (n != kProbeName) names.push_back(allNames[i]);
  }
  return names;
}

// The last name of all files of the disk in the drive (SetFileNames), or empty.
Text LastFileOfDisk(const Text& driveLetter) {
  const std::vector<Text> names = SetFileNames(driveLetter);
  return names.empty() ? Text() : names.back();
}

// The screen and files at the run's end: light grey on black, cleared,
// every file closed.
void EndScreen() {
  pc::M().SetColor(7, 0);
  pc::M().ClearScreen();
  pc::files::CloseAll();
}

}  // namespace

void RestoreRun(ArgumentList& words, DisplayProfile& profile) {
  pc::Machine& m = pc::M();
  const Text drive = words[1];
  const Text word3 = words[3];
  if (word3.find_first_of(":\\/") != Text::npos) {
    pc::Fatal("the pattern " + pc::cp437::Shown(word3) +
              " has a drive or directory part; give a name pattern, such as '*.DAT'");
  }
  const int16_t removable = DriveRemovable(drive);
  if (removable == 0 && GetDiskError() != 0) {
    pc::Fatal("drive " + pc::cp437::Shown(drive.substr(0, 1)) +
              ": names no drive; the floppy drives are A: and B:");
  }
  if (removable == 0) {
    pc::Fatal("drive " + drive.substr(0, 1) +
              ": holds the working directory; restore from a floppy drive");
  }

  // The disk the check starts at: past a lost disk, a later one than 1.
  const int16_t firstDisk = std::max<int16_t>(1, m.config().firstDisk);
  // The disk last begun; the first disk's file that goes on from the disk
  // before it, as listed (empty: none), and the file written without its
  // first bytes, as shown (empty: not yet).
  int16_t lastRead = 0;
  Text firstContinued;
  Text lostHead;
  // What the run leaves undone when it ends now, and the entries it left out.
  Text stop = "restore stopped before disk " + std::to_string(firstDisk) + ": nothing was restored";
  Text leftOut;
  auto tell = [&] {
    RunIncomplete = stop;
    for (const Text& more : {DisksRead(firstDisk, lastRead, lostHead), leftOut}) {
      if (!more.empty()) RunIncomplete += "; " + more;
    }
  };
  tell();
  // 1. The notice page.
  ShowNoticePage(12);
  // 2. The colours of the byte count.
  if (profile.attr1 == kColourSet)
    m.SetColor(15, 3);
  else
    m.SetColor(7, 0);
  // 3. The window.
  DrawWindow(profile);
  // 4.
  const Text driveLetter = drive.substr(0, 1);
  const Text setPattern = driveLetter + ":\\" + word3;
  int16_t diskNumber = firstDisk;

  Text hotKey;
  Text lastName;
  // The working file whose new copy is not yet in place (empty: none).
  Text unfinished;
  uint32_t lastPosition = 0;
  Text lastKey;
  std::vector<Text> names;
  std::vector<uint8_t> buffer;
  // The set's disks are known by their labels alone, so a disk of another
  // set with the right label is read; a backup labels its disks one after
  // another, so a label older than the disk's before it is told.
  uint32_t previousStamp = 0;
  Text otherSets;
  // 6. The end of a run that restored all it was asked for: the success
  // line, and what the run covered when it was not all.
  auto endSuccess = [&] {
    pc::files::PlaceReplacements();
    EndScreen();
    m.Locate(12, 34);
    m.Print("RESTORE SUCCESSFUL", true);
    Text told = DisksRead(firstDisk, lastRead, lostHead);
    if (!leftOut.empty())
      told += (told.empty() ? "" : "; ") + Text("restore left entries out: ") + leftOut;
    if (!otherSets.empty()) {
      told += (told.empty() ? "" : "; ") +
              Text("the set's disks may come from more than one set (") + otherSets +
              "): the files restored from them may mix backups";
    }
    if (!lostHead.empty() || !leftOut.empty() || !otherSets.empty())
      pc::EndProgram(kExitIncomplete, told);
    pc::EndProgram(kExitDone, told);
  };
  // With --skip-unmatched a disk of the set without a file of the pattern
  // is passed over, unless a file restored from the disk before goes on
  // there: every disk but the last ends with a file that the next one
  // continues, so a disk without it is not the set's next one.
  const bool skipUnmatched = m.config().skipUnmatched;
  bool restoredAny = false;
  // The request for the next disk of the set, the files restored whole
  // from this one in their places before the user changes disks.
  auto askNextDisk = [&] {
    pc::files::PlaceReplacements();
    ++diskNumber;
    Text answer;
    ShowMessage(7, answer, drive, diskNumber, hotKey);
    if (answer == kCtrlC) AbortRun();
  };
  Text endsPrevious;  // the last file of the disk before, when it was restored (as shown)
  for (;;) {
    Text unmatched;
    if (!endsPrevious.empty()) {
      unmatched = "disk " + std::to_string(diskNumber) + " holds no part of " + endsPrevious +
                  ", which disk " + std::to_string(diskNumber - 1) +
                  " ended with: it is not the next disk of that set";
    } else if (!skipUnmatched) {
      unmatched = "disk " + std::to_string(diskNumber) + " holds no file that matches " +
                  pc::cp437::Shown(word3) +
                  "; --skip-unmatched passes over the disks of a set that hold none";
    }
    const Found found = CheckDisk(drive, setPattern, diskNumber, hotKey,
                                  skipUnmatched && endsPrevious.empty(), RunIncomplete, unmatched);
    const uint32_t stamp = LastLabelStamp();
    if (diskNumber > 1 && stamp != 0 && previousStamp != 0 && stamp < previousStamp) {
      otherSets += (otherSets.empty() ? "" : "; ") + std::string("disk ") +
                   std::to_string(diskNumber) + "'s label is older than disk " +
                   std::to_string(diskNumber - 1) + "'s";
    }
    if (stamp != 0) previousStamp = stamp;
    if (found == Found::kPassedOver) {
      // Nothing of this disk is restored (the file restored last, which
      // does not go on here, took its name at its disk's end).
      lastRead = diskNumber;
      lastName.clear();
      const bool lastDisk = GetVolumeLabel(drive).substr(0, 4) == kLastWord;
      stop = "restore stopped after disk " + std::to_string(diskNumber) + ": " +
             (restoredAny ? "the disks after it were not read" : "nothing was restored");
      tell();
      if (!lastDisk) {
        askNextDisk();
        continue;
      }
      if (!restoredAny) {
        EndScreen();
        pc::EndProgram(
            kExitIncomplete,
            "no file of the set matches " + pc::cp437::Shown(word3) + ": " +
                (diskNumber == firstDisk ? "disk " + std::to_string(diskNumber) + " holds"
                                         : "disks " + std::to_string(firstDisk) + " to " +
                                               std::to_string(diskNumber) + " hold") +
                " none of it, and nothing was restored");
      }
      endSuccess();
    }
    // The run reads this disk only, and never writes on it.
    const uint64_t acceptedDisk = pc::files::DiskId(driveLetter[0]);
    lastRead = diskNumber;
    // A set's disk after the first begins with the file that the disk before
    // it ended with: on the first disk read past disk 1, that is its first
    // file of all (a drive check's probe left by a stopped backup is none of
    // the set's), whose first bytes are on the disk not read.
    if (diskNumber == firstDisk && firstDisk > 1) {
      const std::vector<Text> names = SetFileNames(driveLetter);
      if (!names.empty()) firstContinued = names.front();
    }
    // 1. The files of this disk.
    int16_t count = 0;
    LoadFileList(setPattern, count, names);
    // Entries of one name: the first of them is restored, the others are told.
    const std::vector<bool> hidden = HiddenEntries(driveLetter, count, names, diskNumber, leftOut);
    int16_t lastTaken = count;
    while (lastTaken > 0 && hidden[static_cast<size_t>(lastTaken)]) --lastTaken;
    tell();
    // 2. The bytes on it: sizes are unsigned 32-bit, their sum is not.
    int64_t bytesLeft = 0;
    for (int16_t i = 1; i <= count; ++i) {
      if (hidden[static_cast<size_t>(i)]) continue;
      bytesLeft += std::max<int64_t>(0, FileSize(driveLetter + ":\\" + names[i]));
    }
    // 3. Each file. The disk is done unless Ctrl-C stops it before its end.
    bool diskDone = true;
    for (int16_t i = 1; i <= count; ++i) {
      if (hidden[static_cast<size_t>(i)]) continue;
      Text name = names[i];
      name.erase(name.find_last_not_of(' ') + 1);
      if (!PlainDosName(name)) {
        pc::Fatal("the disk in drive " + driveLetter + ": holds a file named '" +
                  pc::cp437::Shown(name) +
                  "', which is not a plain DOS name; nothing was written for it");
      }
      const Text partPath = driveLetter + ":\\" + name;
      // 3.3 The part, opened first and as it is: a part that is not there
      // ends the run before its working file is touched.
      CheckSameDisk(driveLetter, acceptedDisk, diskNumber);
      int part = pc::files::OpenRead(partPath);
      int64_t fileLeft = pc::files::Length(part);
      // 3.1, 3.2 The working copy, named as the part is. A continued file
      // goes on where its part on the previous disk ended, in the new copy
      // as that disk left it; any other file is a new copy that replaces
      // the working file of that name wholly once its last part is in.
      // Continued from the disk before the first read: a new copy that
      // never takes the working file's place.
      const bool headMissing = diskNumber == firstDisk && names[i] == firstContinued;
      const bool continued = headMissing || (diskNumber > 1 && names[i] == lastName);
      if (!continued) FinishUnfinished(unfinished);
      int copy = continued && !headMissing ? pc::files::OpenReplacement(name)
                                           : pc::files::CreateReplacement(name, partPath);
      if (headMissing) {
        pc::files::MarkIncomplete(name);
        lostHead = ShownOnDisk(driveLetter, name);
        tell();
      }
      if (copy < 0) {
        pc::Fatal("the working file " + ShownOnDisk(driveLetter, name) +
                  " is gone: its part from disk " + std::to_string(diskNumber - 1) +
                  " cannot be continued from disk " + std::to_string(diskNumber));
      }
      unfinished = name;
      if (continued && !headMissing) {
        const uint32_t length = pc::files::Length(copy);
        if (length != lastPosition) {
          pc::Fatal("the working file " + ShownOnDisk(driveLetter, name) + " is " +
                    std::to_string(length) + " bytes long, not the " +
                    std::to_string(lastPosition) + " that disk " + std::to_string(diskNumber - 1) +
                    " left: it cannot be continued from disk " + std::to_string(diskNumber));
        }
        pc::files::Seek(copy, lastPosition);
      }
      // 3.4 Piece by piece.
      do {
        int32_t piece = fileLeft >= 20000 ? 20000 : static_cast<int32_t>(fileLeft);
        piece = static_cast<int32_t>(std::min<int64_t>(piece, pc::files::FreeMemory()));
        if (buffer.size() < static_cast<size_t>(piece)) buffer.resize(static_cast<size_t>(piece));
        fileLeft -= piece;
        bytesLeft -= piece;
        if (piece > 0) {
          uint32_t got = pc::files::Read(part, buffer.data(), static_cast<uint32_t>(piece));
          if (got != static_cast<uint32_t>(piece)) {
            pc::Fatal("could not read all of " + pc::cp437::Shown(partPath));
          }
          pc::files::Write(copy, buffer.data(), static_cast<uint32_t>(piece));
        }
        m.Locate(20, 22);
        m.Print(FormatCount(bytesLeft, 12), false);
        lastKey = InKey();
      } while (fileLeft > 0 && lastKey != kCtrlC);
      // 3.6 Where this file ended, unless Ctrl-C stops the run here. A
      // file whose every byte is in is complete unless it may go on on the
      // next disk.
      if (lastKey != kCtrlC) {
        lastName = names[i];
        lastPosition = pc::files::Position(copy);
      }
      pc::files::CloseAll();
      if (fileLeft <= 0 && i < lastTaken) FinishUnfinished(unfinished);
      // 3.5 Ctrl-C.
      if (lastKey == kCtrlC) {
        diskDone = fileLeft <= 0 && i == lastTaken;
        if (diskDone) {
          lastName = names[i];
        } else {
          stop = StoppedOnDisk(diskNumber, ShownOnDisk(driveLetter, name), fileLeft > 0,
                               i < lastTaken);
          tell();
        }
        break;
      }
    }
    // 4, 5. After a LAST disk the set is complete.
    if (lastKey != kCtrlC) CheckSameDisk(driveLetter, acceptedDisk, diskNumber);
    const Text label = GetVolumeLabel(drive);
    const bool lastDisk = label.substr(0, 4) == kLastWord;
    // A restored disk that ends with a file of the pattern: the next disk
    // of the set goes on with it. Nothing goes on past a LAST disk, nor
    // from a file of the disk before its last, nor from a disk whose root
    // directory is full (the backup began its next file on the next disk).
    const bool goesOn = !lastDisk && LastFileOfDisk(driveLetter) == lastName &&
                        !pc::files::RootFull(driveLetter[0]);
    if (!goesOn && (lastKey != kCtrlC || diskDone)) FinishUnfinished(unfinished);
    if (diskDone) {
      stop = StoppedAfterDisk(diskNumber, ShownOnDisk(driveLetter, lastName), lastDisk, goesOn);
      tell();
    }
    restoredAny = true;
    if (!lastDisk && lastKey != kCtrlC) {
      endsPrevious = goesOn ? ShownOnDisk(driveLetter, lastName) : "";
      askNextDisk();
      continue;
    }
    // 6. The end.
    if (lastKey == kCtrlC) {
      EndScreen();
      pc::EndProgram(kExitIncomplete, RunIncomplete);
    }
    endSuccess();
  }
}
