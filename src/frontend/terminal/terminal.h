// The terminal front end: shows the displayed page of the emulated PC in a
// terminal (ncursesw), with a status line of the floppy drives under it, and
// reads the keys. The terminal is restored when the front end goes, on every
// way out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frontend/shared/screen_dump.h"
#include "platform/machine.h"

namespace pc {

struct TerminalOptions {
  char defaultDrive = 'A';  // the drive of Ctrl-F4 and of Ctrl-] with Enter
  ScreenSeries screens;     // written at every wait for a key
};

class TerminalFrontEnd : public FrontEnd {
 public:
  // Takes over the terminal on standard input, the screen drawn on standard
  // output or, when that is not a terminal, on the terminal itself; throws
  // FatalError when it cannot or the terminal cannot place the cursor.
  explicit TerminalFrontEnd(TerminalOptions options);
  ~TerminalFrontEnd() override;
  TerminalFrontEnd(const TerminalFrontEnd&) = delete;
  TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

  // Answers true when the terminal shows colours and NO_COLOR is not set.
  bool colours() const;
  // Gives the terminal back in its normal mode (again: nothing).
  void Close();
  // Makes letter the drive of Ctrl-F4 and of Ctrl-] with Enter; answers nothing.
  void SetRunDrive(char letter);
  // Answers the notes of the program (Machine::TakeNote) that no status
  // line showed, the terminal having no row for one, in their order; then
  // none. The runner tells them once the terminal is given back.
  std::vector<std::string> TakeUnshownNotes();

  // Reads typed keys and shows the screen, at most about 30 times a second.
  void Poll(Machine& m) override;
  void WaitForKey(Machine& m) override;
  void TimedWait(Machine& m, int ms) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc
