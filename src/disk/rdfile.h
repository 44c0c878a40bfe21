// RDFILE: the file list loader.
#pragma once

#include <cstdint>
#include <vector>

#include "control/types.h"

// Lists the files matching specification: count the number of names;
// names[0] the specification and names[1..count] the names (12 characters,
// blank-filled) in ascending byte order. With count 0 (nothing matches, or
// the count failed) names is left untouched.
void LoadFileList(const Text& specification, int16_t& count, std::vector<Text>& names);
