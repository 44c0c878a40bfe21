#include "platform/drive.h"

#include "platform/dos_names.h"
#include "platform/machine.h"

namespace pc {

namespace {

struct DriveTable : Component {
  std::array<std::unique_ptr<Drive>, 26> drives;
  // The letters waiting for their first use, and what makes their drives.
  std::string awaiting;
  std::function<void(char)> mount;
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

uint16_t Drive::CreateReplacement(const Name83&, uint8_t, std::unique_ptr<DriveFile>&) {
  return doserr::kAccessDenied;
}

std::optional<Drive::HostNote> Drive::NoteOf(const DirPath&, const Name83&) const {
  return std::nullopt;
}

uint16_t Drive::OpenReplacement(const Name83&, std::unique_ptr<DriveFile>&) {
  return doserr::kFileNotFound;
}

uint16_t Drive::FinishReplacement(const Name83&) {
  return doserr::kFileNotFound;
}

uint16_t Drive::PlaceReplacements(Name83&) {
  return doserr::kOk;
}

bool Drive::DropReplacement(const Name83&) {
  return false;
}

uint16_t Drive::MarkIncomplete(const Name83&) {
  return doserr::kFileNotFound;
}

std::filesystem::path Drive::DiskOfHostFile(uint64_t, uint64_t) const {
  return {};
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

void MountOnFirstUse(const std::string& letters, std::function<void(char)> mount) {
  DriveTable& table = M().Part<DriveTable>();
  table.awaiting = letters;
  table.mount = std::move(mount);
}

bool AwaitsFirstUse(char letter) {
  const int i = Index(letter);
  if (i < 0) return false;
  return M().Part<DriveTable>().awaiting.find(static_cast<char>('A' + i)) != std::string::npos;
}

Drive* UseDrive(char letter) {
  if (AwaitsFirstUse(letter)) {
    DriveTable& table = M().Part<DriveTable>();
    // Taken out first: a mount that fails is not tried again.
    const std::function<void(char)> mount = std::move(table.mount);
    table.awaiting.clear();
    table.mount = nullptr;
    if (mount) mount(static_cast<char>('A' + Index(letter)));
  }
  return GetDrive(letter);
}

void DrivesAtKeyWait() {
  for (const std::unique_ptr<Drive>& drive : M().Part<DriveTable>().drives) {
    if (drive) drive->AtKeyWait();
  }
}

std::filesystem::path DiskOfHostFile(uint64_t device, uint64_t inode, char* letter) {
  if (!Machine::HasCurrent()) return {};
  const auto& drives = M().Part<DriveTable>().drives;
  for (size_t i = 0; i < drives.size(); ++i) {
    if (!drives[i]) continue;
    std::filesystem::path disk = drives[i]->DiskOfHostFile(device, inode);
    if (disk.empty()) continue;
    if (letter) *letter = static_cast<char>('A' + i);
    return disk;
  }
  return {};
}

}  // namespace pc
