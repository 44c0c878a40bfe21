// The text of the fatal error a call ends with, for tests of the faults
// that end the program.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Answers the text of the FatalError that call throws; records a test
// failure and answers an empty text when it throws none.
std::string FatalOf(const std::function<void()>& call);

}  // namespace testsupport
