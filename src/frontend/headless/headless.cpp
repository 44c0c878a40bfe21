#include "frontend/headless/headless.h"

#include "frontend/shared/signals.h"

namespace pc {

HeadlessFrontEnd::HeadlessFrontEnd(KeyScript script, ScreenSeries screens, ActionDoer doAction,
                                   NoteTeller tellNote)
    : steps_(std::move(script)),
      screens_(std::move(screens)),
      doAction_(std::move(doAction)),
      tellNote_(std::move(tellNote)) {}

bool HeadlessFrontEnd::DoNext(Machine& m) {
  const ScriptStep step = steps_[next_++];
  pollsSeen_ = 0;
  if (const Key* key = std::get_if<Key>(&step.what)) {
    m.PushKey(*key);
    return true;
  }
  const DriveAction& action = std::get<DriveAction>(step.what);
  if (doAction_) {
    doAction_(action);
    return false;
  }
  // What the drive would not do is told, as the status line tells it in
  // a terminal.
  const DriveActionResult done = DoDriveAction(action);
  if (!done.ok && tellNote_) tellNote_(Describe(action) + " was not done: " + done.text);
  return false;
}

void HeadlessFrontEnd::Poll(Machine& m) {
  if (SignalStopsRun(m)) return;
  if (next_ >= steps_.size()) return;
  const int polls = steps_.polls(next_);
  if (polls == 0) return;
  if (++pollsSeen_ < polls) return;
  DoNext(m);
}

void HeadlessFrontEnd::WaitForKey(Machine& m) {
  if (SignalStopsRun(m)) return;
  // The note is why the program asks what it asks now: told before the key
  // that answers it.
  if (std::string note = m.TakeNote(); !note.empty() && tellNote_) tellNote_(note);
  screens_.Write(m);
  while (next_ < steps_.size()) {
    if (DoNext(m)) return;
  }
  throw KeysExhausted{};
}

void HeadlessFrontEnd::TimedWait(Machine&, int) {}

}  // namespace pc
