/*
 * Tests the script reader from both sides: readable scripts are compared step by step with values
 * built by hand, and unreadable ones must throw with a message that tells the place or the cause.
 * Steps() unpacks a script through operator[], so the comparisons cover the packed records as well
 * as the parsing. A further test bounds the memory a long script may hold.
 */
#include "frontend/shared/key_script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pc::DriveAction;
using pc::DriveActionKind;
using pc::Key;
using pc::ScriptStep;

// The scan code is written out by each case, so the expected values do not come from the tables of
// keys.cpp that the parser relies on.
ScriptStep K(uint8_t ch, uint8_t scan, int polls = 0) {
  return ScriptStep{polls, Key{ch, scan}};
}
// An image left out is the empty string, which is what the actions without a path must compare
// equal to.
ScriptStep A(DriveActionKind kind, char drive, const char* image = "", int polls = 0) {
  return ScriptStep{polls, DriveAction{kind, drive, image}};
}
// The steps of a script as values.
std::vector<ScriptStep> Steps(const pc::KeyScript& script) {
  std::vector<ScriptStep> steps;
  for (size_t i = 0; i < script.size(); ++i) steps.push_back(script[i]);
  return steps;
}

TEST(KeyScript, ReadsKeysAndActions) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<ScriptStep> steps;
  };
  // In the code page case U+00E9 and U+2591 become the bytes 82h and B0h with scan code 0, as no
  // key types them. In the insert of c:x.img only the first colon ends the drive; the second
  // belongs to the path.
  const Case cases[] = {
      {"empty", "", {}},
      {"characters", "aZ1", {K('a', 0x1E), K('Z', 0x2C), K('1', 0x02)}},
      {"named keys",
       "{Enter}{Esc}{Ctrl-C}{F1}{Up}",
       {K(0x0D, 0x1C), K(0x1B, 0x01), K(3, 0x2E), K(0, 0x3B), K(0, 0x48)}},
      {"a brace", "{{x", {K('{', 0x1A), K('x', 0x2D)}},
      {"a closing brace stands for itself", "}", {K('}', 0x1B)}},
      {"line ends are ignored", "y\n{Enter}\r\n", {K('y', 0x15), K(0x0D, 0x1C)}},
      {"code page 437 characters", "\xC3\xA9\xE2\x96\x91", {K(0x82, 0), K(0xB0, 0)}},
      {"next disk", "x{next A}y", {K('x', 0x2D), A(DriveActionKind::kNext, 'A'), K('y', 0x15)}},
      {"drive letters in any case, colon optional",
       "{eject b:}{protect a}{unprotect B}",
       {A(DriveActionKind::kEject, 'B'), A(DriveActionKind::kProtect, 'A'),
        A(DriveActionKind::kUnprotect, 'B')}},
      {"insert with a path",
       "{insert A:/tmp/my disk.img}",
       {A(DriveActionKind::kInsert, 'A', "/tmp/my disk.img")}},
      {"insert with a drive-letter path",
       "{insert b:c:x.img}",
       {A(DriveActionKind::kInsert, 'B', "c:x.img")}},
      {"polls before a key", "{polls 3}{Ctrl-C}y", {K(3, 0x2E, 3), K('y', 0x15)}},
      {"polls before an action", "{polls 1}{next A}", {A(DriveActionKind::kNext, 'A', "", 1)}},
      {"action words in any case", "{NEXT A}", {A(DriveActionKind::kNext, 'A')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::KeyScript script;
    // The script is declared ahead of the macro because the macro runs its statement in a block of
    // its own.
    ASSERT_NO_THROW(script = pc::ParseKeyScript(c.script));
    EXPECT_EQ(Steps(script), c.steps);
    // This packs the list through the constructor, without the parser, so an error in packing can
    // be told from one in reading.
    EXPECT_EQ(Steps(pc::KeyScript(c.steps)), c.steps) << "the steps kept as they were given";
  }
}

TEST(KeyScript, ManyKeysCostARecordEach) {
  // The two 32-bit numbers of a record take 8 bytes, which leaves 4 for the key, the action and
  // the drive.
  static_assert(pc::KeyScript::kStepBytes <= 12, "a step is a small record");
  struct Case {
    const char* name;
    std::string script;
    size_t steps;
  };
  // The count is 1,048,576, a multiple of four, as the actions case needs to reach it in groups of
  // four steps.
  constexpr size_t kKeys = 1 << 20;
  const Case cases[] = {
      {"characters", std::string(kKeys, 'x'), kKeys},
      {"named keys",
       [] {
         std::string s;
         // The polls prefix belongs to the key after it and is no step of its own, so each turn of
         // the loop adds one step.
         for (size_t i = 0; i < kKeys; ++i) s += i % 2 ? "{Enter}" : "{polls 2}{F1}";
         return s;
       }(),
       kKeys},
      {"actions",
       [] {
         std::string s;
         // Three actions and the key y make four steps, one of them an insert.
         for (size_t i = 0; i < kKeys / 4; ++i) s += "{next A}{protect B}{insert A:d.img}y";
         return s;
       }(),
       kKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pc::KeyScript script = pc::ParseKeyScript(c.script);
    ASSERT_EQ(script.size(), c.steps);
    // The inserts' paths are the only other thing held.
    const size_t inserts = c.steps / 4 * (c.name == std::string("actions"));
    // The comparison of names counts as 0 or 1, so just the actions case is allowed path objects:
    // 1,048,576 / 4 = 262,144 of them.
    EXPECT_LE(script.BytesHeld(),
              c.steps * pc::KeyScript::kStepBytes + inserts * sizeof(std::filesystem::path))
        << "bytes a step: " << static_cast<double>(script.BytesHeld()) / c.steps;
  }
}

TEST(KeyScript, BadScriptsAreRefusedWithTheirPlace) {
  struct Case {
    const char* script;
    const char* message;
  };
  // Places count from 1, so the brace in "ab{Foo}" is character 3. A {polls N} with nothing after
  // it is reported where it starts, not at the end of the script.
  const Case cases[] = {
      {"ab{Foo}", "character 3: unknown key {Foo}"},
      {"{Enter", "character 1: a '{' without its '}'"},
      {"x{", "character 2: a '{' without its '}'"},
      {"{}", "unknown key {}"},
      {"{next}", "{next}: name the drive, as in {next A}"},
      {"{next AB}", "name the drive"},
      {"{next 1}", "name the drive"},
      {"{insert A}", "{insert A:PATH}"},
      {"{insert A:}", "{insert A:PATH}"},
      {"{insert /x.img}", "{insert A:PATH}"},
      {"{polls}", "count of polls"},
      {"{polls 0}x", "count of polls"},
      {"{polls -2}x", "count of polls"},
      {"{polls 3x}x", "count of polls"},
      {"{polls 99999999999}x", "count of polls"},
      {"{polls 2}{polls 3}x", "two {polls N} in a row"},
      {"ab{polls 2}", "character 3: {polls N} at the end"},
      {"\xE2\x82\xAC", "character 1: the character is not in code page 437"},
      {"a\xC3", "character 2: the script is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      pc::ParseKeyScript(c.script);
      ADD_FAILURE() << "accepted";
    } catch (const pc::KeyScriptError& e) {
      // Searching for a part lets a case leave out the place where only the cause matters.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
