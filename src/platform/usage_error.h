// Words or options that a program refuses: the message says what is
// wrong; the program tells it and points to --help (kExitRefused).
#pragma once

#include <stdexcept>

namespace pc {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace pc
