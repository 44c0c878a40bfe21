// A mounted FAT12/FAT16 volume over a block device.
//
// Every change is written through before the call returns: the file data
// first, then what the call changed in the system area (boot sector, both
// FAT copies, root directory) in one device write, so that a process
// killed between two writes leaves a volume that fsck finds clean and
// loses at most the data of the call it was in. A file write (and the
// creation of a new file in the root) on a floppy is the exception, as DOS
// has it: the file's data is kept for one device write of up to 64 KB,
// its FAT and directory changes are held in memory until the next other
// change, WriteBack (a file's close) or Flush, and then the data goes
// first and the system area after it in that one write; a kill meanwhile
// loses only what was written since. A fault keeps what is held, so that
// a retried call or WriteBack sends it again. Where the system area is
// larger than a floppy's, or a subdirectory entry changes, the writes go
// in the order data, FAT (a new cluster is marked end-of-chain before it
// is linked), directory entry. The FAT is held in memory (read at mount) together with the
// free-cluster count; directories are read from the device at each call.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/drive.h"
#include "platform/fat/block_device.h"
#include "platform/fat/definitions.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/format.h"

namespace pc::fat {

// The checked BPB of a volume and the layout that follows from it.
struct Bpb {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint32_t totalSectors = 0;
  uint8_t media = 0;
  uint16_t sectorsPerFat = 0;
  FatType type = FatType::kFat12;
  uint32_t fatStart = 0;   // first sector of FAT copy 1
  uint32_t rootStart = 0;  // first sector of the root directory
  uint32_t rootSectors = 0;
  uint32_t dataStart = 0;  // first sector of cluster 2
  uint32_t clusters = 0;   // data clusters, numbered 2 .. clusters + 1
  bool extended = false;   // extended signature 29h: serial and label present
  uint32_t serial = 0;
  Name83 bootLabel{};  // the boot sector's label field
};

// Reads and checks the BPB of a boot sector (512 bytes) into out. Answers
// what is wrong with it, empty when it describes a usable volume.
std::string CheckBpb(const uint8_t* sector, Bpb& out);

struct FileNode;

// An open file of a volume. Handles of one file share its state.
struct FileHandle {
  std::shared_ptr<FileNode> node;
  bool writable = false;
};

class Volume {
 public:
  // Mounts the volume: reads and checks the boot sector, reads the FAT.
  // Throws CriticalError: crit::kUnknownMedia for a missing or bad BPB,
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
  // Writes the system-area changes that file writes hold (a volume
  // destroyed drops them: its device may hold another medium by then).
  // Device faults throw CriticalError; the changes stay held, and the
  // volume reads the device afresh, with them on top, afterwards.
  void WriteBack();
  // WriteBack, then everything written reaches the medium (the device's Flush).
  void Flush();
  // Checks the volume as fsck would, without changing it: every chain sound
  // and as long as its file, no cluster in two chains, no lost cluster, FAT
  // copies equal. Answers the problems found, none for a clean volume.
  // Device faults throw CriticalError.
  std::vector<std::string> Check();

 private:
  struct Dir;

  void ReadFat();
  void Prepare();
  std::vector<uint32_t> Chain(uint32_t first, const std::string& what, bool writing) const;
  // The file's clusters, checked against its size; kept in the node until
  // the FAT changes otherwise than by the node's own writes.
  const std::vector<uint32_t>& FileChain(FileNode& node, bool writing) const;
  // Appends count free clusters to `into`.
  void Allocate(uint32_t count, std::vector<uint32_t>& into);
  // Writes the FAT's changed sectors; link: the cluster whose entry links
  // new clusters to a chain (its sectors go last, after the new entries).
  void WriteFat(std::optional<uint32_t> link);
  void FreeChain(const std::vector<uint32_t>& chain, size_t from);
  uint32_t ClusterSector(uint32_t cluster) const;
  // Answers the sectors in fileSectors_ (valid until the next call).
  const std::vector<uint32_t>& FileSectors(const std::vector<uint32_t>& chain, uint64_t first,
                                           uint64_t count);
  // The sectors, in runs of consecutive ones; fileData: they hold a file's
  // data (they join the run).
  void ReadSectors(const std::vector<uint32_t>& sectors, uint8_t* buf);
  void WriteSectors(const std::vector<uint32_t>& sectors, const uint8_t* data, bool fileData);

  // The system-area sector as held for this call, its old contents saved
  // for a fault; null when the call does not hold it.
  uint8_t* HeldSector(uint32_t sector);
  std::optional<Dir> Resolve(const DirPath& dir, bool writing);
  Dir ReadDir(uint32_t first, bool root, bool writing);
  // firstFree (if given): the first deleted or end entry passed on the way,
  // Count() when there was none.
  std::optional<size_t> Find(const Dir& dir, const Name83& name, size_t* firstFree = nullptr) const;
  std::optional<size_t> FindLabel(const Dir& root) const;
  // from: no entry before it is free.
  std::optional<size_t> FreeSlot(Dir& dir, size_t from = 0);
  void WriteEntry(Dir& dir, size_t index, const uint8_t* raw);
  void WriteBootLabel(const Name83& label);

  void CheckDir(const Dir& dir, const std::string& path, int depth, std::vector<bool>& used,
                std::vector<std::string>& problems);
  std::shared_ptr<FileNode> NodeFor(const Dir& dir, size_t index, const Name83& name);
  std::shared_ptr<FileNode> OpenNode(uint32_t sector, uint16_t slot) const;
  void UpdateEntry(FileNode& node, uint32_t first, uint32_t size);
  // Writes len bytes of src at pos, zeros between the old end and pos
  // (SetLength's growth: len 0); node's chain is current (FileChain).
  void WriteSpan(FileNode& node, uint32_t pos, const uint8_t* src, uint32_t len);

  // One changing call: its writes to the system area wait until op ends
  // and then reach the device together (unless op sets hold_: then they
  // wait on with the held ones); a fault drops them and keeps what earlier
  // calls held. Answers op's code.
  template <typename Op>
  uint16_t Batched(Op op);
  // Moves the call's batch to the changes held.
  void Hold();
  // Writes a file's data sectors: they join the run kept for one device
  // write, which goes before the changes held and before any device
  // access to its sectors.
  void PutData(uint32_t first, uint32_t count, const uint8_t* data);
  // Writes the run kept, if any; a fault keeps it for the retry.
  void FlushRun();
  // Reads sectors from the device, the run written first where it lies.
  void DeviceRead(uint32_t first, uint32_t count, uint8_t* buf);
  // Writes the run when it lies among count sectors from first.
  void FlushRunOver(uint32_t first, uint32_t count);
  // Forgets the copy of the last data sector written when it lies among
  // count sectors from first (they are written again).
  void ForgetLastData(uint32_t first, uint32_t count);
  // Writes sectors to the device as they are; a fault marks the volume stale.
  void RawWrite(uint32_t first, uint32_t count, const uint8_t* data);
  // Writes sectors, or keeps them for the batch when they lie in the system area.
  void PutSectors(uint32_t first, uint32_t count, const uint8_t* data);
  // Reads sectors as the batch has left them.
  void GetSectors(uint32_t first, uint32_t count, uint8_t* buf);
  // Writes what the batch holds, from its first sector to its last, in one call.
  void SendPending();
  // Writes sectors to the device (after the run) and keeps the copies held
  // in memory equal to it; a fault marks the volume stale.
  void DeviceWrite(uint32_t first, uint32_t count, const uint8_t* data);
  // Reads one data sector, from the copy of the last one written when it is that.
  void ReadDataSector(uint32_t sector, uint8_t* buf);

  BlockDevice& device_;
  Bpb bpb_;
  FatTable fat_;
  uint32_t freeClusters_ = 0;
  uint32_t lastAllocated_ = 1;
  bool stale_ = false;  // the FAT in memory may differ from the device's
  std::map<std::pair<uint32_t, uint16_t>, std::weak_ptr<FileNode>> nodes_;
  std::vector<uint8_t> scratch_;
  // Room reused by every change: FileSectors' answer, the FAT sectors to
  // write and their two turns.
  std::vector<uint32_t> fileSectors_;
  std::vector<uint32_t> fatDirty_;
  std::vector<uint32_t> fatTurns_[2];
  bool batching_ = false;
  // Set by a changing call that frees nothing: its system-area changes are held.
  bool hold_ = false;
  // The system area as it is meant to be (a floppy's): the device's, with
  // the changes of earlier calls that are held (heldMask_) and those of the
  // call under way (pendingMask_) on top; bit n is sector n. undo_ has what
  // the call's sectors were before it. Empty for a larger system area,
  // whose changes are written as they are made.
  std::vector<uint8_t> intended_;
  std::vector<uint8_t> undo_;
  uint64_t heldMask_ = 0;
  uint64_t pendingMask_ = 0;
  // Counts the changes of intended_.
  uint64_t intendedChanges_ = 0;
  // The bytes of the FAT, [fatFrom_, fatTo_), that the call under way
  // changed, put into intended_ when it ends well; a failed call leaves the
  // volume stale, and the FAT is read again from intended_.
  uint32_t fatFrom_ = UINT32_MAX;
  uint32_t fatTo_ = 0;
  // Puts the call's FAT sectors into both copies in intended_; undo: they
  // may still have to be put back (the call is not over).
  void PutFatChanges(bool undo);
  // The last name the root held in intended_ was searched for in vain, with
  // the search's first free entry, while intended_ has not changed since:
  // the create that follows a failed open need not search again.
  mutable struct {
    bool valid = false;
    Name83 name{};
    uint64_t changes = 0;
    size_t firstFree = 0;
  } rootMiss_;
  // Puts back what the failed call changed in the system area.
  void DropPending();
  // File data written and not yet sent: count sectors from first; id tells
  // one run from the next.
  struct DataRun {
    uint32_t first = 0;
    uint32_t count = 0;
    uint64_t id = 0;
    std::vector<uint8_t> bytes;
  } run_;
  // The last data sector written, so that the next piece of the file need
  // not read its head back from the device.
  struct SectorCopy {
    bool valid = false;
    uint32_t sector = 0;
    std::array<uint8_t, kSectorSize> bytes{};
  } lastData_;
  // Counts the changes of the FAT; a node's chain is good for one of them.
  uint64_t fatStamp_ = 1;
};

}  // namespace pc::fat
