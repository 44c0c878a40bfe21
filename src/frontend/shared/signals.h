// Termination signals (SIGTERM, SIGHUP, SIGINT, SIGQUIT) during a run: the
// first one is noted, and the front end's next keyboard call stops the run
// as Ctrl-C does (the program finds Ctrl-C as the key), so that it leaves
// through its own end for Ctrl-C: the files closed, the terminal restored,
// and the line that says what is incomplete. A second one restores the
// terminal settings saved at install and ends the process at once.
// SIGXFSZ and SIGPIPE are ignored meanwhile, so that a write past a file
// size limit (ulimit -f) fails and the run reports it, and a report written
// into a closed pipe is lost without ending the run or changing its status.
#pragma once

namespace pc {

class Machine;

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
// Answers the signal that SignalStopsRun handed to the program as Ctrl-C, 0
// for none.
int SignalHandedOver();
// Answers the name of a termination signal: "SIGTERM"; "a signal" for others.
const char* SignalName(int sig);
// For a front end at each keyboard call of m. Answers false when no signal
// is noted: the call goes on. Once one is, the first call empties m's key
// queue and puts Ctrl-C in it, and answers true, as every call does while
// a key waits: the call returns at once, the keys left as they are. Throws
// FatalError ("terminated by signal SIGTERM") when the program asks for a
// key again after it took that Ctrl-C.
bool SignalStopsRun(Machine& m);

}  // namespace pc
