#include "disk/guard.h"

#include <algorithm>

uint16_t DiskErrorCode = 0;
uint8_t CriticalErrorFlag = 0;
uint8_t DosMajorVersion = 0;
uint32_t ExtendedErrorQueries = 0;

PathRecord PathBuffer{};
FindRecord FindBuffer{};
LabelBlock LabelRecord{};

const std::array<uint16_t, 34> DosErrorTable = {
    0,    // 0 no error
    127,  // 1 invalid function
    53,   // 2 file not found
    76,   // 3 path not found
    78,   // 4 too many open files
    75,   // 5 access denied
    52,   // 6 invalid handle
    127,  // 7 to 14: memory, environment, format, access-code, data, reserved
    127, 127, 127, 127, 127, 127, 127,
    77,   // 15 invalid drive
    75,   // 16 attempt to remove the current directory
    74,   // 17 not the same device
    53,   // 18 no more files
    64,   // 19 name empty or longer than 64 characters
    58,   // 20 reserved
    61,   // 21 reserved
    67,   // 22 access denied and the name cannot be found
    62,   // 23 reserved
    80,   // 24 reserved
    81,   // 25 reserved
    82,   // 26 reserved
    83,   // 27 a name list element shorter than 12 characters
    84,   // 28 reserved
    73,   // 29 reserved
    85,   // 30 lock violation
    86,   // 31 sharing violation
    87,   // 32 access denied, the file is read-only
    127,  // 33 and above: anything else
};

const std::array<uint16_t, 14> CriticalErrorTable = {
    70,   // 0 write-protected disk
    68,   // 1 unknown unit
    71,   // 2 drive not ready
    57,   // 3 unknown command
    57,   // 4 data error (CRC)
    57,   // 5 bad request structure length
    57,   // 6 seek error
    72,   // 7 unknown media type
    57,   // 8 sector not found
    27,   // 9 printer out of paper
    25,   // 10 write fault
    57,   // 11 read fault
    57,   // 12 general failure
    127,  // 13 and above: anything else
};

namespace {

constexpr uint8_t kCriticalVector = 0x24;
// Where the handler stands in the program's code segment.
constexpr uint16_t kHandlerSegment = 0x0810;
constexpr uint16_t kHandlerOffset = 0x0100;

constexpr uint16_t kExtendedSharing = 32;
constexpr uint16_t kExtendedLock = 33;

// The vector 24h found at service entry.
pc::dos::Vector PreviousHandler{};

}  // namespace

void ResetDiskServices() {
  DiskErrorCode = 0;
  CriticalErrorFlag = 0;
  DosMajorVersion = 0;
  ExtendedErrorQueries = 0;
  PathBuffer.fill(0);
  FindBuffer.fill(0);
  LabelRecord.fill(0);
  PreviousHandler = {};
}

pc::dos::Vector ServiceHandlerVector() {
  return pc::dos::Vector{kHandlerSegment, kHandlerOffset, &CriticalErrorHandler};
}

void EnterDiskService() {
  PreviousHandler = pc::dos::GetVector(kCriticalVector);
  pc::dos::SetVector(kCriticalVector, ServiceHandlerVector());
  DosMajorVersion = pc::dos::MajorVersion();
  DiskErrorCode = 0;
  CriticalErrorFlag = 0;
}

void LeaveDiskService() {
  pc::dos::SetVector(kCriticalVector, PreviousHandler);
}

uint8_t CriticalErrorHandler(uint16_t, uint16_t di) {
  const uint16_t code = di & 0xFF;
  if (DosMajorVersion < 3) {
    MapCriticalError(code);
  } else {
    uint16_t reason = 0;
    if (ExtendedErrorReason(reason) != 0) {
      MapDosError(reason);
    } else {
      MapCriticalError(code);
    }
  }
  CriticalErrorFlag = 1;
  return 0;
}

void disk_internal::TakeErrorExitOnCriticalError() {
  if (CriticalErrorFlag != 0) {
    CriticalErrorFlag = 0;
    throw ServiceErrorExit{};
  }
}

void MapDosError(const uint16_t& code) {
  DiskErrorCode = DosErrorTable[std::min<uint16_t>(code, 33)];
}

void MapCriticalError(const uint16_t& code) {
  DiskErrorCode = CriticalErrorTable[std::min<uint16_t>(code, 13)];
}

uint16_t ToPathBuffer(const Text& text) {
  if (text.empty() || text.size() > 64) return kReasonBadName;
  std::copy(text.begin(), text.end(), PathBuffer.begin());
  PathBuffer[text.size()] = 0;
  return 0;
}

const char* PathBufferText() {
  return reinterpret_cast<const char*>(PathBuffer.data());
}

uint16_t RefineAccessDenied(const uint16_t& code, const char* path) {
  if (code != pc::doserr::kAccessDenied) return code;
  uint16_t attributes = 0;
  if (!pc::dos::GetAttributes(path, attributes).ok) return kReasonDeniedNotFound;
  if ((attributes & pc::attr::kReadOnly) != 0) return kReasonReadOnly;
  return code;
}

int16_t ExtendedErrorReason(uint16_t& reason) {
  ++ExtendedErrorQueries;
  reason = pc::dos::GetExtendedError().code;
  if (reason == kExtendedSharing) {
    reason = kReasonSharingViolation;
    return -1;
  }
  if (reason == kExtendedLock) {
    reason = kReasonLockViolation;
    return -1;
  }
  return 0;
}

int16_t DiskErrorOccurred() {
  return DiskErrorCode != 0 ? -1 : 0;
}

int16_t GetDiskError() {
  return static_cast<int16_t>(DiskErrorCode);
}

void SetDiskError(const int16_t& n) {
  DiskErrorCode = static_cast<uint16_t>(n);
}
