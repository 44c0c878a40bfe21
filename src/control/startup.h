// Program start-up, dispatch and the procedures that end the program
// before a run (the end of a run at Ctrl-C is control/abort.h).
#pragma once

#include "control/abort.h"
#include "control/types.h"
#include "platform/exit_codes.h"

// The program entry: start-up and dispatch. Never returns (ends the program).
[[noreturn]] void ProgramEntry();

// "Missing or in correct parameter." at the top left, then ends with kExitRefused.
[[noreturn]] void ReportMissingParameter();
// Prints the hidden notice at the cursor, then ends.
[[noreturn]] void ShowHiddenNotice();

// Start-up's own values, for tests.
struct StartUpState {
  int16_t pointerPresent = 0;
  bool colour = false;
  // The operation letter of the run that dispatch entered ('R' or 'B'), 0
  // before dispatch or when no run was entered.
  char run = 0;
};
extern StartUpState StartUp;
// Puts the start-up module data back as at program start.
void ResetStartUp();
