// What a terminal key means to floppyset: a key for the DOS program, or a
// machine key that the program never sees. Pure functions, no terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "frontend/shared/drive_action.h"
#include "platform/machine.h"

namespace pc {

enum class TermEventKind {
  kNone,        // nothing the program or the machine takes
  kKey,         // a key for the program
  kNextDisk,    // Ctrl-F4: the next disk of the run's drive
  kMachineKey,  // Ctrl-]: a machine action follows
  kResize,      // the terminal changed size
};

struct TermEvent {
  TermEventKind kind = TermEventKind::kNone;
  Key key{};
  char32_t text = 0;  // the character typed, 0 for keys without one
  friend bool operator==(const TermEvent&, const TermEvent&) = default;
};

// Decodes one input from the terminal: a character (keyCode false; code is
// its Unicode value) or a curses KEY_ code (keyCode true). alt: an Esc came
// right before it, as terminals send Alt with a key.
TermEvent DecodeTerminalInput(int code, bool keyCode, bool alt);

// A stand-in from plain ASCII for a code page 437 character, for terminals
// that cannot show Unicode.
char AsciiFallback(uint8_t ch);

// The machine key Ctrl-] and what follows it: an action letter (n next,
// b back to the previous disk, e eject, i insert, p protect, u unprotect,
// w wear), then the drive letter (Enter for the run's drive), then for
// insert the image's path, for wear the sectors that fail (FIRST-LAST).
// Ctrl-] twice
// types Ctrl-] for the program; Esc cancels.
class MachineKeyPrompt {
 public:
  // What the floppy drive of a letter holds (nullopt: no floppy drive).
  using DriveLookup = std::function<std::optional<FloppyStatus>(char letter)>;

  // lookup, when given, lets wear refuse a drive without a disk before it
  // asks for the sectors.
  explicit MachineKeyPrompt(char defaultDrive = 'A', DriveLookup lookup = {})
      : defaultDrive_(defaultDrive), lookup_(std::move(lookup)) {}

  struct Outcome {
    std::optional<DriveAction> action;  // the action to do now
    std::optional<Key> key;             // a key for the program
    std::string note;                   // what to tell the user, when cancelled
  };

  // Starts the prompt (Ctrl-] was typed).
  void Begin();
  // True while the prompt waits for more.
  bool active() const { return stage_ != Stage::kIdle; }
  // Feeds one event; answers what it gave (nothing while the prompt goes on).
  Outcome Feed(const TermEvent& event);
  // Answers the status-line text of the prompt.
  std::string Prompt() const;
  // Answers what was typed at the prompt so far (an image's path), the end of Prompt().
  const std::string& typed() const { return path_; }

 private:
  enum class Stage { kIdle, kAction, kDrive, kPath };
  Outcome Cancel(std::string note);

  char defaultDrive_;
  DriveLookup lookup_;
  Stage stage_ = Stage::kIdle;
  DriveActionKind kind_ = DriveActionKind::kNext;
  char drive_ = 'A';
  std::string path_;  // UTF-8
};

}  // namespace pc
