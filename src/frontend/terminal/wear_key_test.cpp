// Worn sectors as a machine action: {bad A:FIRST-LAST} in a key script, and
// Ctrl-] w with the sectors typed at the status line's prompt.
#include <gtest/gtest.h>

#include "frontend/shared/key_script.h"
#include "frontend/terminal/key_decode.h"
#include "support/typed_keys.h"

namespace {

using pc::DriveAction;
using pc::DriveActionKind;
using pc::Key;
using pc::TermEvent;
using pc::TermEventKind;
using termtest::Typed;

DriveAction Bad(char drive, uint32_t first, uint32_t last) {
  DriveAction a;
  a.kind = DriveActionKind::kBad;
  a.drive = drive;
  a.first = first;
  a.last = last;
  return a;
}

TEST(WearAction, KeyScriptReadsTheDriveAndTheSectors) {
  struct Row {
    const char* script;
    DriveAction action;
  };
  const Row rows[] = {
      {"{bad A:1000-1017}", Bad('A', 1000, 1017)},
      {"{bad b:7}", Bad('B', 7, 7)},
      {"{BAD A:0-2879}", Bad('A', 0, 2879)},
  };
  for (const Row& row : rows) {
    const auto steps = pc::ParseKeyScript(row.script);
    ASSERT_EQ(steps.size(), 1u) << row.script;
    EXPECT_EQ(std::get<DriveAction>(steps[0].what), row.action) << row.script;
    EXPECT_EQ(pc::Describe(row.action), "{bad " + std::string(1, row.action.drive) + ":" +
                                            std::to_string(row.action.first) + "-" +
                                            std::to_string(row.action.last) + "}");
  }
  for (const char* bad : {"{bad A}", "{bad A:}", "{bad A:9-3}", "{bad A:1-x}", "{bad :1-2}",
                          "{bad A:-1}", "{bad A:1-99999999999}"}) {
    EXPECT_THROW(pc::ParseKeyScript(bad), pc::KeyScriptError) << bad;
  }
}

TEST(WearAction, CtrlBracketWAsksForTheSectorsOnTheStatusLine) {
  const TermEvent enter{TermEventKind::kKey, Key{0x0D, 0x1C}, 0};
  const TermEvent esc{TermEventKind::kKey, Key{0x1B, 0x01}, 0};
  pc::MachineKeyPrompt prompt('A');
  prompt.Begin();
  EXPECT_NE(prompt.Prompt().find("w wear"), std::string::npos) << prompt.Prompt();
  prompt.Feed(Typed('w'));
  prompt.Feed(enter);
  for (char c : std::string("1000-1017")) prompt.Feed(Typed(static_cast<unsigned char>(c)));
  EXPECT_EQ(prompt.Prompt(), "Sectors of A: that fail (FIRST-LAST): 1000-1017");
  auto out = prompt.Feed(enter);
  ASSERT_TRUE(out.action.has_value());
  EXPECT_EQ(*out.action, Bad('A', 1000, 1017));
  EXPECT_FALSE(prompt.active());

  // A range that is none cancels with a word on how to write it; Esc cancels.
  prompt.Begin();
  prompt.Feed(Typed('w'));
  prompt.Feed(Typed('b'));
  prompt.Feed(Typed('x'));
  out = prompt.Feed(enter);
  EXPECT_FALSE(out.action.has_value());
  EXPECT_NE(out.note.find("FIRST-LAST"), std::string::npos) << out.note;
  prompt.Begin();
  prompt.Feed(Typed('w'));
  prompt.Feed(Typed('b'));
  out = prompt.Feed(esc);
  EXPECT_FALSE(out.action.has_value());
  EXPECT_EQ(out.note, "no sectors worn");
}

// A drive without a disk, or a letter of no floppy drive, is refused as
// soon as the drive is named: the sectors are never asked for.
TEST(WearAction, CtrlBracketWRefusesADriveWithoutADiskBeforeTheSectors) {
  using Holds = pc::FloppyStatus::Holds;
  struct Row {
    const char* name;
    std::optional<Holds> holds;  // nullopt: no floppy drive
    std::string note;            // empty: the sectors are asked for
  };
  const Row rows[] = {
      {"a disk in the drive", Holds::kDisk, ""},
      {"an empty drive", Holds::kNothing, "A: empty: no disk to wear"},
      {"a real drive without a medium", Holds::kNoMedium, "A: empty: no disk to wear"},
      {"no floppy drive", std::nullopt, "A: is no floppy drive; nothing worn"},
  };
  const TermEvent enter{TermEventKind::kKey, Key{0x0D, 0x1C}, 0};
  for (const Row& row : rows) {
    char asked = 0;
    pc::MachineKeyPrompt prompt('A', [&](char letter) -> std::optional<pc::FloppyStatus> {
      asked = letter;
      if (!row.holds) return std::nullopt;
      pc::FloppyStatus s;
      s.letter = letter;
      s.holds = *row.holds;
      return s;
    });
    prompt.Begin();
    prompt.Feed(Typed('w'));
    const auto out = prompt.Feed(enter);
    EXPECT_EQ(asked, 'A') << row.name;
    EXPECT_FALSE(out.action.has_value()) << row.name;
    EXPECT_EQ(out.note, row.note) << row.name;
    EXPECT_EQ(prompt.active(), row.note.empty()) << row.name;
    if (row.note.empty()) {
      EXPECT_EQ(prompt.Prompt(), "Sectors of A: that fail (FIRST-LAST): ") << row.name;
    }
  }
}

}  // namespace
