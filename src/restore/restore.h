// The restore run.
#pragma once

#include "control/types.h"

// Restores the set in drive word 1 into the working directory. Never returns.
[[noreturn]] void RestoreRun(ArgumentList& words, DisplayProfile& profile);
