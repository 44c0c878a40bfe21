#include "support/background_run.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace e2e {

BackgroundRun::BackgroundRun(const std::vector<std::string>& args, const std::filesystem::path& dir,
                             const std::filesystem::path& own, const std::vector<std::string>& env)
    : out_(own / "out.txt"), err_(own / "err.txt") {
  std::error_code ec;
  std::filesystem::create_directories(own, ec);
  pid_ = StartFloppyset(args, dir, own, out_, err_, env, error_);
}

BackgroundRun::~BackgroundRun() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  Wait();
}

bool BackgroundRun::Signal(int sig) {
  if (pid_ <= 0 || Ended()) return false;
  return ::kill(pid_, sig) == 0;
}

bool BackgroundRun::Ended() {
  if (pid_ <= 0) return true;
  if (reaped_) return true;
  pid_t got = ::waitpid(pid_, &wstatus_, WNOHANG);
  if (got == pid_) reaped_ = true;
  return reaped_;
}

RunResult BackgroundRun::Wait() {
  RunResult result;
  if (pid_ <= 0) {
    result.err = error_;
    return result;
  }
  while (!reaped_) {
    pid_t got = ::waitpid(pid_, &wstatus_, 0);
    if (got == pid_) reaped_ = true;
    if (got < 0 && errno != EINTR) break;
  }
  result.status = ExitStatus(wstatus_);
  result.out = ReadAll(out_);
  result.err = ReadAll(err_);
  return result;
}

}  // namespace e2e
