#include "frontend/headless/headless.h"

#include "frontend/shared/signals.h"

namespace pc {

HeadlessFrontEnd::HeadlessFrontEnd(KeyScript script, ScreenSeries screens, ActionDoer doAction,
                                   NoteTeller tellNote)
    : steps_(std::move(script)),
      screens_(std::move(screens)),
      doAction_(std::move(doAction)),
      tellNote_(std::move(tellNote)) {
  if (!doAction_) doAction_ = [](const DriveAction& a) { DoDriveAction(a); };
}

bool HeadlessFrontEnd::DoNext(Machine& m) {
  const ScriptStep step = steps_[next_++];
  pollsSeen_ = 0;
  if (const Key* key = std::get_if<Key>(&step.what)) {
    m.PushKey(*key);
    return true;
  }
  doAction_(std::get<DriveAction>(step.what));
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
