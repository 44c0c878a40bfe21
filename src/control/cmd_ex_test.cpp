#include "control/cmd_ex.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace {

struct SplitCase {
  const char* name;
  std::string tail;
  int16_t maxWords;
  int16_t count;
  std::array<const char*, 3> words;
};

TEST(SplitArguments, TableOfLines) {
  const SplitCase cases[] = {
      {"empty line", "", 3, 0, {"", "", ""}},
      {"blanks and tabs only", "  \t \t\t  ", 3, 0, {"", "", ""}},
      {"three words", "A B *.DAT", 3, 3, {"A", "B", "*.DAT"}},
      {"runs of blanks and tabs separate once", "A \t  B\t\t*.DAT   ", 3, 3, {"A", "B", "*.DAT"}},
      {"more words than the maximum", "A B C D E", 3, 3, {"A", "B", "C"}},
      {"the next word ends the scan", "A B CCC DDD", 2, 2, {"A", "B", ""}},
      {"maximum 0", "A B C", 0, 0, {"", "", ""}},
      {"maximum 1", "A B C", 1, 1, {"A", "", ""}},
      {"/B is a word", "/B A B", 3, 3, {"/B", "A", "B"}},
      {"slash and comma belong to words", "A: X,Y/Z *.?A?", 3, 3, {"A:", "X,Y/Z", "*.?A?"}},
      {"leading tab is a separator", "\tA B C", 3, 3, {"A", "B", "C"}},
      {"leading blanks", "    A B C", 3, 3, {"A", "B", "C"}},
      {"lower case arrives upper-cased", "a r *.dat", 3, 3, {"A", "R", "*.DAT"}},
      {"fewer words than the maximum", "3826", 3, 1, {"3826", "", ""}},
      {"a maximum past the list is held to its slots", "A B C D E", 9, 3, {"A", "B", "C"}},
      {"a negative maximum stores nothing", "A B C", -1, 0, {"", "", ""}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Machine m;
    ASSERT_TRUE(m.SetCommandTail(c.tail));
    ArgumentList words{};
    int16_t count = 99;
    SplitArguments(count, words, c.maxWords);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(words[0], "");
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(words[k], c.words[k - 1]) << "slot " << k;
  }
}

TEST(SplitArguments, AppendsToWhatTheSlotsHold) {
  pc::Machine m;
  ASSERT_TRUE(m.SetCommandTail("B C"));
  ArgumentList words{"", "A", "", ""};
  int16_t count = 0;
  const int16_t maxWords = 3;
  SplitArguments(count, words, maxWords);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(words[1], "AB");
  EXPECT_EQ(words[2], "C");
}

struct TailCase {
  const char* name;
  std::string stored;
  std::string normalised;
};

TEST(NormalisedCommandTail, TableOfTails) {
  const TailCase cases[] = {
      {"leading blanks removed, trailing kept", "   a b  ", "A B  "},
      {"a leading tab stays", "\t x", "\t X"},
      {"only a to z change", "az{|}~@[`\x82\x81", "AZ{|}~@[`\x82\x81"},
      {"digits and signs pass", "3826 /b *.?", "3826 /B *.?"},
      {"blanks only", "     ", ""},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Machine m;
    ASSERT_TRUE(m.SetCommandTail(c.stored));
    EXPECT_EQ(NormalisedCommandTail(), c.normalised);
  }
}

TEST(NormalisedCommandTail, EndsAtCarriageReturnOrZeroByte) {
  pc::Machine m;
  ASSERT_TRUE(m.SetCommandTail("ab\rcd"));
  EXPECT_EQ(NormalisedCommandTail(), "AB");
  ASSERT_TRUE(m.SetCommandTail("abcd"));
  m.Poke(pc::Machine::kPspSegment, 0x83, 0);
  EXPECT_EQ(NormalisedCommandTail(), "AB");
}

TEST(NormalisedCommandTail, ReadsNoFurtherThanTheLengthByteSays) {
  pc::Machine m;
  ASSERT_TRUE(m.SetCommandTail("abcd"));
  m.Poke(pc::Machine::kPspSegment, 0x80, 2);
  EXPECT_EQ(NormalisedCommandTail(), "AB");
  // A length byte past the prefix stops at its end.
  m.Poke(pc::Machine::kPspSegment, 0x80, 0xFF);
  for (uint16_t off = 0x81; off < 0x100; ++off) m.Poke(pc::Machine::kPspSegment, off, 'x');
  m.Poke(0x0810, 0x00, 'y');  // the first byte after the prefix
  EXPECT_EQ(NormalisedCommandTail(), std::string(127, 'X'));
}

TEST(NormalisedCommandTail, LongestTailIsKeptWhole) {
  pc::Machine m;
  std::string tail(126, 'q');
  ASSERT_TRUE(m.SetCommandTail(tail));
  EXPECT_EQ(NormalisedCommandTail(), std::string(126, 'Q'));
  EXPECT_FALSE(m.SetCommandTail(std::string(127, 'q')));
}

}  // namespace
