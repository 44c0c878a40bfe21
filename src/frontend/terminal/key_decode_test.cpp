#include "frontend/terminal/key_decode.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/typed_keys.h"

namespace {

using pc::DriveAction;
using pc::DriveActionKind;
using pc::Key;
using pc::TermEvent;
using pc::TermEventKind;
using termtest::Typed;

TermEvent K(uint8_t ch, uint8_t scan, char32_t text = 0) {
  return TermEvent{TermEventKind::kKey, Key{ch, scan}, text};
}
TermEvent E(TermEventKind kind) {
  return TermEvent{kind};
}

TEST(TerminalKeys, DecodingTable) {
  struct Case {
    const char* name;
    int code;
    bool keyCode;
    bool alt;
    TermEvent event;
  };
  const Case cases[] = {
      {"letter", 'a', false, false, K('a', 0x1E, U'a')},
      {"capital", 'Y', false, false, K('Y', 0x15, U'Y')},
      {"digit", '7', false, false, K('7', 0x08, U'7')},
      {"blank", ' ', false, false, K(' ', 0x39, U' ')},
      {"Ctrl-C arrives as code 3", 3, false, false, K(3, 0x2E)},
      {"Enter sends CR", '\r', false, false, K(0x0D, 0x1C)},
      {"Enter sends LF", '\n', false, false, K(0x0D, 0x1C)},
      {"keypad Enter", KEY_ENTER, true, false, K(0x0D, 0x1C)},
      {"Esc", 27, false, false, K(0x1B, 0x01)},
      {"Tab", '\t', false, false, K(0x09, 0x0F)},
      {"Shift-Tab", KEY_BTAB, true, false, K(0, 0x0F)},
      {"Backspace as DEL", 0x7F, false, false, K(0x08, 0x0E)},
      {"Backspace as Ctrl-H", 0x08, false, false, K(0x08, 0x0E)},
      {"Backspace key code", KEY_BACKSPACE, true, false, K(0x08, 0x0E)},
      {"F1", KEY_F(1), true, false, K(0, 0x3B)},
      {"F10", KEY_F(10), true, false, K(0, 0x44)},
      {"F11", KEY_F(11), true, false, K(0, 0x85)},
      {"F12", KEY_F(12), true, false, K(0, 0x86)},
      {"Shift-F1", KEY_F(13), true, false, K(0, 0x54)},
      {"Ctrl-F1", KEY_F(25), true, false, K(0, 0x5E)},
      {"Alt-F2", KEY_F(50), true, false, K(0, 0x69)},
      {"Up", KEY_UP, true, false, K(0, 0x48)},
      {"Down", KEY_DOWN, true, false, K(0, 0x50)},
      {"Left", KEY_LEFT, true, false, K(0, 0x4B)},
      {"Right", KEY_RIGHT, true, false, K(0, 0x4D)},
      {"Home", KEY_HOME, true, false, K(0, 0x47)},
      {"End", KEY_END, true, false, K(0, 0x4F)},
      {"PgUp", KEY_PPAGE, true, false, K(0, 0x49)},
      {"PgDn", KEY_NPAGE, true, false, K(0, 0x51)},
      {"Ins", KEY_IC, true, false, K(0, 0x52)},
      {"Del", KEY_DC, true, false, K(0, 0x53)},
      {"Alt-X", 'x', false, true, K(0, 0x2D)},
      {"Alt with a digit types the digit", '5', false, true, K('5', 0x06, U'5')},
      {"code page 437 letter", 0xE9, false, false, K(0x82, 0, 0xE9)},
      {"shade block", 0x2591, false, false, K(0xB0, 0, 0x2591)},
      {"not in the code page", 0x20AC, false, false, E(TermEventKind::kNone)},
      {"Ctrl-F4 is the machine's", KEY_F(28), true, false, E(TermEventKind::kNextDisk)},
      {"Ctrl-] is the machine's", 0x1D, false, false, E(TermEventKind::kMachineKey)},
      {"resize", KEY_RESIZE, true, false, E(TermEventKind::kResize)},
      {"unknown key code", KEY_MOUSE, true, false, E(TermEventKind::kNone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TermEvent e = pc::DecodeTerminalInput(c.code, c.keyCode, c.alt);
    EXPECT_EQ(e.kind, c.event.kind);
    EXPECT_EQ(e.key, c.event.key) << int(e.key.ch) << "/" << int(e.key.scan);
    EXPECT_EQ(e.text, c.event.text);
  }
}

TEST(TerminalKeys, AsciiStandIns) {
  EXPECT_EQ(pc::AsciiFallback('A'), 'A');
  EXPECT_EQ(pc::AsciiFallback(0), ' ');
  EXPECT_EQ(pc::AsciiFallback(0xCD), '-');
  EXPECT_EQ(pc::AsciiFallback(0xBA), '|');
  EXPECT_EQ(pc::AsciiFallback(0xC9), '+');
  EXPECT_EQ(pc::AsciiFallback(0xB1), '#');
  EXPECT_EQ(pc::AsciiFallback(0x82), '?');
}

// Typing a sequence after Ctrl-]: characters as the terminal sends them.
struct PromptCase {
  const char* name;
  std::vector<TermEvent> events;
  std::optional<DriveAction> action;
  std::optional<Key> key;
  bool noted;  // a cancel note is given
};

TEST(TerminalKeys, MachineKeyPrompt) {
  const TermEvent enter = K(0x0D, 0x1C), esc = K(0x1B, 0x01), bs = K(0x08, 0x0E);
  const PromptCase cases[] = {
      {"next disk of a named drive",
       {Typed('n'), Typed('b')},
       DriveAction{DriveActionKind::kNext, 'B', {}},
       {},
       false},
      {"Enter takes the run's drive",
       {Typed('N'), enter},
       DriveAction{DriveActionKind::kNext, 'D', {}},
       {},
       false},
      {"eject", {Typed('e'), Typed('a')}, DriveAction{DriveActionKind::kEject, 'A', {}}, {}, false},
      {"protect", {Typed('p'), enter}, DriveAction{DriveActionKind::kProtect, 'D', {}}, {}, false},
      {"unprotect",
       {Typed('u'), Typed('A')},
       DriveAction{DriveActionKind::kUnprotect, 'A', {}},
       {},
       false},
      {"insert with a path and a correction",
       {Typed('i'), Typed('a'), Typed('x'), Typed('y'), bs, Typed('.'), Typed('i'), Typed('m'),
        Typed('g'), enter},
       DriveAction{DriveActionKind::kInsert, 'A', "x.img"},
       {},
       false},
      {"insert with a Unicode path",
       {Typed('i'), enter, Typed(0xE9), Typed('x'), enter},
       DriveAction{DriveActionKind::kInsert, 'D', "\xC3\xA9x"},
       {},
       false},
      {"backspace over a Unicode character",
       {Typed('i'), enter, Typed('a'), Typed(0xE9), bs, enter},
       DriveAction{DriveActionKind::kInsert, 'D', "a"},
       {},
       false},
      {"insert without a path", {Typed('i'), enter, enter}, {}, {}, true},
      {"Esc at the action", {esc}, {}, {}, true},
      {"Esc at the drive", {Typed('n'), esc}, {}, {}, true},
      {"Esc at the path", {Typed('i'), Typed('a'), Typed('x'), esc}, {}, {}, true},
      {"an unknown action letter", {Typed('z')}, {}, {}, true},
      {"not a drive letter", {Typed('n'), Typed('1')}, {}, {}, true},
      {"Ctrl-] twice types it", {E(TermEventKind::kMachineKey)}, {}, Key{0x1D, 0x1B}, false},
      {"a resize changes nothing",
       {E(TermEventKind::kResize), Typed('e'), E(TermEventKind::kResize), Typed('b')},
       DriveAction{DriveActionKind::kEject, 'B', {}},
       {},
       false},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MachineKeyPrompt prompt('D');
    EXPECT_FALSE(prompt.active());
    prompt.Begin();
    EXPECT_TRUE(prompt.active());
    pc::MachineKeyPrompt::Outcome out;
    for (size_t i = 0; i < c.events.size(); ++i) {
      ASSERT_TRUE(prompt.active()) << "ended early, before event " << i;
      EXPECT_FALSE(prompt.Prompt().empty());
      out = prompt.Feed(c.events[i]);
      if (i + 1 < c.events.size()) {
        EXPECT_FALSE(out.action.has_value()) << "event " << i;
      }
    }
    EXPECT_FALSE(prompt.active());
    EXPECT_EQ(out.action, c.action);
    EXPECT_EQ(out.key, c.key);
    EXPECT_EQ(!out.note.empty(), c.noted) << out.note;
  }
}

TEST(TerminalKeys, PromptShowsThePathAsTyped) {
  pc::MachineKeyPrompt prompt;
  prompt.Begin();
  EXPECT_NE(prompt.Prompt().find("n next"), std::string::npos);
  prompt.Feed(Typed('i'));
  EXPECT_NE(prompt.Prompt().find("Enter for A:"), std::string::npos) << prompt.Prompt();
  prompt.Feed(Typed('b'));
  prompt.Feed(Typed('/'));
  prompt.Feed(Typed('t'));
  EXPECT_EQ(prompt.Prompt(), "Insert into B: image file: /t");
}

}  // namespace
