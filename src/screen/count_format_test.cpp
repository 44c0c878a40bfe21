#include "screen/count_format.h"

#include <gtest/gtest.h>

// Digits that fill the field exactly ("100,000,000" in 11) take neither fill
// nor the overflow mark.
TEST(FormatCount, FieldsOfTheTwoWindows) {
  struct Row {
    int64_t value;
    int16_t width;
    const char* text;
  } rows[] = {
      {1234567, 11, "**1,234,567 "},    {20000, 11, "*****20,000 "},
      {512, 11, "********512 "},        {0, 11, "**********0 "},
      {999, 11, "********999 "},        {1000, 11, "******1,000 "},
      {20000, 12, "******20,000 "},     {0, 12, "***********0 "},
      {123456789, 12, "*123,456,789 "}, {1234567890, 11, "%1,234,567,890 "},
      {-512, 11, "*******-512 "},       {-1234, 5, "%-1,234 "},
      {100000000, 11, "100,000,000 "},  {-123456789, 12, "-123,456,789 "},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FormatCount(r.value, r.width), r.text) << r.value << " in " << r.width;
  }
}

TEST(GroupedDigits, CommasBeforeEveryGroupOfThree) {
  const std::pair<uint64_t, const char*> rows[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {18446744073709551615u, "18,446,744,073,709,551,615"},
  };
  for (const auto& [n, text] : rows) EXPECT_EQ(GroupedDigits(n), text) << n;
}
