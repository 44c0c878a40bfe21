#include "frontend/shared/signals.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "frontend/shared/keys.h"
#include "platform/machine.h"

namespace pc {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

volatile std::sig_atomic_t g_pending = 0;
volatile std::sig_atomic_t g_haveTermios = 0;
// The signal noted has been handed to the program as Ctrl-C.
bool g_handedOver = false;
termios g_termios{};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
struct sigaction g_previousFileSize;
struct sigaction g_previousPipe;

extern "C" void OnTerminationSignal(int sig) {
  if (g_pending == 0) {
    g_pending = sig;
    return;
  }
  // A closed terminal sends SIGHUP more than once (the kernel, the shell,
  // the terminal's program): the run stops as asked the first time.
  if (sig == SIGHUP) return;
  // Asked twice: restore the terminal settings and leave at once.
  if (g_haveTermios) tcsetattr(STDIN_FILENO, TCSANOW, &g_termios);
  _exit(128 + sig);
}

}  // namespace

const char* SignalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a signal";
  }
}

SignalGuard::SignalGuard() {
  g_pending = 0;
  g_handedOver = false;
  g_haveTermios = (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_termios) == 0) ? 1 : 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocking read returns and sees the flag
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
  // A write past a file size limit fails (EFBIG) and is reported as the
  // file's error, instead of killing the program half way.
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &g_previousFileSize);
  // A report into a closed pipe fails (EPIPE) and is lost; the run goes on
  // to its end and its own status.
  sigaction(SIGPIPE, &ignore, &g_previousPipe);
}

SignalGuard::~SignalGuard() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  sigaction(SIGXFSZ, &g_previousFileSize, nullptr);
  sigaction(SIGPIPE, &g_previousPipe, nullptr);
  g_pending = 0;
  g_handedOver = false;
  g_haveTermios = 0;
}

int PendingSignal() {
  return g_pending;
}

int SignalHandedOver() {
  return g_handedOver ? g_pending : 0;
}

bool SignalStopsRun(Machine& m) {
  const int sig = g_pending;
  if (sig == 0) return false;
  if (!g_handedOver) {
    g_handedOver = true;
    m.keyQueue().clear();
    m.PushKey(*NamedKey("Ctrl-C"));
  }
  if (!m.KeyWaiting()) throw FatalError(std::string("terminated by signal ") + SignalName(sig));
  return true;
}

}  // namespace pc
