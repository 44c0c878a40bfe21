// The headless front end: a key script types the keys, and the screens are
// written to files. No terminal is needed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frontend/shared/key_script.h"
#include "frontend/shared/screen_dump.h"
#include "platform/machine.h"

namespace pc {

class HeadlessFrontEnd : public FrontEnd {
 public:
  // Does one machine action.
  using ActionDoer = std::function<void(const DriveAction&)>;
  // Shows a note of the program (Machine::TakeNote) where the user sees it.
  using NoteTeller = std::function<void(const std::string&)>;

  // screens: written at every wait for a key. doAction: how machine actions
  // are done (when not given, by the drives of the current machine, and
  // tellNote is told what a drive would not do and why). tellNote:
  // given at once every note that the program sets before a wait for a key
  // (without one, the notes are let go: a test's machine has no user).
  explicit HeadlessFrontEnd(KeyScript script, ScreenSeries screens = {}, ActionDoer doAction = {},
                            NoteTeller tellNote = {});

  // A poll hands over the step that waits for this poll, if any.
  void Poll(Machine& m) override;
  // Tells the note the program set, if any; writes the screen, then does
  // the steps up to and including the next key; throws KeysExhausted when
  // the script holds no further key.
  void WaitForKey(Machine& m) override;
  // Returns at once: headless runs do not sleep.
  void TimedWait(Machine& m, int ms) override;

  // Answers the count of steps not yet done.
  size_t StepsLeft() const { return steps_.size() - next_; }
  const ScreenSeries& screens() const { return screens_; }

 private:
  // Does the next step; answers true when it was a key.
  bool DoNext(Machine& m);

  KeyScript steps_;
  size_t next_ = 0;
  int pollsSeen_ = 0;  // polls since the next step was reached
  ScreenSeries screens_;
  ActionDoer doAction_;
  NoteTeller tellNote_;
};

}  // namespace pc
