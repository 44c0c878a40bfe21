// The real floppyset program started in the background, for tests that
// signal or kill it in the middle of a run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_run.h"

namespace e2e {

class BackgroundRun {
 public:
  // Starts the program with args in dir: standard input from /dev/null,
  // output and errors into files of own (a folder of this run alone, which
  // also holds HOME and XDG_DATA_HOME), env ("NAME=value") on top.
  BackgroundRun(const std::vector<std::string>& args, const std::filesystem::path& dir,
                const std::filesystem::path& own, const std::vector<std::string>& env = {});
  // Kills the program if it still runs, and waits for it.
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // False when the program could not be started (error() tells why).
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  // Sends the signal; answers false when the program has ended already.
  bool Signal(int sig);
  // True once the program has ended (does not wait).
  bool Ended();
  // Waits for the end; answers the status (128 + n when killed by signal
  // n) with the output and errors.
  RunResult Wait();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int wstatus_ = 0;
  std::filesystem::path out_, err_;
  std::string error_;
};

}  // namespace e2e
