// What a floppy drive tells the person at it, as records that a front end
// puts into words: what the drive holds, and what a machine action did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fat/format.h"

namespace pc {

// What a floppy drive holds now.
struct FloppyStatus {
  // Nothing; a real drive's device without a medium; or a disk.
  enum class Holds { kNothing, kNoMedium, kDisk };

  char letter = 'A';  // the drive's, in upper case
  Holds holds = Holds::kNothing;
  // The file name of the image or device, as the host spells it (not for
  // kNothing).
  std::string name;
  // The disk's place among the images of the drive's tray (inTray) or list,
  // from 1, and how many they are; 0 when it is none of them.
  size_t place = 0;
  size_t images = 0;
  bool inTray = false;
  // Once its volume is read: its size, a standard format or else in
  // kilobytes, and its label (trimmed, in code page 437) when it has one.
  std::optional<DiskFormat> format;
  std::optional<uint32_t> kilobytes;
  std::optional<std::string> label;
  // The volume could not be read (so far as size and label tell): the
  // fault's cause, and whether it is no FAT volume at all (unknown media).
  std::optional<std::string> unreadable;
  bool unknownMedia = false;
  // The disk cannot be written: its tab is on, or the user cannot write
  // the image.
  bool writeProtected = false;
  // The drive's device is a block device: a real drive, whose disk the
  // user changes by hand (not for kNothing).
  bool realDrive = false;

  friend bool operator==(const FloppyStatus&, const FloppyStatus&) = default;
};

// What a real drive that holds no FAT volume lacks, and the way out.
inline constexpr std::string_view kNotAFatFloppy =
    "not a FAT floppy; floppyset-disk format can make one";

// What a machine action on a floppy drive did.
struct DriveActionResult {
  // Next or Prev went past the end of the tray or list, round to its other
  // end.
  enum class Round { kNo, kToFirst, kToLast };

  // Done as asked; false when it was refused or failed, also in part (the
  // disk taken out could not be finished, and the next went in).
  bool ok = true;
  // What happened or why not ("A: disk-001.img taken out"); when the
  // action put a disk in, what comes before what the drive holds now.
  std::string text;
  // The action put a disk in: what the drive holds now.
  std::optional<FloppyStatus> now;
  Round round = Round::kNo;
};

// An action that put no disk in and tells text: done as asked, or not.
inline DriveActionResult ActionDone(std::string text) {
  return {true, std::move(text), std::nullopt, DriveActionResult::Round::kNo};
}
inline DriveActionResult ActionNotDone(std::string text) {
  return {false, std::move(text), std::nullopt, DriveActionResult::Round::kNo};
}

}  // namespace pc
