// Sector access under a FAT volume: an image file or block device, or memory
// (tests). Every fault throws pc::CriticalError with a crit:: code and a
// human cause: a sector past the end is crit::kSectorNotFound, a write to a
// read-only device crit::kWriteProtected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/fat/definitions.h"

namespace pc::fat {

// Consecutive sectors to write: count of them from first, their bytes at buf.
struct SectorRun {
  uint32_t first = 0;
  uint32_t count = 0;
  const void* buf = nullptr;
};

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  // Number of whole 512-byte sectors the device holds.
  virtual uint32_t SectorCount() const = 0;
  // True when writes are refused (write-protected).
  virtual bool ReadOnly() const = 0;
  // Reads `count` sectors from `first` into buf; throws CriticalError.
  virtual void Read(uint32_t first, uint32_t count, void* buf) = 0;
  // Writes `count` sectors from `first`; throws CriticalError.
  virtual void Write(uint32_t first, uint32_t count, const void* buf) = 0;
  // Writes the runs in the order given, as one write-back: a kill during it
  // leaves the runs before the one it meets written. Here: a Write for
  // each, so a fault leaves those after it not written. Throws
  // CriticalError.
  virtual void WriteRuns(std::span<const SectorRun> runs) {
    for (const SectorRun& r : runs) Write(r.first, r.count, r.buf);
  }
  // Everything written reaches the medium; throws CriticalError.
  virtual void Flush() = 0;
  // Throws CriticalError when the medium can no longer be reached (an image
  // file deleted while in use); does nothing otherwise.
  virtual void CheckPresent() {}
};

// A device in memory, counting its accesses.
class MemoryDevice : public BlockDevice {
 public:
  explicit MemoryDevice(uint32_t sectors, bool readOnly = false);
  explicit MemoryDevice(std::vector<uint8_t> bytes, bool readOnly = false);

  uint32_t SectorCount() const override;
  bool ReadOnly() const override { return readOnly_; }
  void Read(uint32_t first, uint32_t count, void* buf) override;
  void Write(uint32_t first, uint32_t count, const void* buf) override;
  void Flush() override { ++flushes; }

  void SetReadOnly(bool on) { readOnly_ = on; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t flushes = 0;

 private:
  std::vector<uint8_t> bytes_;
  bool readOnly_;
};

// The transfer log for the benchmark's drive model: every FileDevice
// opened from now on appends each transfer that reaches its medium to file,
// in order, as one line, "W 33 18 PATH" (R or W, first sector, count, the
// device's path); a log that cannot be opened is not kept. An empty path
// logs nothing (as at program start). Returns nothing.
void LogTransfersTo(const std::filesystem::path& file);

// One reader's or writer's hold on the transfer log: the file LogTransfersTo
// names when it is made, open for appending while it lasts.
class TransferLogFile {
 public:
  TransferLogFile();
  ~TransferLogFile();
  TransferLogFile(const TransferLogFile&) = delete;
  TransferLogFile& operator=(const TransferLogFile&) = delete;

  // Appends "op first count path" as one line; a line the log cannot take,
  // or no log, writes nothing. Returns nothing.
  void Line(char op, uint32_t first, uint32_t count, const std::filesystem::path& path) const;
  // Appends a "W first count path" line for each run, in one write.
  // Returns nothing.
  void Lines(std::span<const SectorRun> runs, const std::filesystem::path& path) const;

 private:
  int fd_ = -1;
};

// An image file or a block device, by pread/pwrite, its transfers logged
// when LogTransfersTo named a file at the open.
class FileDevice : public BlockDevice {
 public:
  // Opens read-write, falling back to read-only (write-protected) when the
  // file cannot be written or carries no write permission at all. A block
  // device is opened exclusively (O_EXCL) unless shared: while it is open no
  // one mounts or claims it, and one mounted or claimed is not opened.
  // Throws CriticalError (crit::kNotReady) when it cannot be opened;
  // openError, when given, then gets the open's errno.
  explicit FileDevice(const std::filesystem::path& path, bool shared = false,
                      int* openError = nullptr);
  ~FileDevice() override;
  FileDevice(const FileDevice&) = delete;
  FileDevice& operator=(const FileDevice&) = delete;

  uint32_t SectorCount() const override { return sectors_; }
  bool ReadOnly() const override { return readOnly_; }
  void Read(uint32_t first, uint32_t count, void* buf) override;
  void Write(uint32_t first, uint32_t count, const void* buf) override;
  // Logs every run before the first is written: a writer held at the log
  // is held before the write-back, never inside it.
  void WriteRuns(std::span<const SectorRun> runs) override;
  // A block device: fdatasync. An image file: nothing (its writes are in
  // the host's file system already, as any file's).
  void Flush() override;
  void CheckPresent() override;
  // Looks at the write protection again, as the medium has it now: a block
  // device's read-only flag (a floppy's tab), an image file's write
  // permission. A device now writable is opened for writing again (the same
  // file only); a block device held exclusively stays so, read-only when it
  // cannot be opened for writing, and one another program took meanwhile is
  // no longer reached (every transfer then fails as not ready). Throws
  // nothing: what cannot be looked at stays as it was.
  void LookAtProtection();

  const std::filesystem::path& path() const { return path_; }
  bool IsBlockDevice() const { return blockDevice_; }
  // The open descriptor, for a probe of what the device holds.
  int fd() const { return fd_; }

 private:
  void Range(uint32_t first, uint32_t count, bool writing) const;
  // Throws CriticalError (crit::kWriteProtected) unless the device takes writes.
  void CheckWritable();
  // The pwrites of one transfer, Range checked; throws CriticalError.
  void WriteAt(uint32_t first, uint32_t count, const void* buf);
  // The fault of a transfer after the device could not be held again.
  // Returns the error (crit::kNotReady) to throw.
  CriticalError Lost(bool writing) const;

  std::filesystem::path path_;
  int fd_ = -1;
  TransferLogFile log_;
  bool readOnly_ = false;
  bool blockDevice_ = false;
  // Opened with O_EXCL (a block device, not shared): kept so on a reopen.
  bool exclusive_ = false;
  uint32_t sectors_ = 0;
};

}  // namespace pc::fat
