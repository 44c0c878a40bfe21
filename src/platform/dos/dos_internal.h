// What the int 21h functions and the file access of the runs share: path
// parsing, the open file table and the critical-error dispatch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/drive.h"
#include "platform/function_ref.h"

namespace pc::dos::detail {

// A DOS path taken apart.
struct ParsedPath {
  char letter = 'C';
  Drive* drive = nullptr;
  DirPath dir;
  Name83 name{};
  // "A:\SUB\NAME.EXT", for messages.
  std::string text;
};

enum class NameUse { kFile, kPattern };

// Parses path: optional drive, directories, a last name (with wildcards
// for a pattern). Mounts the working directory as C: when it is needed
// first. Answers 0, or 3 for a drive that does not exist and for a name or
// a directory part that no DOS name can be.
uint16_t ParsePath(const char* path, NameUse use, ParsedPath& out);
// The drive of a letter (UseDrive: drives waiting for their first use are
// made); C: is mounted on first use. nullptr when none.
Drive* DriveOf(char letter);

// What a call does, for a fatal report: a verb and its object ("reading "
// and "A:\BIG.DAT"), put together only when the report is made.
struct Doing {
  Doing(const std::string& text) : verb(text) {}  // NOLINT(google-explicit-constructor)
  Doing(const char* text) : verb(text) {}         // NOLINT(google-explicit-constructor)
  Doing(std::string_view v, std::string_view o) : verb(v), object(o) {}
  std::string Text() const { return std::string(verb) + std::string(object); }
  std::string_view verb;
  std::string_view object;
};

// Runs op on the drive of `letter`; `what` tells what the call does for a
// fatal report. A CriticalError thrown by the drive goes to the int 24h
// handler in vector 24h. Answers op's DOS code, or 83 when the handler
// failed the call; records a failure for 59h.
uint16_t Guarded(char letter, Doing what, FunctionRef<uint16_t()> op);
// As Guarded, but a device fault with DOS's own handler in vector 24h
// answers 83 instead of ending the program.
uint16_t GuardedNoDefaultFatal(char letter, Doing what, FunctionRef<uint16_t()> op);
// Records code as the extended error (59h); 0 and 83 (the fault's own
// extended error stays) record nothing.
void SetLastError(uint16_t code);
// A cause of a DOS error code for reports ("access denied"); for 83 the
// device fault that led to it.
std::string DescribeError(uint16_t code);

// One open file.
struct OpenFile {
  std::unique_ptr<DriveFile> file;
  char letter = 'C';
  std::string path;
  uint32_t position = 0;
  bool canRead = true;
  bool canWrite = true;
};

// The open file of a handle; nullptr when the handle is not open.
OpenFile* FileOf(uint16_t handle);
// Handles of every open file, lowest first.
std::vector<uint16_t> OpenHandles();
// 3Ch with the lower-case flags *caseFlags (nullptr: from the working
// directory's file of the name on another drive, else upper case).
Result CreateWithCase(const char* path, uint16_t attributes, const uint8_t* caseFlags,
                      uint16_t& handle);
// The name of a directory's entry as it stands there, and its lower-case
// flags (caseflag::kLowerBase, kLowerExt; no other).
using SpelledEntry = dosname::ParsedName;
// The entry of path (a file open under it tells without a search);
// nullopt when it cannot be found.
std::optional<SpelledEntry> EntryOf(const std::string& path);
// The lower-case flags of the entry of path; 0 when it has none or cannot be found.
uint8_t CaseFlagsOf(const std::string& path);
// The drive's replacement of the file at path (Drive::CreateReplacement),
// open for reading and writing; its new name takes the lower-case flags
// *caseFlags. Answers as 3Ch does.
Result CreateReplacement(const char* path, uint8_t caseFlags, uint16_t& handle);
// The unfinished replacement of path, open again; 2 when there is none.
Result OpenReplacement(const char* path, uint16_t& handle);

}  // namespace pc::dos::detail
