#include "frontend/shared/drive_action.h"

#include "platform/drive.h"
#include "platform/drives/floppy.h"

namespace pc {

namespace {

FloppyDrive* Floppy(char letter) {
  return dynamic_cast<FloppyDrive*>(GetDrive(letter));
}

}  // namespace

DriveActionResult DoDriveAction(const DriveAction& action) {
  FloppyDrive* drive = Floppy(action.drive);
  if (!drive) return ActionNotDone(std::string(1, action.drive) + ": is no floppy drive");
  switch (action.kind) {
    case DriveActionKind::kNext:
      return drive->Next();
    case DriveActionKind::kEject:
      return drive->Eject();
    case DriveActionKind::kInsert:
      return drive->Insert(action.image);
    case DriveActionKind::kProtect:
      return drive->Protect(true);
    case DriveActionKind::kUnprotect:
      return drive->Protect(false);
    case DriveActionKind::kBad:
      return drive->Wear(action.first, action.last);
    case DriveActionKind::kPrev:
      return drive->Prev();
  }
  return {};
}

std::vector<FloppyStatus> FloppyDriveStatus() {
  std::vector<FloppyStatus> out;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (FloppyDrive* drive = Floppy(letter)) out.push_back(drive->Status());
  }
  return out;
}

std::optional<FloppyStatus> FloppyDriveStatusOf(char letter) {
  if (FloppyDrive* drive = Floppy(letter)) return drive->Status();
  return std::nullopt;
}

std::string Describe(const DriveAction& action) {
  std::string letter(1, action.drive);
  switch (action.kind) {
    case DriveActionKind::kNext:
      return "{next " + letter + "}";
    case DriveActionKind::kEject:
      return "{eject " + letter + "}";
    case DriveActionKind::kInsert:
      return "{insert " + letter + ":" + action.image.string() + "}";
    case DriveActionKind::kProtect:
      return "{protect " + letter + "}";
    case DriveActionKind::kUnprotect:
      return "{unprotect " + letter + "}";
    case DriveActionKind::kBad:
      return "{bad " + letter + ":" + std::to_string(action.first) + "-" +
             std::to_string(action.last) + "}";
    case DriveActionKind::kPrev:
      return "{prev " + letter + "}";
  }
  return {};
}

}  // namespace pc
