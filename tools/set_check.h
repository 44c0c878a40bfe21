// The check of a backup set: its images read as the restore reads them
// (labels DISK1, DISK2, ... and LASTn, each disk's files in ascending name
// order, a file named as the last file of the disk before continuing it),
// each disk's volume checked for consistency, and what is missing or wrong
// told in the user's terms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace setcheck {

// One image as the check found it.
struct DiskInfo {
  std::filesystem::path image;
  std::string label;  // as shown (trimmed, control bytes escaped, UTF-8); empty when none
  int number = 0;     // n of DISKn or LASTn; 0 when the label is no label of a set
  bool last = false;  // labelled LASTn
  bool readable = false;
  int files = 0;
  uint64_t bytes = 0;
  uint16_t labelDate = 0, labelTime = 0;  // the label entry's stamp; 0 when none
  bool blank = false;                     // readable, and nothing in its root but a label of no set
  bool rootFull = false;                  // no root directory entry is left
  bool repeated = false;                  // the same image as one given before it, read once
};

// One file of the set, with its parts joined.
struct SetFile {
  std::string name;
  uint64_t size = 0;
  int firstDisk = 0, lastDisk = 0;
};

struct SetReport {
  std::vector<DiskInfo> disks;        // in the order given
  std::vector<SetFile> files;         // in the order the restore writes them
  std::vector<std::string> problems;  // what keeps the set from restoring whole
  std::vector<std::string> notes;     // unusual, but the restore reads it
  int diskCount = 0;                  // the disks of the set: the LAST number, else the highest
  uint64_t bytes = 0;                 // the files' bytes together
  bool complete() const { return problems.empty(); }
};

// Answers n when the 11 characters of a label are exactly the label the
// backup gives disk n of a set (DISKn, or LASTn with last set); 0 otherwise.
int SetLabelNumber(const std::string& text, bool& last);
// Answers n when the 11 characters of a label are exactly word followed by
// n (SetLabelText's form); 0 otherwise.
int WordLabelNumber(const std::string& text, const char* word);

// Entries of a directory whose names are one name to DOS (equal but for
// letter case): every lookup of it takes the first of them in the
// directory, and the restore restores that one only.
struct OneName {
  const pc::DirEntry* taken = nullptr;
  std::vector<const pc::DirEntry*> hidden;  // in directory order
};
// Answers the names of the files (in directory order) that more than one
// entry bears, in the order of their first entries.
std::vector<OneName> EntriesOfOneName(const std::vector<const pc::DirEntry*>& files);
// Answers the problem of such a name on a disk, where: "disk 1 (x.img)".
std::string OneNameProblem(const std::string& where, const OneName& entries);

// Answers the images that the arguments name: an image file or block device
// stands for itself, a folder for its disk images (*.img, *.ima, *.vfd,
// *.flp) in natural order (a tray, as the drive takes them). A folder with
// no image adds a problem to problems.
std::vector<std::filesystem::path> SetImages(const std::vector<std::string>& args,
                                             std::vector<std::string>& problems);

// Answers what the images, in the order given, hold as a backup set. Never
// throws for a bad image: every fault becomes a problem of the report.
SetReport CheckSet(const std::vector<std::filesystem::path>& images);

// Answers the report as the user reads it: the disks, the files with their
// sizes and disks, the problems and notes, and the verdict line.
std::string ReportText(const SetReport& report);

}  // namespace setcheck
