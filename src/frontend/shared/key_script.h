// Key scripts: the keys a headless run types and the machine actions it
// does. Characters stand for themselves; {Name} is a key ({Enter}, {F1},
// {Ctrl-C}, {Alt-X}, ...); {{ is a brace; {next A}, {eject A},
// {insert A:PATH}, {protect A}, {unprotect A}, {bad A:FIRST-LAST} are
// machine actions; {polls N}
// before a key or an action hands it to the N-th keyboard poll from there
// instead of the next wait for a key. Line ends are ignored.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frontend/shared/drive_action.h"
#include "platform/machine.h"
#include "platform/result.h"

namespace pc {

// One step of a script, as a value.
struct ScriptStep {
  // 0: at the next wait for a key; N: at the N-th poll from the moment the
  // step is reached (an earlier wait for a key takes it too).
  int polls = 0;
  std::variant<Key, DriveAction> what;
  friend bool operator==(const ScriptStep&, const ScriptStep&) = default;
};

// The steps of a script in order, kept small: a step is a record of
// kStepBytes (a key, or an action's kind and drive), and only the image
// paths of insert actions are kept apart, so that a script of many keys
// costs a few bytes a key.
class KeyScript {
  struct Record {
    int32_t polls = 0;
    uint32_t extra = 0;  // of an insert: its index in images_; of a wear: in worn_
    Key key{};           // of a key
    uint8_t action = 0;  // 0: a key; else 1 + the DriveActionKind
    char drive = 0;      // of an action
  };

 public:
  static constexpr size_t kStepBytes = sizeof(Record);

  KeyScript() = default;
  // The steps given (not explicit: a list of steps made by hand is a script).
  KeyScript(const std::vector<ScriptStep>& steps);  // NOLINT(google-explicit-constructor)

  // Makes room for that many steps, of which that many inserts.
  void Reserve(size_t steps, size_t inserts);
  void Append(const ScriptStep& step);
  size_t size() const { return steps_.size(); }
  bool empty() const { return steps_.empty(); }
  // Answers step i (below size()) as a value.
  ScriptStep operator[](size_t i) const;
  // Answers the polls of step i (below size()), as operator[] would.
  int polls(size_t i) const { return steps_[i].polls; }
  // Answers the bytes the script holds beyond the object itself.
  size_t BytesHeld() const;

 private:
  std::vector<Record> steps_;
  std::vector<std::filesystem::path> images_;
  std::vector<std::pair<uint32_t, uint32_t>> worn_;  // first and last sector of each wear
};

// A script that cannot be read; the message names the place and the cause.
struct KeyScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads "A:FIRST-LAST" (or "A:N", one sector) into the drive and sectors of
// a kBad action; answers false when the text is no such range.
bool ParseWornRange(std::string_view text, DriveAction& action);

// Answers the steps of a script, in order; throws KeyScriptError.
KeyScript ParseKeyScript(std::string_view script);

// Answers done when every action can be done, else the reason for the
// first action whose drive letter is not one of floppies (the letters of
// the machine's floppy drives, made or still to be made) or whose image
// does not exist.
Result<void> CheckScriptActions(const KeyScript& steps, std::string_view floppies);

}  // namespace pc
