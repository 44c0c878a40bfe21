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

}  // namespace
