#include "support/background_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace e2e {

namespace {

std::vector<char*> Pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

BackgroundRun::BackgroundRun(const std::vector<std::string>& args, const std::filesystem::path& dir,
                             const std::filesystem::path& own)
    : out_(own / "out.txt"), err_(own / "err.txt") {
  std::error_code ec;
  std::filesystem::create_directories(own, ec);
  std::vector<std::string> argStrings{FLOPPYSET_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    envStrings.push_back(v);
  }
  envStrings.push_back("HOME=" + (own / ".home").string());
  envStrings.push_back("XDG_DATA_HOME=" + (own / ".xdg").string());
  std::vector<char*> argv = Pointers(argStrings);
  std::vector<char*> envp = Pointers(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return;
  }
  pid_ = pid;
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
  if (WIFEXITED(wstatus_)) result.status = WEXITSTATUS(wstatus_);
  if (WIFSIGNALED(wstatus_)) result.status = 128 + WTERMSIG(wstatus_);
  result.out = ReadAll(out_);
  result.err = ReadAll(err_);
  return result;
}

}  // namespace e2e
