// 8.3 names, volume labels and DOS date/time stamps as a FAT directory
// stores them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drive.h"

namespace pc::fat {

// ASCII a-z to A-Z; every other byte unchanged.
uint8_t UpperAscii(uint8_t c);
// The name with its ASCII letters in upper case.
Name83 UpperName(const Name83& name);
// Lower-case flags (caseflag::) for the parts of the name that hold letters
// and all of them lower case.
uint8_t LowerCaseFlags(const Name83& name);

// True when the name can be a file's: base not empty, no blank before a
// non-blank within a part, no control character, none of * ? . , ; : / \ | + = < > [ ] ".
bool ValidFileName(const Name83& name);
// Why text cannot be a volume label (1 to 11 characters, first not blank, no
// control characters, none of the characters above); empty when it can.
std::string LabelProblem(std::string_view text);
// The label text blank-padded to 11 characters and upper case; nullopt when
// LabelProblem finds a problem.
std::optional<Name83> LabelName(std::string_view text);

// "README.TXT" or "readme.txt" as a blank-padded, upper-case 8.3 name;
// nullopt when it is no valid 8.3 name.
std::optional<Name83> ParseName83(std::string_view text);
// "README.TXT" from the blank-padded form (no point when the extension is
// empty). Lower-case flags, when given, lower the flagged parts, the
// letters of code page 437 with them, as the restore names its files.
std::string FormatName83(const Name83& name, uint8_t caseFlags = 0);
// The 11 characters as they stand: "DISK1      ".
std::string NameText(const Name83& name);
// The label without its trailing blanks.
std::string TrimmedLabel(const Name83& label);

// DOS date (bits 15-9 year-1980, 8-5 month, 4-0 day) and time (15-11 hour,
// 10-5 minute, 4-0 seconds/2) of a moment in local time, clamped to
// 1980-01-01 .. 2107-12-31.
struct DosStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};
DosStamp StampOf(std::time_t t);
DosStamp StampNow();

}  // namespace pc::fat
