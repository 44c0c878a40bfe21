/*
 * Checks the key tables against scan codes written out by hand, then the way between Unicode and
 * the code page, and last the UTF-8 decoder that keys.h passes on. The tests are tables of cases,
 * with a trace naming the case that failed.
 */
#include "frontend/shared/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pc::Key;

TEST(Keys, CharactersCarryTheScanCodeOfTheirKey) {
  struct Case {
    uint8_t ch;
    uint8_t scan;
  };
  // Characters that share a key stand side by side, such as '1' and '!' with 02h. The codes 3, 1
  // and 26 are Ctrl-C, Ctrl-A and Ctrl-Z, and 82h stands for the characters without a key.
  const Case cases[] = {
      {'a', 0x1E}, {'A', 0x1E}, {'q', 0x10},  {'Z', 0x2C},    {'m', 0x32},  {'y', 0x15},
      {'1', 0x02}, {'!', 0x02}, {'0', 0x0B},  {')', 0x0B},    {'9', 0x0A},  {' ', 0x39},
      {'-', 0x0C}, {'_', 0x0C}, {'=', 0x0D},  {'+', 0x0D},    {'[', 0x1A},  {'{', 0x1A},
      {']', 0x1B}, {'}', 0x1B}, {';', 0x27},  {':', 0x27},    {'\'', 0x28}, {'"', 0x28},
      {'`', 0x29}, {'~', 0x29}, {'\\', 0x2B}, {'|', 0x2B},    {',', 0x33},  {'<', 0x33},
      {'.', 0x34}, {'>', 0x34}, {'/', 0x35},  {'?', 0x35},    {'*', 0x09},  {'@', 0x03},
      {'^', 0x07}, {'&', 0x08}, {'\r', 0x1C}, {'\x1B', 0x01}, {'\t', 0x0F}, {'\b', 0x0E},
      {3, 0x2E},   {1, 0x1E},   {26, 0x2C},   {0x82, 0x00},
  };
  for (const Case& c : cases) {
    // std::to_string takes the code as a number, so control characters stay readable in the trace.
    SCOPED_TRACE("character " + std::to_string(c.ch));
    EXPECT_EQ(pc::KeyForCharacter(c.ch), (Key{c.ch, c.scan}));
  }
}

TEST(Keys, NamesOfKeys) {
  struct Case {
    const char* name;
    Key key;
  };
  const Case cases[] = {
      {"Enter", {0x0D, 0x1C}},     {"Esc", {0x1B, 0x01}},    {"Tab", {0x09, 0x0F}},
      {"Backspace", {0x08, 0x0E}}, {"Ctrl-C", {0x03, 0x2E}}, {"ctrl-c", {0x03, 0x2E}},
      {"F1", {0, 0x3B}},           {"F10", {0, 0x44}},       {"F11", {0, 0x85}},
      {"F12", {0, 0x86}},          {"Shift-F1", {0, 0x54}},  {"Ctrl-F4", {0, 0x61}},
      {"Alt-F12", {0, 0x8C}},      {"Up", {0, 0x48}},        {"Down", {0, 0x50}},
      {"Left", {0, 0x4B}},         {"Right", {0, 0x4D}},     {"Home", {0, 0x47}},
      {"End", {0, 0x4F}},          {"PgUp", {0, 0x49}},      {"PgDn", {0, 0x51}},
      {"Ins", {0, 0x52}},          {"Del", {0, 0x53}},       {"Alt-A", {0, 0x1E}},
      {"alt-x", {0, 0x2D}},        {"Space", {0x20, 0x39}},  {"ENTER", {0x0D, 0x1C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Key> key = pc::NamedKey(c.name);
    // The test has to stop here on failure, as reading an empty optional below is undefined.
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, c.key);
  }
  // These lie just outside the rules: numbers past either end, a leading zero, a digit or two
  // letters after a modifier, and Shift with a letter.
  for (const char* bad :
       {"F0", "F13", "F01", "Ctrl-1", "Alt-", "Enterr", "", "Alt-AB", "Shift-A"}) {
    EXPECT_FALSE(pc::NamedKey(bad).has_value()) << bad;
  }
}

TEST(Keys, EveryCodePageCharacterMapsBack) {
  for (int b = 1; b < 256; ++b) {
    // Bytes below 20h go out as their pictures and must come back through the second search of
    // UnicodeToCp437. If two bytes had the same picture, only one of them could pass.
    std::optional<uint8_t> back = pc::UnicodeToCp437(pc::Cp437ToUnicode(static_cast<uint8_t>(b)));
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(pc::UnicodeToCp437(U'A'), 'A');
  // The control character itself maps to 09h, just as the picture of that byte does in the loop
  // above.
  EXPECT_EQ(pc::UnicodeToCp437(U'\t'), '\t');
  EXPECT_FALSE(pc::UnicodeToCp437(U'\u20AC').has_value());  // the euro sign
  EXPECT_FALSE(pc::UnicodeToCp437(U'\u00C0').has_value());
}

TEST(Keys, Utf8Decoding) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    char32_t value;
    size_t length;
  };
  // The overlong case spells '/' (2Fh) in two bytes, and the surrogate case spells U+D800; both
  // have the right bit pattern but are not valid UTF-8.
  const Case cases[] = {
      {"ascii", "a", true, U'a', 1},
      {"two bytes", "\xC3\xA9", true, 0xE9, 2},
      {"three bytes", "\xE2\x96\x91", true, 0x2591, 3},
      {"four bytes", "\xF0\x9F\x98\x80", true, 0x1F600, 4},
      {"lone continuation", "\x80", false, 0, 0},
      {"cut short", "\xE2\x96", false, 0, 0},
      {"overlong", "\xC0\xAF", false, 0, 0},
      {"surrogate", "\xED\xA0\x80", false, 0, 0},
      {"bad continuation", "\xC3\x41", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t pos = 0;
    char32_t out = 0;
    EXPECT_EQ(pc::NextUtf8(c.text, pos, out), c.ok);
    // A refused character must leave the position where it was, hence the length 0 in the failing
    // cases.
    EXPECT_EQ(pos, c.length);
    if (c.ok) {
      EXPECT_EQ(out, c.value);
    }
  }
}

}  // namespace
