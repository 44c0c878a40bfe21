// A process id that no process has, for tests of what a dead writer left.
#pragma once

#include <sys/types.h>

namespace testsupport {

// Answers the pid of a child that has ended and been reaped: no process
// has it (until the system hands it out again).
pid_t DeadPid();

}  // namespace testsupport
