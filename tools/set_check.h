// The check of a backup set: its images read as the restore reads them
// (labels DISK1, DISK2, ... and LASTn, each disk's files in ascending name
// order, a file named as the last file of the disk before continuing it),
// each disk's volume checked for consistency, and what is missing or wrong
// told in the user's terms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/fat/disk_open.h"

namespace setcheck {

// One image as the check found it.
struct DiskInfo {
  std::filesystem::path image;
  std::string label;  // as shown (trimmed, control bytes escaped, UTF-8); empty when none
  int number = 0;     // n of DISKn or LASTn; 0 when the label is no label of a set
  bool last = false;  // labelled LASTn
  int recovery = 0;   // n of RECOVERYn, a recovery disk made beside a set; 0 otherwise
  bool readable = false;
  int files = 0;
  uint64_t bytes = 0;
  uint16_t labelDate = 0, labelTime = 0;  // the label entry's stamp; 0 when none
  bool blank = false;                     // readable, and nothing in its root but a label of no set
  bool rootFull = false;                  // no root directory entry is left
  bool repeated = false;                  // the same image as one given before it, read once
  std::vector<std::string> oneNames;      // what its entries of one name mean (OneNameText)
};

// One file of the set, with its parts joined.
struct SetFile {
  std::string name;      // as shown
  pc::Name83 dosName{};  // the name the restore writes, in capitals
  uint64_t size = 0;
  int firstDisk = 0, lastDisk = 0;
  bool endsDisk = false;  // it is the last file of its last disk: it may go on on the next
  int generation = 0;     // counts the times the restore wrote it anew, the earlier lost
  bool startsDisk = false;  // it is the first file of its first disk: it may go on from the disk before
};

// A part of a set's file on one disk: which file, where in it its bytes
// go, and which writing of that file it belongs to.
struct Part {
  size_t file = 0;  // index in the join's files
  uint64_t offset = 0;
  int generation = 0;
};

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
// Answers what such a name on a disk means, after the disk's name: "holds
// 2 entries of one name (a.DAT and A.DAT): the restore takes the first, ...".
std::string OneNameText(const OneName& entries);

struct SetReport {
  std::vector<DiskInfo> disks;        // in the order given
  std::vector<SetFile> files;         // in the order the restore writes them
  std::vector<std::string> problems;  // what keeps the set from restoring whole
  std::vector<std::string> notes;     // unusual, but the restore reads it
  int diskCount = 0;                  // the disks of the set: the LAST number, else the highest
  int lastNumber = 0;                 // the number of the first LAST disk; 0 when none
  std::map<int, size_t> numbered;     // the disk the restore takes for each number: index in disks
  uint64_t bytes = 0;                 // the files' bytes together
  bool complete() const { return problems.empty(); }
  // True when the restore reads disk n of the set: it is there, readable,
  // and not after the LAST disk.
  bool Reads(int n) const;
};

// Answers n when the 11 characters of a label are exactly the label the
// backup gives disk n of a set (DISKn, or LASTn with last set); 0 otherwise.
int SetLabelNumber(const std::string& text, bool& last);

// A file of a disk as the restore lists it.
struct DiskFile {
  pc::DirEntry entry;
  std::string name;   // "NAME.EXT" as the disk holds it: the restore's order and its continuation
  std::string shown;  // with the lower-case flags applied, as printed
  size_t at = 0;      // its place among the files of the root directory
};

// One disk as read so far: held open, its root directory listed.
struct DiskReading {
  pc::fat::MountedDisk disk;       // no volume when it could not be mounted
  std::vector<pc::DirEntry> list;  // the root directory
  std::vector<DiskFile> files;     // in the restore's order, the entries it leaves out left out
  std::vector<std::string> problems, notes;
};

// Opens the image, reads its label and root directory into d and out;
// every fault becomes a problem of out (d.readable tells whether the root
// was read).
void ReadDirectory(DiskInfo& d, DiskReading& out);

// Where the bytes of the set's files go as they are read.
class PartSink {
 public:
  virtual ~PartSink() = default;
  // n bytes of the part, from pos within the part, of the file as joined so far.
  virtual void Bytes(const Part& part, const SetFile& file, uint64_t pos, const uint8_t* data,
                     uint32_t n) = 0;
  // The part cannot be read whole on the image (its name as shown): why.
  virtual void Fault(const Part& part, const SetFile& file, const std::string& image,
                     const std::string& why) = 0;
};

// The joining of the files of a set, disk after disk in number order, as
// the restore joins them: the first file the restore takes from disk n
// continues the last file of disk n - 1 when it bears its name; any other
// file whose name the set holds already is written anew, the earlier lost.
class SetJoin {
 public:
  // Takes disk n (d, its files in the restore's order) and answers the part
  // each of its files is, in that order.
  std::vector<Part> Disk(int n, const DiskInfo& d, const std::vector<DiskFile>& files);
  // A disk the restore cannot take (missing or unreadable): nothing
  // continues across it.
  void Gap();
  const std::vector<SetFile>& files() const { return files_; }
  // Answers the file as joined so far of a part.
  const SetFile& FileOf(const Part& part) const { return files_[part.file]; }
  // Files that a later disk writes anew, the earlier lost.
  const std::vector<std::string>& problems() const { return problems_; }
  // Answers the note on the last files of disks that the next disk does not
  // continue though the backup would have; empty when there is none.
  std::string UncontinuedNote() const;

 private:
  struct Uncontinued {
    int disk;
    std::string name;
  };
  std::vector<SetFile> files_;
  std::map<pc::Name83, size_t> byName_;  // the name the restore writes -> index in files_
  std::vector<std::string> problems_;
  std::vector<Uncontinued> uncontinued_;
  std::string lastName_;  // the last file of the disk before, when that disk was taken
  std::string lastShown_;
  bool lastRootFull_ = false;
  int lastDisk_ = 0;
};

// Reads every cluster of the disk's files, each part's bytes given to sink
// (parts: the part of each of reading.files, or none for a disk that the
// join does not take); every fault, for a part, is told to sink, and
// becomes a problem of reading unless it is a broken chain that the volume
// check told already (volumeFaulted: the check found problems of its own).
void ReadFiles(const DiskInfo& d, DiskReading& reading, const std::vector<Part>& parts,
               const SetJoin* join, PartSink* sink, bool volumeFaulted);

// Answers the images that the arguments name: an image file or block device
// stands for itself, a folder for its disk images (*.img, *.ima, *.vfd,
// *.flp) in natural order (a tray, as the drive takes them). A folder with
// no image adds a problem to problems.
std::vector<std::filesystem::path> SetImages(const std::vector<std::string>& args,
                                             std::vector<std::string>& problems);

// Answers what the images, in the order given, hold as a backup set, each
// sector of them read once; the bytes of the parts the restore joins go to
// sink, when there is one. Never throws for a bad image: every fault
// becomes a problem of the report.
SetReport CheckSet(const std::vector<std::filesystem::path>& images, PartSink* sink = nullptr);

// Answers the report as the user reads it: the disks, the files with their
// sizes and disks, the problems and notes, and the verdict line.
std::string ReportText(const SetReport& report);

}  // namespace setcheck
