// The byte counts of the progress windows: the digits grouped by commas,
// right-aligned in a field filled with "*" on the left, then one blank.
// The tools write their byte counts in the same groups.
#pragma once

#include <cstdint>

#include "control/types.h"

// Answers value in a field of `width` characters and a blank ("**#####,### &"
// is width 11, "**######,### &" width 12). A number wider than the field
// is written whole, after a "%", as the formatted print does.
Text FormatCount(const int64_t& value, const int16_t& width);
// Answers the decimal digits of n with a comma before every group of three
// from the right ("1,234,567").
Text GroupedDigits(const uint64_t& n);
