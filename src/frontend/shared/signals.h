// Termination signals (SIGTERM, SIGHUP, SIGINT, SIGQUIT) during a run: the
// first one is noted, and the front end ends the run from its next keyboard
// call, so that the files are closed and the terminal restored on the way
// out. A second one restores the terminal settings saved at install and
// ends the process at once. SIGXFSZ is ignored meanwhile, so that a write
// past a file size limit (ulimit -f) fails and the run reports it.
#pragma once

#include <string>

namespace pc {

class SignalGuard {
 public:
  // Installs the handlers; saves the settings of the terminal on standard
  // input, if it is one.
  SignalGuard();
  // Puts the handlers back as they were.
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
};

// Answers the first termination signal noted since install, 0 for none.
int PendingSignal();
// Throws FatalError ("terminated by signal SIGTERM") when a signal is noted.
void ThrowIfSignalled();

}  // namespace pc
