#include "frontend/terminal/key_decode.h"

#include <curses.h>

#include <cstdlib>

#include "frontend/shared/home_folder.h"
#include "frontend/shared/key_script.h"
#include "frontend/shared/keys.h"

namespace pc {

namespace {

constexpr int kCtrlF4 = KEY_F(28);

TermEvent KeyEvent(Key k, char32_t text = 0) {
  return TermEvent{TermEventKind::kKey, k, text};
}

std::optional<Key> CursorKey(int code) {
  switch (code) {
    case KEY_UP:
      return Key{0, scan::kUp};
    case KEY_DOWN:
      return Key{0, scan::kDown};
    case KEY_LEFT:
      return Key{0, scan::kLeft};
    case KEY_RIGHT:
      return Key{0, scan::kRight};
    case KEY_HOME:
    case KEY_A1:
    case KEY_FIND:
      return Key{0, scan::kHome};
    case KEY_END:
    case KEY_C1:
    case KEY_SELECT:
      return Key{0, scan::kEnd};
    case KEY_PPAGE:
    case KEY_A3:
      return Key{0, scan::kPgUp};
    case KEY_NPAGE:
    case KEY_C3:
      return Key{0, scan::kPgDn};
    case KEY_B2:
      return Key{0, 0x4C};
    case KEY_IC:
      return Key{0, scan::kIns};
    case KEY_DC:
      return Key{0, scan::kDel};
    case KEY_BACKSPACE:
      return Key{0x08, scan::kBackspace};
    case KEY_ENTER:
      return Key{0x0D, scan::kEnter};
    case KEY_BTAB:
      return Key{0, scan::kTab};
    default:
      return std::nullopt;
  }
}

// Curses numbers shifted, control and alt function keys on from F13 in
// blocks of twelve, as xterm sends them.
std::optional<Key> FunctionKeyCode(int code) {
  if (code < KEY_F(1) || code > KEY_F(60)) return std::nullopt;
  int index = code - KEY_F(1);
  int n = index % 12 + 1;
  switch (index / 12) {
    case 0:
      return FunctionKey(n, KeyModifier::kNone);
    case 1:
      return FunctionKey(n, KeyModifier::kShift);
    case 2:
    case 3:
      return FunctionKey(n, KeyModifier::kCtrl);
    default:
      return FunctionKey(n, KeyModifier::kAlt);
  }
}

}  // namespace

TermEvent DecodeTerminalInput(int code, bool keyCode, bool alt) {
  if (keyCode) {
    if (code == KEY_RESIZE) return TermEvent{TermEventKind::kResize};
    if (code == kCtrlF4) return TermEvent{TermEventKind::kNextDisk};
    if (std::optional<Key> k = CursorKey(code)) return KeyEvent(*k);
    if (std::optional<Key> k = FunctionKeyCode(code)) return KeyEvent(*k);
    return TermEvent{};
  }
  if (code < 0) return TermEvent{};
  char32_t u = static_cast<char32_t>(code);
  switch (u) {
    case 0x1D:
      return TermEvent{TermEventKind::kMachineKey};
    case 0x7F:
    case 0x08:
      return KeyEvent(Key{0x08, scan::kBackspace});
    case 0x0A:
    case 0x0D:
      return KeyEvent(Key{0x0D, scan::kEnter});
    default:
      break;
  }
  if (alt) {
    if (std::optional<Key> k = AltLetter(static_cast<char>(u < 0x80 ? u : 0))) return KeyEvent(*k);
  }
  std::optional<uint8_t> ch = UnicodeToCp437(u);
  if (!ch) return TermEvent{};
  return KeyEvent(KeyForCharacter(*ch), u >= 0x20 ? u : 0);
}

char AsciiFallback(uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<char>(ch);
  if (ch == 0) return ' ';
  if (ch == 0xB3 || ch == 0xBA) return '|';
  if (ch == 0xC4 || ch == 0xCD) return '-';
  if (ch >= 0xB4 && ch <= 0xDA) return '+';
  if ((ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDB && ch <= 0xDF)) return '#';
  if (ch == 0xFA || ch == 0xF9 || ch == 0x07) return '.';
  return '?';
}

void MachineKeyPrompt::Begin() {
  stage_ = Stage::kAction;
  path_.clear();
}

MachineKeyPrompt::Outcome MachineKeyPrompt::Cancel(std::string note) {
  stage_ = Stage::kIdle;
  path_.clear();
  return Outcome{std::nullopt, std::nullopt, std::move(note)};
}

MachineKeyPrompt::Outcome MachineKeyPrompt::Feed(const TermEvent& event) {
  bool esc = event.kind == TermEventKind::kKey && event.key.ch == 0x1B;
  bool enter = event.kind == TermEventKind::kKey && event.key.ch == 0x0D;
  char letter = event.text < 0x80 ? static_cast<char>(event.text) : 0;
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  switch (stage_) {
    case Stage::kIdle:
      return Outcome{};
    case Stage::kAction: {
      if (event.kind == TermEventKind::kMachineKey) {
        stage_ = Stage::kIdle;
        return Outcome{std::nullopt, KeyForCharacter(0x1D), {}};
      }
      if (event.kind == TermEventKind::kResize) return Outcome{};
      if (esc) return Cancel("disk keys: nothing done");
      switch (letter) {
        case 'N':
          kind_ = DriveActionKind::kNext;
          break;
        case 'B':
          kind_ = DriveActionKind::kPrev;
          break;
        case 'E':
          kind_ = DriveActionKind::kEject;
          break;
        case 'I':
          kind_ = DriveActionKind::kInsert;
          break;
        case 'P':
          kind_ = DriveActionKind::kProtect;
          break;
        case 'U':
          kind_ = DriveActionKind::kUnprotect;
          break;
        case 'W':
          kind_ = DriveActionKind::kBad;
          break;
        default:
          return Cancel("that is no disk key; nothing done");
      }
      stage_ = Stage::kDrive;
      return Outcome{};
    }
    case Stage::kDrive: {
      if (event.kind == TermEventKind::kResize) return Outcome{};
      if (esc) return Cancel("disk keys: nothing done");
      if (enter) {
        drive_ = defaultDrive_;
      } else if (letter >= 'A' && letter <= 'Z') {
        drive_ = letter;
      } else {
        return Cancel("that is no drive letter; nothing done");
      }
      if (kind_ == DriveActionKind::kBad && lookup_) {
        const std::optional<FloppyStatus> status = lookup_(drive_);
        const std::string name(1, drive_);
        if (!status) return Cancel(name + ": is no floppy drive; nothing worn");
        if (status->holds != FloppyStatus::Holds::kDisk)
          return Cancel(name + ": empty: no disk to wear");
      }
      if (kind_ == DriveActionKind::kInsert || kind_ == DriveActionKind::kBad) {
        stage_ = Stage::kPath;
        return Outcome{};
      }
      stage_ = Stage::kIdle;
      return Outcome{DriveAction{kind_, drive_, {}}, std::nullopt, {}};
    }
    case Stage::kPath: {
      if (event.kind == TermEventKind::kResize) return Outcome{};
      const bool wear = kind_ == DriveActionKind::kBad;
      if (esc) return Cancel(wear ? "no sectors worn" : "no image inserted");
      if (enter && wear) {
        DriveAction action;
        action.kind = DriveActionKind::kBad;
        if (!ParseWornRange(std::string(1, drive_) + ":" + path_, action)) {
          return Cancel("write the sectors as FIRST-LAST (1000-1017); nothing worn");
        }
        stage_ = Stage::kIdle;
        path_.clear();
        return Outcome{action, std::nullopt, {}};
      }
      if (enter) {
        if (path_.empty()) return Cancel("no image named; nothing inserted");
        const std::string path = InHomeFolder(path_);
        stage_ = Stage::kIdle;
        path_.clear();
        return Outcome{DriveAction{DriveActionKind::kInsert, drive_, path}, std::nullopt, {}};
      }
      if (event.kind == TermEventKind::kKey && event.key.ch == 0x08) {
        while (!path_.empty() && (static_cast<uint8_t>(path_.back()) & 0xC0) == 0x80)
          path_.pop_back();
        if (!path_.empty()) path_.pop_back();
        return Outcome{};
      }
      char32_t u = event.text;
      if (u < 0x20 || u > 0x10FFFF) return Outcome{};
      pc::AppendUtf8(path_, u);
      return Outcome{};
    }
  }
  return Outcome{};
}

std::string MachineKeyPrompt::Prompt() const {
  static const char* const kNames[] = {"Next disk", "Eject",     "Insert",
                                       "Protect",   "Unprotect", "Wear sectors",
                                       "Previous disk"};
  std::string drive = std::string(1, defaultDrive_);
  switch (stage_) {
    case Stage::kIdle:
      return {};
    case Stage::kAction:
      return "Disk: n next disk  b back  e eject  i insert  p protect  u unprotect  w wear";
    case Stage::kDrive:
      return std::string(kNames[static_cast<int>(kind_)]) + ": drive letter (Enter for " + drive +
             ":, Esc cancels)";
    case Stage::kPath:
      if (kind_ == DriveActionKind::kBad) {
        return "Sectors of " + std::string(1, drive_) + ": that fail (FIRST-LAST): " + path_;
      }
      return "Insert into " + std::string(1, drive_) + ": image file: " + path_;
  }
  return {};
}

}  // namespace pc
