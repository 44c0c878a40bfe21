// CMD_EX: the argument splitter.
#pragma once

#include <cstdint>

#include "control/types.h"

// The command tail of the program segment prefix, leading blanks removed
// and letters upper-cased.
Text NormalisedCommandTail();

// Splits the normalised command tail into at most maxWords words, appended
// to slots 1 to count of words.
void SplitArguments(int16_t& count, ArgumentList& words, const int16_t& maxWords);
