// Key scripts: the keys a headless run types and the machine actions it
// does. Characters stand for themselves; {Name} is a key ({Enter}, {F1},
// {Ctrl-C}, {Alt-X}, ...); {{ is a brace; {next A}, {eject A},
// {insert A:PATH}, {protect A}, {unprotect A}, {bad A:FIRST-LAST} are
// machine actions; {polls N}
// before a key or an action hands it to the N-th keyboard poll from there
// instead of the next wait for a key. Line ends are ignored.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frontend/headless/drive_action.h"
#include "platform/machine.h"

namespace pc {

struct ScriptStep {
  // 0: at the next wait for a key; N: at the N-th poll from the moment the
  // step is reached (an earlier wait for a key takes it too).
  int polls = 0;
  std::variant<Key, DriveAction> what;
  friend bool operator==(const ScriptStep&, const ScriptStep&) = default;
};

// A script that cannot be read; the message names the place and the cause.
struct KeyScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads "A:FIRST-LAST" (or "A:N", one sector) into the drive and sectors of
// a kBad action; answers false when the text is no such range.
bool ParseWornRange(std::string_view text, DriveAction& action);

// Answers the steps of a script, in order; throws KeyScriptError.
std::vector<ScriptStep> ParseKeyScript(std::string_view script);

// Answers an error text for the first action whose drive letter names no
// floppy drive of the current machine or whose image does not exist; empty
// when every action can be done.
std::string CheckScriptActions(const std::vector<ScriptStep>& steps);

}  // namespace pc
