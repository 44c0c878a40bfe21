// The emulated DOS: the int 21h functions the system calls, interrupt
// vectors, the disk transfer area, and the file access the runs use.
// Paths are DOS paths: "A:\NAME.DAT", "NAME.DAT" (current drive C:, whose
// root is the working directory), wildcards "*" and "?" where DOS allows.
// A device fault inside any call goes to the int 24h handler installed in
// vector 24h, exactly as DOS does; with DOS's own handler in place (none of
// the program's), it ends the program with a fatal error naming drive and
// cause.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace pc::dos {

// Outcome of a call: ok, or the DOS error code (AX with the carry set).
struct Result {
  bool ok = true;
  uint16_t error = 0;
};

// An int 24h handler. ax: AH bit 0 set for a write, AL the drive (0 = A:);
// di: low byte the critical-error code. Answers the action: 0 ignore,
// 1 retry, 2 abort, 3 fail.
using CriticalHandler = uint8_t (*)(uint16_t ax, uint16_t di);

// An interrupt vector: a far address, and for vector 24h the handler that
// stands at it.
struct Vector {
  uint16_t segment = 0;
  uint16_t offset = 0;
  CriticalHandler handler = nullptr;
  friend bool operator==(const Vector&, const Vector&) = default;
};

// 35h: the vector of interrupt `number`.
Vector GetVector(uint8_t number);
// 25h: sets the vector of interrupt `number`.
void SetVector(uint8_t number, const Vector& vector);
// 30h: the major version (AL).
uint8_t MajorVersion();

// 1Ah: the disk transfer area (43 bytes for a search, 44 for an extended FCB).
void SetDta(uint8_t* dta);
// 4Eh: find the first entry matching spec with the search attributes; the
// find record goes into the DTA: attribute at 21, time 22, date 24, size 26
// (32-bit), name at 30 (NAME.EXT, zero-ended); bytes 0 to 20 keep the search.
// Answers 18 (no more files) when nothing matches, 3 when the directory or
// the drive does not exist.
Result FindFirst(const char* spec, uint16_t attributes);
// 4Fh: the next entry of the search whose record the DTA holds; 18 past the last.
Result FindNext();

// Extended FCB functions (the FCB is 44 bytes: FFh, 5 reserved, attribute,
// drive, name[11], ...). Each answers AL: 00h success, FFh failure.
uint8_t FcbFindFirst(uint8_t* fcb);  // 11h: the answer is written into the DTA
uint8_t FcbCreate(uint8_t* fcb);     // 16h: with attribute 08h makes a volume label
uint8_t FcbRename(uint8_t* fcb);     // 17h: new name at FCB offset 24 (17 of the standard FCB)
uint8_t FcbClose(uint8_t* fcb);      // 10h
// Answers a directory entry's date and time (as a find answers them) as one
// number that orders stamps in time.
constexpr uint32_t StampOrder(uint16_t date, uint16_t time) {
  return (uint32_t{date} << 16) | time;
}

// 36h: free space. drive 0 = current, 1 = A:. sectorsPerCluster is FFFFh
// for an invalid drive.
struct FreeSpace {
  uint16_t sectorsPerCluster = 0xFFFF;
  uint16_t freeClusters = 0;
  uint16_t bytesPerSector = 0;
  uint16_t totalClusters = 0;
};
FreeSpace GetFreeSpace(uint8_t drive);
// 47h: current directory of drive (0 = current) into answer (64 bytes).
Result GetCurrentDirectory(uint8_t drive, char* answer);
// 4408h (IOCTL, is the medium removable): answer (AX) 0 for a drive of
// removable disks (a floppy drive), 1 for a fixed one (C:, the working
// directory). drive 0 = current, 1 = A:. Answers 15 for a drive that does
// not exist, answer untouched; never touches a disk.
Result IoctlRemovable(uint8_t drive, uint16_t& answer);

// Handle functions. Every call that takes a path answers 3 when its drive
// or directory does not exist.
// 3Ch: creates the file, or empties an existing one. 5, the file left as it
// was, for a directory, a read-only file, or a hidden or system file whose
// bits `attributes` lacks.
Result Create(const char* path, uint16_t attributes, uint16_t& handle);
Result Open(const char* path, uint8_t mode, uint16_t& handle);  // 3Dh, mode 0 r 1 w 2 rw
Result Close(uint16_t handle);                                  // 3Eh
Result Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);         // 3Fh
Result Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);  // 40h
Result Delete(const char* path);                                                    // 41h
Result Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position);   // 42h
Result GetAttributes(const char* path, uint16_t& attributes);                       // 43h/00h
Result SetAttributes(const char* path, uint16_t attributes);                        // 43h/01h

// 59h with BX = 0: the extended error of the last failed call.
struct ExtendedError {
  uint16_t code = 0;
  uint8_t errorClass = 0, action = 0, locus = 0;
};
ExtendedError GetExtendedError();

}  // namespace pc::dos

namespace pc::files {

// File access by handle for the runs. Every failure, a device fault that no
// handler of the program takes included, ends the program with a fatal error
// naming the file and the cause.

// Opens path for byte access: created when missing, never emptied.
int OpenByte(const std::string& path);
// Opens an existing file for reading only; never creates or changes it. A
// missing file, as every other failure, ends the program naming it.
int OpenRead(const std::string& path);
// As OpenByte, but a failure answers -1 with the DOS error instead of ending
// the program (a full root directory answers 5).
int TryOpenByte(const std::string& path, uint16_t& error);
// As OpenByte; a file created by it takes the letter case of caseModel's
// name (its lower-case flags), else upper case.
int OpenByteLike(const std::string& path, const std::string& caseModel);
// Answers the name of the file at path as its directory spells it: the
// NAME.EXT form of its entry with the lower-case flags applied (code page
// text), as the disk tool's listings show it; the path's last part as
// given when there is no such file.
std::string SpelledName(const std::string& path);
// Opens the replacement of path, a working file (Drive::CreateReplacement):
// a new file that takes the place of the one of that name only once
// FinishReplacement puts it there; its new name takes the letter case of
// caseModel's name, else upper case. Answers its handle; a failure ends
// the program.
int CreateReplacement(const std::string& path, const std::string& caseModel);
// Answers a handle on the unfinished replacement of path, open again at
// position 0; -1 when there is none (it was finished, or its file is gone).
// Any other failure ends the program.
int OpenReplacement(const std::string& path);
// The replacement of path is whole (every handle on it closed first): it
// takes its place at the next PlaceReplacements, or the run's end; a
// failure ends the program naming the file. Returns nothing.
void FinishReplacement(const std::string& path);
// Puts every whole replacement of the current drive in place, with one
// sync of the medium before them (Drive::PlaceReplacements); a refusal
// ends the program naming the file. Returns nothing.
void PlaceReplacements();
// Marks the unfinished replacement of path as lacking the file's first
// bytes (Drive::MarkIncomplete): it is put beside the file of that name,
// never in its place. A failure ends the program. Returns nothing.
void MarkIncomplete(const std::string& path);
// Reads up to n bytes at the position; answers the count read (short at the end).
uint32_t Read(int handle, void* buffer, uint32_t n);
// Writes n bytes at the position; a short write (disk full) is fatal.
void Write(int handle, const void* buffer, uint32_t n);
void Seek(int handle, uint32_t position);
uint32_t Position(int handle);
uint32_t Length(int handle);
// The size and modification time (ns) the host gives the open file now;
// nullopt for a file on a floppy disk, or when the host cannot tell.
std::optional<std::pair<uint64_t, int64_t>> HostStamp(int handle);
// The size and modification time (ns) the host gave the file as it was
// opened for reading, without asking it again; nullopt as for HostStamp,
// and for a file opened for writing.
std::optional<std::pair<uint64_t, int64_t>> OpenedStamp(int handle);
// Cuts or extends the file to length.
void SetLength(int handle, uint32_t length);
// Closes the file; what was written reaches the device.
void Close(int handle);
// Closes every open file (records of the message file included).
void CloseAll();
// Delete by pattern: deletes every ordinary file (no hidden, system or
// directory attribute; read-only ones are found) that matches. False when
// no file matched or one could not be deleted.
bool DeleteByPattern(const std::string& pattern);
// Everything written to the drive of this letter reaches its device.
void FlushDrive(char letter);
// A number for the disk in the drive of this letter, new each time a disk
// is put in; 0 when the drive is empty or takes no disks.
uint64_t DiskId(char letter);
// True when the root directory of the disk in drive letter has no free
// entry left; false too when it cannot be looked at (the look's fault goes
// through the critical error handler, as any DOS call's).
bool RootFull(char letter);
// Bytes of memory free for a buffer.
uint32_t FreeMemory();

}  // namespace pc::files
