// Target disk preparation and the disk change of the backup run.
#pragma once

#include <cstdint>
#include <vector>

#include "control/types.h"

// Returns when the disk in the drive holds neither subdirectories nor files
// in its root; files are erased only after the key that message 2 quotes.
// Ctrl-C at any message ends the program.
void PrepareTargetDisk(const Text& drive, Text& hotKey, const int16_t& diskNumber);

// Closes the copy on the full disk, has disk diskNumber put in and prepared,
// opens copyPath afresh on it, reads its free space and labels it.
// Ctrl-C at any message ends the program.
void ChangeBackupDisk(const int16_t& diskNumber, const Text& copyPath, const Text& drive,
                      int32_t& freeSpace, Text& hotKey);

// The copy on the target disk that the backup run writes: a file handle, or
// -1 when none is open. ChangeBackupDisk closes it and opens it again.
extern int OutputFile;
// True while the one error trap guards the erasing of a target disk.
extern bool DiskErrorTrapArmed;
// The disks of the set this run writes (their pc::files::DiskId), disk 1
// first: PrepareTargetDisk takes each of them once.
extern std::vector<uint64_t> SetDisks;
// Answers n when disk (a pc::files::DiskId) is disk n of the set this run
// writes; 0 for any other disk.
int16_t SetDiskNumber(const uint64_t& disk);

// Returns when the disk in the drive is the one last prepared, disk
// diskNumber of the set; any other disk ends the program with a fatal
// error that names the disk expected.
void CheckPreparedDisk(const Text& drive, const int16_t& diskNumber);

// Waits until a file can be created on the drive, showing message 1 with
// diskNumber after every key; Ctrl-C ends the program.
void WaitForWritableDisk(const Text& drive, const int16_t& diskNumber, Text& hotKey);
// Opens the copy on the target disk as OutputFile. Answers false, with
// nothing open, when the disk's root directory has no entry left for it.
bool OpenCopy(const Text& copyPath);

// Labels the disk in the drive; a label that cannot be written is a fatal
// error, since the restore knows the disks of a set by their labels alone.
void LabelDisk(const Text& drive, const Text& label);

// Keeps RunIncomplete current once disks 1 to lastDisk carry their labels.
void NoteSetDisks(const int16_t& lastDisk);

// Puts the module data back as at program start.
void ResetBackup();
