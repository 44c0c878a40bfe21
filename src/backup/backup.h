// The backup run.
#pragma once

#include "control/types.h"

// Copies the files matching word 3 onto the set in drive word 1. Never returns.
[[noreturn]] void BackupRun(ArgumentList& words, DisplayProfile& profile);
