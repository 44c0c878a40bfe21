// Records shared by the whole system.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// A counted byte string of code page 437 characters.
using Text = std::string;

// The colour attributes chosen at start-up.
struct DisplayProfile {
  int16_t adapterCode = 0;
  int16_t attr1 = 0;
  int16_t attr2 = 0;
  int16_t attr3 = 0;
  int16_t attr4 = 0;
  int16_t attr5 = 0;
  int16_t attr6 = 0;
  int16_t attr7 = 0;
  int16_t cursorValue = 0;
};

// Text slots 0 to 3; slots 1 to 3 hold drive letter, operation letter and
// file pattern.
using ArgumentList = std::array<Text, 4>;

// The program-wide profile, filled once at start-up (the notice page reads it).
extern DisplayProfile Profile;
