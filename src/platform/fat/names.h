// Volume labels and DOS date/time stamps as a FAT directory stores them;
// the rules of file names are dosname's (platform/dos_names.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drive.h"

namespace pc::fat {

// Why text cannot be a volume label (1 to 11 characters, first not blank,
// each a blank or a character of a file name, dosname::IsNameChar); empty
// when it can.
std::string LabelProblem(std::string_view text);
// The label text blank-padded to 11 characters and upper case
// (dosname::Upper); nullopt when LabelProblem finds a problem.
std::optional<Name83> LabelName(std::string_view text);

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
