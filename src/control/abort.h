// The end that a run takes at Ctrl-C, and what the runs keep told for it:
// called by the runs, the target-disk preparation and the notice page, so
// it stands below all of them.
#pragma once

#include "control/types.h"
#include "platform/exit_codes.h"

// What the run under way has left undone should it end now, in one line
// for the user ("backup stopped: the set has no LAST disk (disks 1 to 2
// written)"). The runs keep it current as they go; AbortRun ends with it.
extern Text RunIncomplete;

// Closes every file, sets light grey on black, clears the screen, ends
// with kExitIncomplete and RunIncomplete. Never returns.
[[noreturn]] void AbortRun();
