// The status line under the screen in the terminal: what the floppy drives
// hold and the keys that change the disk, or what the last disk action did,
// or the machine-key prompt. Pure functions, no terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/floppy_status.h"

namespace pc {

struct StatusLineInput {
  char runDrive = 'A';              // the run's drive: its status comes first
  std::vector<std::string> drives;  // what each floppy drive holds ("A: empty"), A to Z
  std::string note;                 // what the last disk action did; empty: the keys' hint
  std::string prompt;               // the machine-key prompt while it waits; empty: none
  std::string typed;                // the end of prompt typed at it (an image's path)
  bool realDrive = false;           // the run's drive is a real drive: its disk changes by hand
};

// The hint of the keys that change the disk, in full.
inline constexpr std::string_view kStatusHint = "Ctrl-F4 next disk \xC2\xB7 Ctrl-] disk keys";
// The hint when the run's drive is a real drive, in full: Ctrl-F4 cannot
// change its disk.
inline constexpr std::string_view kRealDriveHint =
    "change the disk by hand, then press a key \xC2\xB7 Ctrl-] disk keys";

// The line's text (UTF-8), at most width characters. A prompt stands alone;
// when too wide, what was typed at it loses its start. Otherwise the run's
// drive comes first, then the note (alone when it does not fit beside the
// run's drive; left out when it repeats a drive's status) or the hint, the
// longest of its forms that fits (for a real drive, the forms of
// kRealDriveHint); the other drives come between them while
// there is room. A text cut short ends in "…".
std::string ComposeStatusLine(const StatusLineInput& in, int width);

// What a floppy drive holds, in words: "A: image 2 of 5 in tray · disk-002.img
// · 1.44M · DISK2 · protected" (the image's name shown by cp437::ShownHost,
// the label by cp437::Shown), "A: other.img · 720K", "A: empty", a block
// device without a medium "A: sdb · no disk", one whose medium holds no
// FAT volume "A: sdb · unknown media: not a FAT floppy; floppyset-disk
// format can make one".
std::string DriveStatusWords(const FloppyStatus& status);

// What a machine action did, in words: its text, then what the drive holds
// when it put a disk in ("A: past the last image, round to the first: image
// 1 of 2 in tray · disk-1.img · 1.44M").
std::string DriveActionWords(const DriveActionResult& result);

// The characters of UTF-8 text (a malformed byte counts as one).
size_t TextColumns(std::string_view text);

}  // namespace pc
