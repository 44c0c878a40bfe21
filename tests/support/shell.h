// Shell lines run by the tests (mtools, dosfstools, tmux, the tools of
// this build), and the quoting of their words.
#pragma once

#include <filesystem>
#include <string>

namespace fattest {

struct CommandResult {
  int status = -1;     // exit status; -1 when the command did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a shell line with MTOOLS_SKIP_CHECK=1 set and /usr/sbin and /sbin at
// the end of PATH; redirections in the line itself (2>/dev/null) take
// precedence over the capture.
CommandResult Shell(const std::string& command);
// The text single-quoted for the shell.
std::string Quote(const std::string& text);
inline std::string Quote(const char* text) {
  return Quote(std::string(text));
}
inline std::string Quote(const std::filesystem::path& p) {
  return Quote(p.string());
}

}  // namespace fattest
