// The run of floppyset from its command line: the options read, the
// machine built, the program run, and what the run leaves told.
#pragma once

#include <string>
#include <vector>

#include "platform/function_ref.h"

namespace pc::runner {

// How the program's run ended: its exit status, and what is incomplete
// (empty for a success).
struct RunEnd {
  int status = 0;
  std::string failure;
};

// Runs the program's entry on the current machine and answers how it ended,
// every end caught: ProgramEnd brings its status, a key script that ran out
// is kExitKeysRanOut, a UsageError (a drive the run's words refuse, found
// when the run reaches it) kExitRefused, any other failure kExitFatal.
RunEnd RunProgram(FunctionRef<void()> entry);
// Closes every file the run left open, so that what was written reaches
// its disk; a failure is the end's when nothing failed before.
void CloseFiles(RunEnd& end);

// Runs floppyset with the arguments after the program name; answers the
// exit status.
int Main(const std::vector<std::string>& args);

}  // namespace pc::runner
