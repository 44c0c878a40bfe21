#include "platform/fat/names.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pc::fat {
namespace {

TEST(Names, Labels) {
  EXPECT_EQ(NameText(*LabelName("Disk1")), "DISK1      ");
  EXPECT_EQ(NameText(*LabelName("MY DISK")), "MY DISK    ");
  EXPECT_EQ(NameText(*LabelName("ELEVENCHARS")), "ELEVENCHARS");
  EXPECT_EQ(NameText(*LabelName("\x82t\x82")), "\x90T\x90        ") << "code page letters";
  for (const char* bad : {"", "TWELVE CHARS", " LEAD", "A.B", "A*", "Q?", "X/Y", "\x01", "\x7F"}) {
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
