#include "support/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

extern char** environ;

namespace fattest {

CommandResult Shell(const std::string& command) {
  CommandResult r;
  std::vector<std::string> env;
  // fsck.fat and mkfs.fat live in /usr/sbin, which a user's PATH may leave out.
  std::string path = "PATH=/usr/bin:/bin";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("PATH=", 0) == 0) {
      path = v;
    } else if (v.rfind("MTOOLS_SKIP_CHECK=", 0) != 0) {
      env.push_back(v);
    }
  }
  env.push_back(path + ":/usr/sbin:/sbin");
  env.emplace_back("MTOOLS_SKIP_CHECK=1");
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string sh = "/bin/sh", dashC = "-c", line = command;
  char* argv[] = {sh.data(), dashC.data(), line.data(), nullptr};

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return r;
  }
  std::array<char, 4096> buf;
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buf.data(), buf.size());
    if (n > 0) {
      r.output.append(buf.data(), static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace fattest
