// A real terminal for tests: a tmux server of its own with one pane running
// a plain shell in a folder, keys sent to it and its screen read back.
#pragma once

#include <filesystem>
#include <string>

#include "support/shell.h"

namespace e2e {

class TmuxSession {
 public:
  // Starts the server and a shell in dir in a window of width x height.
  TmuxSession(const std::filesystem::path& dir, int width, int height);
  // Ends the server and everything in it.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Ends the server now, as the end of the object does: the pane's terminal
  // goes away, and what runs in it gets SIGHUP as from a closed terminal.
  void Close();
  // False when tmux could not be started.
  bool ok() const { return ok_; }
  // Types text literally, then Enter when enter is true.
  void Type(const std::string& text, bool enter = true);
  // Sends keys by tmux's names ("C-c", "C-F4", "Escape").
  void Keys(const std::string& names);
  // Answers what the pane shows now.
  std::string Capture();
  // Answers what the pane shows now, each line the terminal wrapped joined
  // to the one it continues on.
  std::string CaptureJoined();
  // Waits until the pane shows text; answers whether it did. The bound
  // (two minutes) only ends a test that has already failed.
  bool WaitForText(const std::string& text);
  // Waits until file exists, under the same bound; answers whether it did.
  // A file that a command in the pane writes is complete only once it is
  // there under its name: write it with Into.
  bool WaitForFile(const std::filesystem::path& file);
  // Answers the shell's redirection that writes a command's output under
  // another name and then renames it to file, so that it appears whole:
  // "stty -a" + Into("before.txt").
  static std::string Into(const std::string& file);
  // Resizes the window.
  void Resize(int width, int height);
  // Answers where the pane's cursor stands, "x,y" from 0, and whether it is
  // shown: "10,2 shown" or "10,2 hidden".
  std::string Cursor();

 private:
  std::string Tmux(const std::string& args);
  std::string socket_;
  bool ok_ = false;
};

}  // namespace e2e
