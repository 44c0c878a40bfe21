// The guard around every disk service: DOS's critical-error prompt is set
// aside while a service runs, and DiskErrorCode tells why the last service
// failed.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "control/types.h"
#include "platform/dos.h"
#include "platform/drive.h"

// State of the service layer, one instance for the whole program.
extern uint16_t DiskErrorCode;     // 0 after a successful service, else an error number below 128
extern uint8_t CriticalErrorFlag;  // 1 when CriticalErrorHandler ran during the current call
extern uint8_t DosMajorVersion;    // DOS function 30h, read at every service entry
// How often the services asked DOS for the extended error (59h), for tests.
extern uint32_t ExtendedErrorQueries;

// Work buffers shared by all services (so the services are not reentrant).
using PathRecord = std::array<uint8_t, 65>;  // a path of at most 64 characters and a zero byte
using FindRecord = std::array<uint8_t, 43>;  // the find record of functions 4Eh/4Fh
using LabelBlock = std::array<uint8_t, 44>;  // the extended control block of the label services
extern PathRecord PathBuffer;
extern FindRecord FindBuffer;
extern LabelBlock LabelRecord;

// Offsets in FindBuffer.
constexpr int kFindAttribute = 21;
constexpr int kFindSize = 26;
constexpr int kFindName = 30;

// The error tables.
extern const std::array<uint16_t, 34> DosErrorTable;
extern const std::array<uint16_t, 14> CriticalErrorTable;

// The service layer's own reason codes (rows of DosErrorTable).
constexpr uint16_t kReasonBadName = 19;         // name empty or longer than 64 characters
constexpr uint16_t kReasonDeniedNotFound = 22;  // access denied and the name cannot be found
constexpr uint16_t kReasonShortElement = 27;    // a name list element shorter than 12 characters
constexpr uint16_t kReasonLockViolation = 30;
constexpr uint16_t kReasonSharingViolation = 31;
constexpr uint16_t kReasonReadOnly = 32;  // access denied, the file is read-only

// Puts the guard's data (the state and the work buffers above) back as at
// program start; the query module's own data has ResetQueries.
void ResetDiskServices();

// The first step of every service: saves vector 24h and installs
// CriticalErrorHandler, reads the DOS version, clears DiskErrorCode and
// CriticalErrorFlag.
void EnterDiskService();
// The last step of every service, on every path: puts the saved vector 24h back.
void LeaveDiskService();

// The int 24h handler of the services: records the cause in DiskErrorCode,
// sets CriticalErrorFlag. Answers 0 (ignore): DOS shows no prompt.
uint8_t CriticalErrorHandler(uint16_t ax, uint16_t di);

// The far address at which CriticalErrorHandler stands in vector 24h.
pc::dos::Vector ServiceHandlerVector();

namespace disk_internal {
// Leaves the running service at its error exit (thrown by GuardedDosCall,
// caught by DosGuard only).
struct ServiceErrorExit {};
// After a guarded call: when CriticalErrorFlag is set, clears it and throws
// ServiceErrorExit.
void TakeErrorExitOnCriticalError();
}  // namespace disk_internal

// Runs the steps of one service between EnterDiskService and
// LeaveDiskService. Answers true when the steps ran to their end (a return
// from the steps included), false when a critical error took them to the
// error exit; the caller then sets its failure result.
template <class Steps>
bool DosGuard(Steps&& steps) {
  EnterDiskService();
  try {
    steps();
  } catch (const disk_internal::ServiceErrorExit&) {
    LeaveDiskService();
    return false;
  } catch (...) {
    LeaveDiskService();
    throw;
  }
  LeaveDiskService();
  return true;
}

// Issues one DOS call of a service (request is a callable) and hands back
// its results unchanged; after a critical error the service continues at
// its error exit instead.
template <class Request>
decltype(auto) GuardedDosCall(Request&& request) {
  if constexpr (std::is_void_v<std::invoke_result_t<Request>>) {
    request();
    disk_internal::TakeErrorExitOnCriticalError();
  } else {
    auto answer = request();
    disk_internal::TakeErrorExitOnCriticalError();
    return answer;
  }
}

// Sets DiskErrorCode to DosErrorTable row min(code, 33).
void MapDosError(const uint16_t& code);
// Sets DiskErrorCode to CriticalErrorTable row min(code, 13).
void MapCriticalError(const uint16_t& code);
// Copies text unchanged into PathBuffer with a zero byte. Answers 0 when
// copied, reason 19 when the text is empty or longer than 64 (nothing copied).
uint16_t ToPathBuffer(const Text& text);
// PathBuffer as the path of a DOS call.
const char* PathBufferText();
// Answers code, except that 5 becomes 22 when the attributes of path cannot
// be read, 32 when path is read-only.
uint16_t RefineAccessDenied(const uint16_t& code, const char* path);
// Asks DOS for the extended error into reason: 32 gives 31, 33 gives 30,
// any other code is handed back. Answers -1 for a sharing or lock violation, else 0.
int16_t ExtendedErrorReason(uint16_t& reason);

// -1 when DiskErrorCode is not 0, else 0.
int16_t DiskErrorOccurred();
// Answers DiskErrorCode.
int16_t GetDiskError();
// Sets DiskErrorCode to n.
void SetDiskError(const int16_t& n);
