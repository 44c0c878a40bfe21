// Keys typed at the terminal, for the tests of what the terminal front end
// makes of them.
#pragma once

#include "frontend/terminal/key_decode.h"

namespace termtest {

// The character c typed at the terminal, as the front end decodes it.
inline pc::TermEvent Typed(char32_t c) {
  return pc::DecodeTerminalInput(static_cast<int>(c), false, false);
}

}  // namespace termtest
