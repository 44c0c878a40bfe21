// The backup run.
#pragma once

#include <cstdint>

#include "control/types.h"

// Copies the files matching word 3 onto the set in drive word 1. Never returns.
[[noreturn]] void BackupRun(ArgumentList& words, DisplayProfile& profile);

// Answers the next piece for `left` bytes of the file with freeSpace bytes
// free: 20,000, 16,384, 8,192, 4,096 or 512 by what is left, cut to the
// free space and then to what is left.
int32_t BackupPiece(const int64_t& left, const int32_t& freeSpace);
