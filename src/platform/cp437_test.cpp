#include "platform/cp437.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace {

using namespace pc;

TEST(Cp437, EveryByteFromEightyHexGoesToUtf8AndBack) {
  for (int c = 0x80; c < 0x100; ++c) {
    const std::string byte(1, static_cast<char>(c));
    const std::string utf8 = cp437::ToUtf8(byte);
    EXPECT_EQ(utf8, Cp437ToUtf8(static_cast<uint8_t>(c))) << c;
    EXPECT_EQ(cp437::FromUtf8(utf8), byte) << c;
  }
  EXPECT_EQ(cp437::ToUtf8("\x8E"
                          "RGER.DAT"),
            "ÄRGER.DAT");
  EXPECT_EQ(cp437::FromUtf8("ärger.dat"),
            "\x84"
            "rger.dat");
}

TEST(Cp437, TextThatIsNoUtf8OrLacksInTheCodePageHasNoBytes) {
  const struct {
    const char* name;
    std::string utf8;
  } rows[] = {
      {"a character the code page lacks", "\xE2\x82\xAC"},                     // €
      {"a control picture, which stands for a control byte", "\xE2\x98\xBA"},  // ☺
      {"Latin-1", "caf\xE9"},
      {"a cut sequence", "caf\xC3"},
      {"a lone continuation byte", "\xA4"},
      {"an overlong form of a", "\xC1\xA1"},
      {"a surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const auto& row : rows) EXPECT_EQ(cp437::FromUtf8(row.utf8), std::nullopt) << row.name;
}

TEST(Cp437, AReportShowsLettersAndEscapesControlBytes) {
  EXPECT_EQ(cp437::Shown("\x8E"
                         "RGER.DAT"),
            "ÄRGER.DAT");
  EXPECT_EQ(cp437::Shown(std::string("A\0\x01\n\x7F"
                                     "B",
                                     6)),
            "A\\x00\\x01\\x0a\\x7fB");
}

TEST(Cp437, AReportOfLinesHoldsNoControlCharacterButItsLineEnds) {
  struct Case {
    const char* name;
    std::string report, said;
  };
  const Case cases[] = {
      {"plain lines", "one\ntwo\n", "one\ntwo\n"},
      {"an escape in a host name", "  \x1b]0;owned\x07.dat (x)\n",
       "  \\x1b]0;owned\\x07.dat (x)\n"},
      {"UTF-8 kept", "\xC3\x84RGER.DAT\n", "\xC3\x84RGER.DAT\n"},
      {"a byte of no character",
       "a\xFF"
       "b",
       "a\\xffb"},
      {"no line end", "end", "end"},
      {"a carriage return", "real\rforged\n", "real\\x0dforged\n"},
      {"a C1 control",
       "a\xC2\x9B"
       "31m\n",
       "a\\xc2\\x9b31m\n"},
      {"shown already", "a\\x0ab \xC3\xA9\n", "a\\x0ab \xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437::ShownLines(c.report), c.said) << c.name;
    EXPECT_EQ(cp437::ShownLines(cp437::ShownLines(c.report)), c.said)
        << c.name << ": shown twice, the same";
  }
}

TEST(Cp437, ALineOfHostTextShownIsOneLine) {
  struct Case {
    const char* name;
    std::string text, shown;
  };
  const Case cases[] = {
      {"a line end", "a.img\nDrive A: forged", "a.img\\x0aDrive A: forged"},
      {"an escape", "--\x1b]0;x\x07", "--\\x1b]0;x\\x07"},
      {"a code page letter as UTF-8", "\xC3\xA9*.DAT", "\xC3\xA9*.DAT"},
      {"a lone byte", "\x82*.DAT", "\\x82*.DAT"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437::ShownHost(c.text), c.shown) << c.name;
}

}  // namespace
