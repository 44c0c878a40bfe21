// The exit statuses of floppyset and floppyset-disk, in one place: the
// program's own ends (ProgramEnd), the runner's and the disk tool's.
#pragma once

constexpr int kExitDone = 0;  // the success line, the hidden notice, a tool's command done
// A fault the run could not go on from (a fatal error, a device fault); for
// floppyset-disk a disk refused, unreadable or corrupt, or a set incomplete
// or unlike its sources.
constexpr int kExitFatal = 1;
constexpr int kExitRefused = 2;     // words or options the program refuses
constexpr int kExitKeysRanOut = 3;  // the key script ran out while the program waited for a key
constexpr int kExitIncomplete = 4;  // the run ended without doing all that was asked
