#include "support/fatal_of.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace testsupport {

std::string FatalOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const pc::FatalError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no fatal error";
  return "";
}

}  // namespace testsupport
