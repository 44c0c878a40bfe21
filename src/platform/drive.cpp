#include "platform/drive.h"

#include "platform/dos_names.h"
#include "platform/machine.h"

namespace pc {

namespace {

struct DriveTable : Component {
  std::array<std::unique_ptr<Drive>, 26> drives;
};

int Index(char letter) {
  letter = dosname::UpperAscii(letter);
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

}  // namespace

std::optional<uint16_t> Drive::LookUpName(const DirPath&, const Name83&, std::vector<DirEntry>&) {
  return std::nullopt;
}

std::optional<std::vector<std::string>> Drive::HostSpellings(const std::filesystem::path&,
                                                             const std::string&) const {
  return std::nullopt;
}

bool CreateMayEmpty(uint8_t existing, uint8_t attributes) {
  if (existing & (attr::kDirectory | attr::kReadOnly)) return false;
  const uint8_t special = existing & (attr::kHidden | attr::kSystem);
  return (special & ~attributes) == 0;
}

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

void DrivesAtKeyWait() {
  for (const std::unique_ptr<Drive>& drive : M().Part<DriveTable>().drives) {
    if (drive) drive->AtKeyWait();
  }
}

}  // namespace pc
