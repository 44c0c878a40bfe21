#include "platform/drive.h"

#include "platform/machine.h"

namespace pc {

namespace {

struct DriveTable : Component {
  std::array<std::unique_ptr<Drive>, 26> drives;
};

int Index(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

}  // namespace

Drive* GetDrive(char letter) {
  int i = Index(letter);
  if (i < 0) return nullptr;
  return M().Part<DriveTable>().drives[i].get();
}

void MountDrive(char letter, std::unique_ptr<Drive> drive) {
  int i = Index(letter);
  if (i < 0) return;
  M().Part<DriveTable>().drives[i] = std::move(drive);
}

}  // namespace pc
