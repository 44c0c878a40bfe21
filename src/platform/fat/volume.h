// A mounted FAT12/FAT16 volume over a block device.
//
// The volume keeps the FAT rules; its sectors go through a SystemArea,
// which holds the boot sector, the FAT and the root directory from the
// mount on, keeps a file's data written ahead of them, and writes both
// back in one order: the data, then the system area's changed sectors in
// one write-back (BlockDevice::WriteRuns).
//
// A changing call writes back when it ends, so that a process killed between
// two device writes leaves a volume that fsck finds clean and loses at most
// the call it was in. (A write that a signal cuts short at a page boundary
// may leave the first FAT copy ahead of the second and of the root: every
// file closed before still reads whole but one the write deletes or cuts,
// which may keep its entry on clusters freed, and fsck.fat -a mends the rest
// from the first copy.) A file's writes (and the creation of a file in the
// root) are the exception, as DOS has it: what they change in the system
// area stays held until the next call that writes back, WriteBack,
// FileClosed (a file's close) or Flush; a kill meanwhile loses what was
// written since. On a real drive a close writes back only once a few
// seconds' work of the drive is held (CloseWriteBack::kDrive), as going
// back to the FAT after every file would cost a seek and a turn or two
// each time: a kill loses the files closed since the last write-back, and
// leaves a volume that fsck finds clean with every file closed before. An entry
// of a subdirectory lies in the data area: the system area is written back
// before it, so that the FAT holds the chain an entry leads to before the
// entry does. A failed call is undone where it is held, and a device fault
// keeps what is held, so that a retried call or WriteBack writes it all
// again.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/drive.h"
#include "platform/fat/block_device.h"
#include "platform/fat/boot.h"
#include "platform/fat/definitions.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/format.h"
#include "platform/fat/system_area.h"

namespace pc::fat {

struct FileNode;

// An open file of a volume. Handles of one file share its state.
struct FileHandle {
  std::shared_ptr<FileNode> node;
  bool writable = false;
};

class Volume {
 public:
  // Mounts the volume: reads and checks the boot sector, reads the system
  // area. Throws CriticalError: crit::kUnknownMedia for a missing or bad
  // BPB, crit::kSectorNotFound for a disk too short for its system area,
  // device faults as the device reports them.
  explicit Volume(BlockDevice& device);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  const Bpb& bpb() const { return bpb_; }
  uint32_t ClusterBytes() const { return uint32_t{bpb_.sectorsPerCluster} * kSectorSize; }
  uint32_t FreeClusters() const { return freeClusters_; }
  // The standard format this volume has, if any.
  std::optional<DiskFormat> StandardFormat() const;

  // The calls below answer a DOS error code (doserr::, 0 = success) with the
  // meanings of pc::Drive; device faults and a corrupt FAT chain (a loop, a
  // cluster out of range: crit::kDataError) throw CriticalError.
  uint16_t List(const DirPath& dir, std::vector<DirEntry>& out);
  // Answers true when the root directory has no free entry left: a file
  // made there now is refused (the backup then begins it on the next disk).
  bool RootFull();
  // The entries of dir that List gives for name (in any letter case),
  // labels left out, in directory order.
  uint16_t Lookup(const DirPath& dir, const Name83& name, std::vector<DirEntry>& out);
  uint16_t Create(const DirPath& dir, const Name83& name, uint8_t attributes, uint8_t caseFlags,
                  FileHandle& out);
  uint16_t Open(const DirPath& dir, const Name83& name, bool write, FileHandle& out);
  uint16_t Delete(const DirPath& dir, const Name83& name);
  uint16_t SetAttributes(const DirPath& dir, const Name83& name, uint8_t attributes);
  uint16_t GetLabel(std::optional<Name83>& label);
  uint16_t CreateLabel(const Name83& label);
  uint16_t RenameLabel(const Name83& label);

  // Reads up to n bytes at pos; done < n at the end of the file.
  uint16_t Read(const FileHandle& f, uint32_t pos, void* buf, uint32_t n, uint32_t& done);
  // Writes n bytes at pos (a gap past the end reads as zeros); done < n when
  // the disk is full. 5 for a handle opened for reading.
  uint16_t Write(const FileHandle& f, uint32_t pos, const void* buf, uint32_t n, uint32_t& done);
  // The file's length in bytes (known without the device).
  static uint32_t Length(const FileHandle& f);
  // Cuts or extends (with zeros) the file. 5 for a read handle or when the
  // disk cannot hold the new length (nothing changes then).
  uint16_t SetLength(const FileHandle& f, uint32_t length);
  // Writes the file data and system-area changes that file writes hold (a
  // volume destroyed drops them: its device may hold another medium by
  // then). Device faults throw CriticalError; the changes stay held for
  // the next write-back.
  void WriteBack();
  // When a file's close writes back (FileClosed): at every close, or, as
  // suits a real drive, once kDriveHeldSectors of file data were written
  // since the last write-back.
  enum class CloseWriteBack { kEveryClose, kDrive };
  // 768 KB: about 18 seconds of writing at a 1.44M drive. A visit to the
  // FAT and root costs the drive about a second (the seek there and back,
  // a turn for the FAT copies and the root, a turn to find the data
  // again): held this long, the visits are some 5 % of a backup's time.
  static constexpr uint32_t kDriveHeldSectors = 1536;
  void SetCloseWriteBack(CloseWriteBack how) { closeWriteBack_ = how; }
  // A file written on the volume was closed: WriteBack as SetCloseWriteBack
  // says. Answers true when it wrote back; throws as WriteBack does.
  bool FileClosed();
  // WriteBack, then everything written reaches the medium (the device's Flush).
  void Flush();
  // True when medium (the volume's device, or the raw device under it)
  // holds this volume as it last read or wrote it (SystemArea::OnMedium):
  // the same disk. Throws CriticalError when medium cannot be read.
  bool OnMedium(BlockDevice& medium) const { return area_.OnMedium(medium); }
  // Checks the volume as fsck would, without changing it (check.cpp): every
  // chain sound and as long as its file, no cluster in two chains, no lost
  // cluster, FAT copies equal. Answers the problems found, none for a clean
  // volume. Device faults throw CriticalError.
  std::vector<std::string> Check();

 private:
  struct Dir;

  Volume(BlockDevice& device, const std::array<uint8_t, kSectorSize>& boot);

  // Undoes what the failed call changed and what follows from it; only
  // Entered calls it.
  void Prepare();
  void CountFree();
  // The chain from first, checked: no cluster outside the disk's, none
  // twice, no free or bad one before its end; enough: the most clusters
  // followed (what lies past them is not looked at).
  std::vector<uint32_t> Chain(uint32_t first, const std::string& what, bool writing,
                              size_t enough = SIZE_MAX) const;
  // The file's clusters: all of them for a write (checked to the end of
  // the chain), as many as its size needs for a read.
  const std::vector<uint32_t>& FileChain(FileNode& node, bool writing) const;
  // Appends count free clusters to `into`.
  void Allocate(uint32_t count, std::vector<uint32_t>& into);
  void FreeChain(const std::vector<uint32_t>& chain, size_t from);
  uint32_t ClusterSector(uint32_t cluster) const;
  // Answers the sectors in fileSectors_ (valid until the next call).
  const std::vector<uint32_t>& FileSectors(const std::vector<uint32_t>& chain, uint64_t first,
                                           uint64_t count);
  // The sectors, in runs of consecutive ones.
  void ReadSectors(const std::vector<uint32_t>& sectors, uint8_t* buf);
  void WriteSectors(std::span<const uint32_t> sectors, const uint8_t* data);

  std::optional<Dir> Resolve(const DirPath& dir, bool writing);
  Dir ReadDir(uint32_t first, bool root, bool writing);
  // firstFree (if given): the first deleted or end entry passed on the way,
  // Count() when there was none.
  std::optional<size_t> Find(const Dir& dir, const Name83& name, size_t* firstFree = nullptr) const;
  std::optional<size_t> FindLabel(const Dir& root) const;
  // from: no entry before it is free.
  std::optional<size_t> FreeSlot(Dir& dir, size_t from = 0);
  void WriteEntry(Dir& dir, size_t index, const uint8_t* raw);
  // Changes the directory entry at slot of sector by change(entry).
  template <typename Change>
  void ChangeEntry(uint32_t sector, uint16_t slot, Change change);
  void WriteBootLabel(const Name83& label);

  void CheckDir(const Dir& dir, const std::string& path, int depth, std::vector<bool>& used,
                std::vector<std::string>& problems);
  std::shared_ptr<FileNode> NodeFor(const Dir& dir, size_t index, const Name83& name);
  std::shared_ptr<FileNode> OpenNode(uint32_t sector, uint16_t slot) const;
  void UpdateEntry(FileNode& node, uint32_t first, uint32_t size);
  // Writes len bytes of src at pos, zeros between the old end and pos
  // (SetLength's growth: len 0); node's chain is current (FileChain).
  void WriteSpan(FileNode& node, uint32_t pos, const uint8_t* src, uint32_t len);

  // Every call that reads or changes the volume runs through here: what a
  // failed call left stale is made right (Prepare), then op runs. Answers
  // what op answers.
  template <typename Op>
  auto Entered(Op op) -> decltype(op()) {
    Prepare();
    return op();
  }
  // One changing call (Entered): op's changes are written back when it ends, unless
  // op sets hold_ (then they wait with those held); should op throw, its
  // changes are undone. Answers op's code.
  template <typename Op>
  uint16_t Changing(Op op);

  BlockDevice& device_;
  Bpb bpb_;
  SystemArea area_;
  FatTable fat_;
  uint32_t freeClusters_ = 0;
  uint32_t lastAllocated_ = 1;
  // A changing call failed (and was undone in the system area): the free
  // count, the chains known and the open files' entries are worked out
  // again from what the volume holds, by the next call's Prepare.
  bool stale_ = false;
  // Set by a changing call whose system-area changes may wait.
  bool hold_ = false;
  CloseWriteBack closeWriteBack_ = CloseWriteBack::kEveryClose;
  std::map<std::pair<uint32_t, uint16_t>, std::weak_ptr<FileNode>> nodes_;
  // Room reused by every call: file data in whole sectors, FileSectors' answer.
  std::vector<uint8_t> scratch_;
  std::vector<uint32_t> fileSectors_;
  // Chain's marks: walked_[c] == walk_ for the clusters of the walk under
  // way (walk_ moves on at each walk; the marks are cleared when it wraps).
  mutable std::vector<uint32_t> walked_;
  mutable uint32_t walk_ = 0;
  // Counts the changes of the FAT: each change moves it on, and a node's
  // chain is right while its stamp equals it (WriteSpan moves the writing
  // node's along with its own change).
  uint64_t fatStamp_ = 1;
};

}  // namespace pc::fat
