// The label texts of a backup set's disks: what the backup asks DOS to
// store, and what the restore expects to read back.
#include "backup/labels.h"

#include <gtest/gtest.h>

namespace {

TEST(SetLabels, Texts) {
  struct Row {
    Text label;
    Text expected;
  };
  const Row rows[] = {
      {SetLabelText(kDiskWord, 3), "DISK3      "},
      {SetLabelText(kDiskWord, 10), "DISK10     "},
      {SetLabelText(kLastWord, 12), "LAST12     "},
      {SetLabelText(kLastWord, 1), "LAST1      "},
      {SetLabelText(kDiskWord, 32767), "DISK32767  "},
      {DiskLabelRequest(1), "Disk1"},
      {DiskLabelRequest(10), "Disk10"},
      {LastLabelRequest(4), "LAST4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(row.label, row.expected);
  }
}

TEST(SetLabels, Numbers) {
  struct Row {
    const char* name;
    Text label, word;
    int16_t number;
  };
  const Row rows[] = {
      {"disk 3", "DISK3      ", kDiskWord, 3},
      {"last 12", "LAST12     ", kLastWord, 12},
      {"recovery 1", "RECOVERY1  ", kRecoveryWord, 1},
      {"the largest", "DISK32767  ", kDiskWord, 32767},
      {"past the largest", "DISK32768  ", kDiskWord, 0},
      {"another word", "LAST3      ", kDiskWord, 0},
      {"no number", "DISK       ", kDiskWord, 0},
      {"number 0", "DISK0      ", kDiskWord, 0},
      {"a leading zero", "DISK03     ", kDiskWord, 0},
      {"a sign", "DISK+3     ", kDiskWord, 0},
      {"more after the number", "DISK3 OLD  ", kDiskWord, 0},
      {"not blank-filled", "DISK3", kDiskWord, 0},
      {"lower case", "disk3      ", kDiskWord, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LabelNumber(row.label, row.word), row.number) << row.name;
  }
}

}  // namespace
