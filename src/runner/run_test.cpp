#include "runner/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "control/startup.h"
#include "platform/drives/disk_lock.h"
#include "platform/machine.h"
#include "runner/options.h"
#include "runner/report.h"

namespace {

TEST(Run, EveryEndOfTheProgramIsCaught) {
  struct Case {
    const char* name;
    std::function<void()> entry;
    int status;
    const char* failure;
  };
  const Case cases[] = {
      {"a success",
       [] {
         throw pc::ProgramEnd{0, ""};
       },
       0, ""},
      {"an incomplete end",
       [] {
         throw pc::ProgramEnd{kExitIncomplete, "stopped with Ctrl-C"};
       },
       kExitIncomplete, "stopped with Ctrl-C"},
      {"the key script ran out", [] { throw pc::KeysExhausted{}; }, kExitKeysRanOut,
       "the key script ran out while the program waited for a key"},
      {"a fatal error", [] { throw pc::FatalError("Bad record number"); }, kExitFatal,
       "Bad record number"},
      {"a device fault with its cause",
       [] {
         throw pc::CriticalError{pc::crit::kNotReady, false, 0, "the image file is gone"};
       },
       kExitFatal, "device fault on a drive: the image file is gone"},
      {"a device fault without one",
       [] {
         throw pc::CriticalError{pc::crit::kUnknownMedia, false, 0, ""};
       },
       kExitFatal, "device fault on a drive: critical error 7"},
      {"a drive that the run's words refuse",
       [] { throw pc::UsageError("drive A: the tray folder /x does not exist"); }, kExitRefused,
       "drive A: the tray folder /x does not exist"},
      {"a disk held by another process",
       [] { throw pc::DiskBusy("/x/disk-001.img is in use by process 1"); }, kExitFatal,
       "/x/disk-001.img is in use by process 1"},
      {"another failure", [] { throw std::runtime_error("no memory left"); }, kExitFatal,
       "no memory left"},
      {"something else thrown", [] { throw 42; }, kExitFatal, "an unexpected failure"},
      {"a return", [] {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::runner::RunEnd end = pc::runner::RunProgram(c.entry);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.failure, c.failure);
  }
}

}  // namespace
