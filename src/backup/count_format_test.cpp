/*
 * Checks the text of count fields and the pieces BackupPiece gives when each answer is taken off
 * what is left.
 */
#include "backup/count_format.h"

#include <gtest/gtest.h>

#include "backup/backup.h"

// 1,234,567,890 takes 13 characters, two more than width 11, so it stands whole after '%'. The
// sign counts as well: -1,234 takes 6 and overflows width 5.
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
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FormatCount(r.value, r.width), r.text) << r.value << " in " << r.width;
  }
}

TEST(BackupPiece, SequencesOfTheCopyLoop) {
  struct Row {
    const char* name;
    int64_t size;
    int32_t freeSpace;
    std::vector<int32_t> pieces;
  } rows[] = {
      {"50,000 bytes, ample space", 50000, 1'000'000, {20000, 20000, 8192, 512, 512, 512, 272}},
      {"3,000 free", 50000, 3000, {3000}},
      {"600 free", 30000, 600, {600}},
      {"empty file", 0, 1'000'000, {0}},
      {"16,384 exactly", 16384, 1'000'000, {16384}},
      {"a tail under 512", 300, 1'000'000, {300}},
      {"4,096 and one", 4097, 1'000'000, {4096, 1}},
  };
  for (const Row& r : rows) {
    std::vector<int32_t> got;
    int64_t left = r.size;
    int32_t freeSpace = r.freeSpace;
    // The body runs before the test, so an empty file gives one piece of 0. Less than 512 free
    // ends the sequence; at that point BackupRun would change disks.
    do {
      int32_t piece = BackupPiece(left, freeSpace);
      got.push_back(piece);
      left -= piece;
      freeSpace -= piece;
    } while (left > 0 && freeSpace >= 512);
    EXPECT_EQ(got, r.pieces) << r.name;
  }
}
