// One drive interface for the emulated DOS: floppy drives holding FAT
// volumes, and drive C:, the working directory. The DOS layer turns paths
// into (drive, directory, 8.3 name) and calls these.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pc {

// DOS error codes that drives answer (0 = success).
namespace doserr {
constexpr uint16_t kOk = 0;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kWriteProtect = 19;
constexpr uint16_t kNotReady = 21;
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kFailOnInt24 = 83;
}  // namespace doserr

// Critical-error codes (the low byte of DI that int 24h receives).
namespace crit {
constexpr uint8_t kWriteProtected = 0x00;
constexpr uint8_t kUnknownUnit = 0x01;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kDataError = 0x04;
constexpr uint8_t kSeekError = 0x06;
constexpr uint8_t kUnknownMedia = 0x07;
constexpr uint8_t kSectorNotFound = 0x08;
constexpr uint8_t kWriteFault = 0x0A;
constexpr uint8_t kReadFault = 0x0B;
constexpr uint8_t kGeneralFailure = 0x0C;
constexpr uint8_t kInvalidDiskChange = 0x0F;
}  // namespace crit

// A device fault inside a DOS call. Drives throw it; the DOS layer hands it
// to the installed int 24h handler.
struct CriticalError {
  uint8_t code;           // crit:: code
  bool writing = false;   // the failed access was a write
  uint16_t extended = 0;  // extended error for 59h; 0 means 19 + code
  std::string cause;      // for reports: "the image file is gone", ...
  // The cause says the whole fault in words, what to do included, so that
  // reports give it in place of the fault's DOS name.
  bool worded = false;
};

// A blank-padded 8.3 name as a directory stores it: "README  TXT".
using Name83 = std::array<char, 11>;

// Attribute bits.
namespace attr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
}  // namespace attr

// Lower-case flags of directory byte 0Ch.
namespace caseflag {
constexpr uint8_t kLowerBase = 0x08;
constexpr uint8_t kLowerExt = 0x10;
}  // namespace caseflag

struct DirEntry {
  Name83 name{};
  uint8_t attributes = 0;
  uint8_t caseFlags = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
};

// Directories below the root, outermost first.
using DirPath = std::vector<Name83>;

// An open file on a drive. Each call answers a DOS error code (0 = success);
// device faults throw CriticalError.
class DriveFile {
 public:
  virtual ~DriveFile() = default;
  virtual uint16_t Read(uint32_t pos, void* buf, uint32_t n, uint32_t& done) = 0;
  // done < n when the disk is full.
  virtual uint16_t Write(uint32_t pos, const void* buf, uint32_t n, uint32_t& done) = 0;
  virtual uint32_t Length() const = 0;
  virtual uint16_t SetLength(uint32_t length) = 0;
  // Directory entry and data reach the device. Called by close.
  virtual uint16_t Commit() = 0;
  // The lower-case flags of the name the file was opened under, when the
  // drive keeps them.
  virtual std::optional<uint8_t> CaseFlags() const { return std::nullopt; }
  // The size and the modification time (ns) that the host gives the file
  // now; nullopt when no host file stands behind it.
  virtual std::optional<std::pair<uint64_t, int64_t>> HostStamp() const { return std::nullopt; }
  // The size and the modification time (ns) that the host gave the file as
  // it was opened for reading; nullopt when no host file stands behind it,
  // or for a file opened for writing.
  virtual std::optional<std::pair<uint64_t, int64_t>> OpenedStamp() const { return std::nullopt; }
};

struct DriveFreeSpace {
  uint16_t sectorsPerCluster = 0;
  uint16_t bytesPerSector = 0;
  uint16_t freeClusters = 0;
  uint16_t totalClusters = 0;
};

class Drive {
 public:
  virtual ~Drive() = default;
  // Each call answers a DOS error code (0 = success); device faults throw
  // CriticalError (an empty floppy drive: crit::kNotReady).

  // Every entry of a directory in directory order: labels, "." and ".."
  // included. 3 when the directory does not exist.
  virtual uint16_t List(const DirPath& dir, std::vector<DirEntry>& out) = 0;
  // The entries of dir that List gives for name (in any letter case),
  // labels left out, in directory order, for a drive that finds a name
  // without listing the whole directory. Answers as List does; nullopt when
  // the drive cannot (out untouched: the caller lists the directory).
  virtual std::optional<uint16_t> LookUpName(const DirPath& dir, const Name83& name,
                                             std::vector<DirEntry>& out);
  // Creates the file, or empties an existing one. 5 when the directory is
  // full, or when CreateMayEmpty refuses the existing entry (left as it was).
  virtual uint16_t Create(const DirPath& dir, const Name83& name, uint8_t attributes,
                          uint8_t caseFlags, std::unique_ptr<DriveFile>& out) = 0;
  // 2 when missing; 5 when write is asked of a read-only file.
  virtual uint16_t Open(const DirPath& dir, const Name83& name, bool write,
                        std::unique_ptr<DriveFile>& out) = 0;
  // 2 when missing; 5 for a read-only file or a directory.
  virtual uint16_t Delete(const DirPath& dir, const Name83& name) = 0;
  virtual uint16_t SetAttributes(const DirPath& dir, const Name83& name, uint8_t attributes) = 0;
  virtual uint16_t FreeSpace(DriveFreeSpace& out) = 0;
  // The volume label entry of the root, if any.
  virtual uint16_t GetLabel(std::optional<Name83>& label) = 0;
  // A new label entry (and the boot sector's label field). 5 when the root is full.
  virtual uint16_t CreateLabel(const Name83& label) = 0;
  // Renames the existing label entry (and the boot sector's field).
  virtual uint16_t RenameLabel(const Name83& label) = 0;
  // Everything written reaches the device.
  virtual uint16_t Flush() = 0;
  // True for the working directory (drive C:).
  virtual bool IsHost() const { return false; }
  // A number for the disk in the drive, the same while it is the same disk
  // (taken out and put back, too); 0 when the drive is empty or takes no
  // disks.
  virtual uint64_t DiskId() const { return 0; }
  // Sets full when the disk's root directory has no free entry left (false
  // for a drive without one): 0, or the DOS error of the look.
  virtual uint16_t RootFull(bool& full) {
    full = false;
    return 0;
  }
  // True when a search may answer its find calls from the listing that its
  // first call made, until any other DOS call or another disk (DiskId).
  virtual bool KeepsListing() const { return false; }
  // Called before every blocking wait for a key, when the user may change
  // disks: a floppy drive syncs what was written to its disk. Throws
  // nothing; a failure is the fault of the drive's next access.
  virtual void AtKeyWait() {}
  // What the user is told beside the prompt that fault e of this drive
  // raises: why its disk cannot be used and what to do; empty for nothing.
  virtual std::string FaultNote(const CriticalError& /*e*/) const { return {}; }
  // The names in the host directory dir that spell name (UTF-8) in any
  // letter case, sorted, for a drive that knows them without reading dir;
  // nullopt when it does not (dir is not its working directory).
  virtual std::optional<std::vector<std::string>> HostSpellings(const std::filesystem::path& dir,
                                                                const std::string& name) const;

  // Replacements: a file written whole under a temporary name that DOS
  // cannot see, which takes the place of name (in the root) only when
  // FinishReplacement puts it there; until then a file of that name stays
  // as it was. Create answers 5 when the drive has none, or for a name that
  // is read-only, a directory or a link; a second create of a name starts
  // it again (the first one's bytes removed).
  virtual uint16_t CreateReplacement(const Name83& name, uint8_t caseFlags,
                                     std::unique_ptr<DriveFile>& out);
  // The unfinished replacement of name, open again: 2 when there is none.
  virtual uint16_t OpenReplacement(const Name83& name, std::unique_ptr<DriveFile>& out);
  // The replacement (every handle on it closed) is whole: it takes the
  // place of name at the next PlaceReplacements, whose one sync of the
  // medium serves every replacement finished since (an incomplete one is
  // put beside at once). 0, 2 when there is none, 5 when the host refuses.
  virtual uint16_t FinishReplacement(const Name83& name);
  // Puts every finished replacement in place, its bytes on the medium
  // first: 0, else the code of the first the host refuses (5), its name in
  // failed; those refused stay finished, for a later call.
  virtual uint16_t PlaceReplacements(Name83& failed);
  // Removes the unfinished replacement of name when a file of that name
  // stood when it was created (that file kept as it was): true then; else
  // leaves it.
  virtual bool DropReplacement(const Name83& name);
  // Marks the unfinished replacement of name as lacking the file's first
  // bytes: it never takes the place of name, and is put beside it under a
  // name that says it is incomplete. 0, 2 when there is none.
  virtual uint16_t MarkIncomplete(const Name83& name);

  // The disk of the drive (in it, or one it may take) that is the host file
  // of this device and inode; empty when there is none.
  virtual std::filesystem::path DiskOfHostFile(uint64_t device, uint64_t inode) const;

  // A file of the drive as a report names it on the host: its path there,
  // and why the drive's last refusal (5) of a call on it was made, when it
  // knows ("it is a folder"; else empty). Answers nullopt for a drive that
  // holds no host files.
  struct HostNote {
    std::string path;
    std::string cause;
  };
  virtual std::optional<HostNote> NoteOf(const DirPath& dir, const Name83& name) const;
};

}  // namespace pc

namespace pc {

// Answers whether a create with `attributes` may empty an existing entry
// whose attributes are `existing`: not for a directory or a read-only file,
// nor for a hidden or system file whose bits `attributes` lacks (DOS does
// not find such a file for the create and refuses the name it holds).
bool CreateMayEmpty(uint8_t existing, uint8_t attributes);

// The machine's drive table, letters A to Z.
// Answers the drive mounted under a letter (either case), nullptr when none
// (a letter whose drives wait for their first use included).
Drive* GetDrive(char letter);
// Puts a drive under a letter, replacing what was there (nullptr removes it).
void MountDrive(char letter, std::unique_ptr<Drive> drive);
// Drives made when DOS first reaches one of them: the first UseDrive of any
// of letters (upper case) calls mount once, with the letter reached, and
// mount puts them in place with MountDrive. A second call replaces the
// first one's letters. Returns nothing.
void MountOnFirstUse(const std::string& letters, std::function<void(char)> mount);
// True while letter (either case) waits for its first use.
bool AwaitsFirstUse(char letter);
// Answers the drive of a letter for a DOS call: as GetDrive, after the
// drives waiting for their first use are made when letter is one of them
// (what mount throws goes on to the caller).
Drive* UseDrive(char letter);
// AtKeyWait on every mounted drive, A to Z.
void DrivesAtKeyWait();
// The disk of a mounted drive that is the host file of this device and
// inode, and its drive's letter in *letter; empty when there is none.
std::filesystem::path DiskOfHostFile(uint64_t device, uint64_t inode, char* letter);

}  // namespace pc
