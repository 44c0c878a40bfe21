// A drive held in memory, for tests of the emulated DOS and of the disk
// services: a root directory of limited size, subdirectories, a label,
// a capacity that makes writes short, data that reaches the "device" only
// when a file is committed, and device faults injected on demand.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace testsupport {

class MemoryDrive : public pc::Drive {
 public:
  enum class Op {
    kList,
    kCreate,
    kOpen,
    kDelete,
    kSetAttributes,
    kFreeSpace,
    kGetLabel,
    kCreateLabel,
    kRenameLabel,
    kFlush,
    kRead,
    kWrite,
    kLength,
    kSetLength,
    kCommit
  };

  // rootEntries: how many entries the root directory holds (label included);
  // capacity: bytes of file data the drive holds.
  explicit MemoryDrive(size_t rootEntries = 224, uint32_t capacity = 1457664);
  ~MemoryDrive() override;

  // Set-up. Paths are "NAME.EXT" or "SUB\NAME.EXT", upper case.
  void AddFile(const std::string& path, const std::string& data,
               uint8_t attributes = pc::attr::kArchive, uint8_t caseFlags = 0);
  void AddDir(const std::string& path, uint8_t attributes = pc::attr::kDirectory);
  void AddLabel(const std::string& label);

  // What the device holds: committed data of a file; nullopt when missing.
  std::optional<std::string> Stored(const std::string& path) const;
  std::optional<pc::DirEntry> EntryOf(const std::string& path) const;
  // "NAME.EXT" of every entry of a directory ("" the root), labels included.
  std::vector<std::string> Names(const std::string& dir = "") const;

  // The next `times` calls (of op only, when given) throw fault.
  void FailNext(pc::CriticalError fault, int times = 1, std::optional<Op> only = std::nullopt);
  int Calls(Op op) const;
  int TotalCalls() const;

  uint16_t List(const pc::DirPath& dir, std::vector<pc::DirEntry>& out) override;
  uint16_t Create(const pc::DirPath& dir, const pc::Name83& name, uint8_t attributes,
                  uint8_t caseFlags, std::unique_ptr<pc::DriveFile>& out) override;
  uint16_t Open(const pc::DirPath& dir, const pc::Name83& name, bool write,
                std::unique_ptr<pc::DriveFile>& out) override;
  uint16_t Delete(const pc::DirPath& dir, const pc::Name83& name) override;
  uint16_t SetAttributes(const pc::DirPath& dir, const pc::Name83& name,
                         uint8_t attributes) override;
  uint16_t FreeSpace(pc::DriveFreeSpace& out) override;
  uint16_t GetLabel(std::optional<pc::Name83>& label) override;
  uint16_t CreateLabel(const pc::Name83& label) override;
  uint16_t RenameLabel(const pc::Name83& label) override;
  uint16_t Flush() override;

  struct Node;
  struct Dir;
  // Counts a call of op and throws an injected fault when one is due.
  void Touch(Op op);
  // Bytes of stored data, the file `except` left out.
  uint32_t Used(const Node* except) const;
  uint32_t capacity() const { return capacity_; }

 private:
  Dir* FindDir(const pc::DirPath& dir) const;
  Dir* FindDirText(const std::string& path, std::string& last) const;

  std::unique_ptr<Dir> root_;
  size_t rootEntries_;
  uint32_t capacity_;
  std::optional<pc::CriticalError> fault_;
  int faultsLeft_ = 0;
  std::optional<Op> faultOp_;
  std::map<Op, int> calls_;
};

// The blank-padded form of "NAME.EXT".
pc::Name83 ToName83(const std::string& text);

}  // namespace testsupport
