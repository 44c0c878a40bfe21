#include "frontend/shared/signals.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/machine.h"

namespace pc {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

volatile std::sig_atomic_t g_pending = 0;
volatile std::sig_atomic_t g_haveTermios = 0;
termios g_termios{};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
struct sigaction g_previousFileSize;

extern "C" void OnTerminationSignal(int sig) {
  if (g_pending == 0) {
    g_pending = sig;
    return;
  }
  // Asked twice: restore the terminal settings and leave at once.
  if (g_haveTermios) tcsetattr(STDIN_FILENO, TCSANOW, &g_termios);
  _exit(128 + sig);
}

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

}  // namespace

SignalGuard::SignalGuard() {
  g_pending = 0;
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
}

SignalGuard::~SignalGuard() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  sigaction(SIGXFSZ, &g_previousFileSize, nullptr);
  g_pending = 0;
  g_haveTermios = 0;
}

int PendingSignal() {
  return g_pending;
}

void ThrowIfSignalled() {
  if (int sig = g_pending) throw FatalError(std::string("terminated by signal ") + SignalName(sig));
}

}  // namespace pc
