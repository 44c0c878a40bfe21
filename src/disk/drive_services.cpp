#include "disk/drive_services.h"

#include <algorithm>
#include <cstring>

#include "disk/guard.h"
#include "platform/dos.h"
#include "platform/drive.h"

namespace {

constexpr uint8_t kFcbFailure = 0xFF;
constexpr uint16_t kInvalidDriveAnswer = 0xFFFF;
constexpr int kLabelLength = 11;

void LabelRecordAsTransferArea() {
  GuardedDosCall([] { pc::dos::SetDta(LabelRecord.data()); });
}

// Step shared by the label services: the drive number, and for a drive
// argument the check that DOS knows the drive (function 47h). Answers false
// when DOS refused the drive (DiskErrorCode set).
bool CheckedDriveNumber(const Text& drive, uint8_t& number) {
  number = 0;
  if (drive.empty()) return true;
  number = DriveNumber(drive);
  pc::dos::Result answer = GuardedDosCall([&] {
    return pc::dos::GetCurrentDirectory(number, reinterpret_cast<char*>(PathBuffer.data()));
  });
  if (!answer.ok) {
    MapDosError(answer.error);
    return false;
  }
  return true;
}

// Copies the first 11 characters of label to offset in LabelRecord, blank-filled.
void PutLabelName(const Text& label, int offset) {
  const size_t n = std::min<size_t>(label.size(), kLabelLength);
  auto target = LabelRecord.begin() + offset;
  std::fill(target, target + kLabelLength, ' ');
  std::copy(label.begin(), label.begin() + static_cast<std::ptrdiff_t>(n), target);
}

}  // namespace

uint8_t DriveNumber(const Text& drive) {
  if (drive.empty()) return 0;
  int code = static_cast<unsigned char>(drive[0]);
  if (code >= 97) code -= 32;
  return static_cast<uint8_t>(code - 64);
}

void PrepareLabelRecord(const uint8_t& attribute) {
  LabelRecord.fill(0);
  LabelRecord[0] = 0xFF;
  LabelRecord[kLabelAttribute] = attribute;
  LabelRecord[kLabelDrive] = 0;
  std::fill(LabelRecord.begin() + kLabelName, LabelRecord.begin() + kLabelName + kLabelLength, '?');
}

int32_t DiskFree(const Text& drive) {
  int32_t result = 0;
  if (!DosGuard([&] {
        const uint8_t number = DriveNumber(drive);
        pc::dos::FreeSpace space = GuardedDosCall([&] { return pc::dos::GetFreeSpace(number); });
        if (space.sectorsPerCluster == kInvalidDriveAnswer) {
          MapDosError(pc::doserr::kInvalidDrive);
          return;
        }
        const auto bytesPerCluster =
            static_cast<uint16_t>(space.sectorsPerCluster * space.bytesPerSector);
        result = static_cast<int32_t>(static_cast<uint32_t>(bytesPerCluster) * space.freeClusters);
      })) {
    result = 0;
  }
  return result;
}

Text GetVolumeLabel(const Text& drive) {
  Text result;
  if (!DosGuard([&] {
        PrepareLabelRecord(pc::attr::kVolume);
        LabelRecordAsTransferArea();
        uint8_t number = 0;
        if (!CheckedDriveNumber(drive, number)) return;
        LabelRecord[kLabelDrive] = number;
        if (GuardedDosCall([] { return pc::dos::FcbFindFirst(LabelRecord.data()); }) ==
            kFcbFailure) {
          MapDosError(pc::doserr::kFileNotFound);
          return;
        }
        result.assign(reinterpret_cast<const char*>(LabelRecord.data() + kLabelName), kLabelLength);
      })) {
    result.clear();
  }
  return result;
}

uint32_t LastLabelStamp() {
  if (LabelRecord[kLabelAttribute] != pc::attr::kVolume) return 0;
  const auto word = [](int at) {
    return static_cast<uint16_t>(LabelRecord[at] | (LabelRecord[at + 1] << 8));
  };
  return pc::dos::StampOrder(word(kLabelName + 24), word(kLabelName + 22));
}

void SetVolumeLabel(const Text& drive, const Text& label) {
  DosGuard([&] {
    PrepareLabelRecord(pc::attr::kVolume);
    LabelRecordAsTransferArea();
    uint8_t number = 0;
    if (!CheckedDriveNumber(drive, number)) return;
    LabelRecord[kLabelDrive] = number;
    if (GuardedDosCall([] { return pc::dos::FcbFindFirst(LabelRecord.data()); }) != kFcbFailure) {
      PutLabelName(label, kLabelNewName);
      if (GuardedDosCall([] { return pc::dos::FcbRename(LabelRecord.data()); }) == kFcbFailure) {
        MapDosError(pc::doserr::kAccessDenied);
      }
      return;
    }
    PutLabelName(label, kLabelName);
    if (GuardedDosCall([] { return pc::dos::FcbCreate(LabelRecord.data()); }) == kFcbFailure) {
      MapDosError(pc::doserr::kAccessDenied);
      return;
    }
    GuardedDosCall([] { return pc::dos::FcbClose(LabelRecord.data()); });
  });
}

int16_t DriveReady(const Text& drive) {
  int16_t result = 0;
  if (!DosGuard([&] {
        size_t k = 0;
        if (!drive.empty()) {
          PathBuffer[k++] = static_cast<uint8_t>(drive[0]);
          PathBuffer[k++] = ':';
        }
        const size_t probeLength = std::strlen(kProbeName);
        std::memcpy(PathBuffer.data() + k, kProbeName, probeLength);
        PathBuffer[k + probeLength] = 0;

        uint16_t handle = 0;
        pc::dos::Result created = GuardedDosCall(
            [&] { return pc::dos::Create(PathBufferText(), pc::attr::kArchive, handle); });
        if (created.ok) {
          GuardedDosCall([&] { return pc::dos::Close(handle); });
          GuardedDosCall([] { return pc::dos::Delete(PathBufferText()); });
          result = -1;
          return;
        }
        uint16_t code = RefineAccessDenied(created.error, PathBufferText());
        if (code == pc::doserr::kPathNotFound) code = pc::doserr::kInvalidDrive;
        MapDosError(code);
      })) {
    result = 0;
  }
  return result;
}

int16_t DriveRemovable(const Text& drive) {
  int16_t result = 0;
  DosGuard([&] {
    uint16_t answer = 0;
    const uint8_t number = DriveNumber(drive);
    const pc::dos::Result asked =
        GuardedDosCall([&] { return pc::dos::IoctlRemovable(number, answer); });
    if (!asked.ok) {
      MapDosError(asked.error);
      return;
    }
    if (answer == 0) result = -1;
  });
  return result;
}
