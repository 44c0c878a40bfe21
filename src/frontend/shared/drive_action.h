// Machine actions on the floppy drives: what a person does with the disks
// (next or previous disk of the tray, eject, insert an image, the
// write-protect tab of the disk, sectors of a disk that wear out).
// Both front ends offer them; the DOS program never sees them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives/floppy_status.h"

namespace pc {

enum class DriveActionKind { kNext, kEject, kInsert, kProtect, kUnprotect, kBad, kPrev };

struct DriveAction {
  DriveActionKind kind = DriveActionKind::kNext;
  char drive = 'A';             // upper case
  std::filesystem::path image;  // for kInsert
  uint32_t first = 0, last = 0;  // for kBad: the sectors that fail, first..last
  friend bool operator==(const DriveAction&, const DriveAction&) = default;
};

// Does the action on the floppy drive of its letter in the current machine;
// answers what the drive did (or why it could not).
DriveActionResult DoDriveAction(const DriveAction& action);
// What each floppy drive of the current machine holds, A to Z.
std::vector<FloppyStatus> FloppyDriveStatus();
// What the floppy drive of that letter (upper case) holds; nullopt when
// the letter names no floppy drive.
std::optional<FloppyStatus> FloppyDriveStatusOf(char letter);
// A short description of the action for messages: "{next A}".
std::string Describe(const DriveAction& action);

}  // namespace pc
