#include "platform/fat/names.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pc::fat {
namespace {

TEST(Names, ParseAndFormat83) {
  struct Row {
    const char* text;
    const char* stored;  // nullptr: not a valid 8.3 name
    const char* formatted;
  };
  const Row rows[] = {
      {"README.TXT", "README  TXT", "README.TXT"},
      {"readme.txt", "README  TXT", "README.TXT"},
      {"ABCDEFGH.XYZ", "ABCDEFGHXYZ", "ABCDEFGH.XYZ"},
      {"NOEXT", "NOEXT      ", "NOEXT"},
      {"LIKE-WOW.MAN", "LIKE-WOWMAN", "LIKE-WOW.MAN"},
      {"ABCDEFGHI.TXT", nullptr, nullptr},
      {"A.TOOL", nullptr, nullptr},
      {".TXT", nullptr, nullptr},
      {"A.", nullptr, nullptr},
      {"A B.TXT", nullptr, nullptr},
      {"A*.TXT", nullptr, nullptr},
      {"A+B", nullptr, nullptr},
      {"A.B.C", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto name = ParseName83(row.text);
    if (!row.stored) {
      EXPECT_FALSE(name.has_value());
      continue;
    }
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(NameText(*name), row.stored);
    EXPECT_EQ(FormatName83(*name), row.formatted);
  }
  EXPECT_EQ(FormatName83(*ParseName83("README.TXT"), caseflag::kLowerBase), "readme.TXT");
  EXPECT_EQ(FormatName83(*ParseName83("README.TXT"), caseflag::kLowerExt), "README.txt");
  // \x90 is É and \x82 é, \x8E Ä and \x84 ä; \x9C (£) has no other case.
  const Name83 accented = *ParseName83("\x90T\x90.\x9C\x8E");
  EXPECT_EQ(FormatName83(accented, caseflag::kLowerBase), "\x82t\x82.\x9C\x8E");
  EXPECT_EQ(FormatName83(accented, caseflag::kLowerExt), "\x90T\x90.\x9C\x84");
}

TEST(Names, Labels) {
  EXPECT_EQ(NameText(*LabelName("Disk1")), "DISK1      ");
  EXPECT_EQ(NameText(*LabelName("MY DISK")), "MY DISK    ");
  EXPECT_EQ(NameText(*LabelName("ELEVENCHARS")), "ELEVENCHARS");
  for (const char* bad : {"", "TWELVE CHARS", " LEAD", "A.B", "A*", "Q?", "X/Y", "\x01"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(LabelProblem(bad).empty());
    EXPECT_FALSE(LabelName(bad).has_value());
  }
}

TEST(Names, DosDateAndTimeStamps) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Row {
    const char* name;
    std::time_t t;
    uint16_t date, time;
  };
  const Row rows[] = {
      // 2024-02-29 13:45:58 UTC
      {"leap day", 1709214358, ((2024 - 1980) << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 29},
      {"the first DOS day", 315532800, (0 << 9) | (1 << 5) | 1, 0},
      {"before 1980 clamps", 0, (0 << 9) | (1 << 5) | 1, 0},
      // 2107-12-31 23:59:59 is the last moment; 2200 clamps to it.
      {"after 2107 clamps", 7258118400, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const DosStamp s = StampOf(row.t);
    EXPECT_EQ(s.date, row.date);
    EXPECT_EQ(s.time, row.time);
  }
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace pc::fat
