// Program start-up, dispatch and the procedures that end the program.
#pragma once

#include "control/types.h"
#include "platform/exit_codes.h"

// The program entry: start-up and dispatch. Never returns (ends the program).
[[noreturn]] void ProgramEntry();

// What the run under way has left undone should it end now, in one line
// for the user ("backup stopped: the set has no LAST disk (disks 1 to 2
// written)"). The runs keep it current as they go; AbortRun ends with it.
extern Text RunIncomplete;

// Closes every file, sets light grey on black, clears the screen, ends
// with kExitIncomplete and RunIncomplete.
[[noreturn]] void AbortRun();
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
