#include "set_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_names.h"

namespace {

// A file of a disk: its 8.3 name as the disk holds it ("A       DAT").
setcheck::DiskFile File(const char* name83, uint32_t size) {
  setcheck::DiskFile f;
  for (size_t i = 0; i < 11; ++i) f.entry.name[i] = name83[i];
  f.entry.size = size;
  f.name = pc::dosname::ToText(f.entry.name);
  f.shown = f.name;
  return f;
}

setcheck::DiskInfo Disk(const char* image) {
  setcheck::DiskInfo d;
  d.image = image;
  return d;
}

// The restore goes on with a file from the disk before only when it is the
// first file it takes from the next disk; a later one of that name is
// written anew, and its earlier parts are another writing.
TEST(SetJoin, OnlyTheFirstFileOfADiskContinuesTheDiskBefore) {
  struct Row {
    const char* name;
    std::vector<setcheck::DiskFile> second;
    size_t files;         // the set's files after both disks
    uint64_t bSize;       // B.DAT's size in the set
    int bGeneration;      // the writing of B.DAT that the set holds
    uint64_t partOffset;  // where B.DAT's part of disk 2 goes
  };
  const Row rows[] = {
      {"first on the next disk", {File("B       DAT", 50), File("C       DAT", 5)}, 3, 150, 0, 100},
      {"after another file", {File("A       DAT", 5), File("B       DAT", 50)}, 2, 50, 1, 0},
  };
  for (const Row& row : rows) {
    setcheck::SetJoin join;
    join.Disk(1, Disk("disk-001.img"), {File("A       DAT", 10), File("B       DAT", 100)});
    const std::vector<setcheck::Part> parts = join.Disk(2, Disk("disk-002.img"), row.second);
    ASSERT_EQ(parts.size(), row.second.size()) << row.name;
    ASSERT_EQ(join.files().size(), row.files) << row.name;
    const setcheck::SetFile& b = join.files()[1];
    EXPECT_EQ(b.size, row.bSize) << row.name;
    EXPECT_EQ(b.generation, row.bGeneration) << row.name;
    const size_t at = row.second[0].name == "B.DAT" ? 0 : 1;
    EXPECT_EQ(parts[at].file, 1u) << row.name;
    EXPECT_EQ(parts[at].offset, row.partOffset) << row.name;
    EXPECT_EQ(parts[at].generation, row.bGeneration) << row.name;
  }
}

// A disk missing between two: nothing continues across it.
TEST(SetJoin, NothingContinuesAcrossAGap) {
  setcheck::SetJoin join;
  join.Disk(1, Disk("disk-001.img"), {File("B       DAT", 100)});
  join.Gap();
  const auto parts = join.Disk(3, Disk("disk-003.img"), {File("B       DAT", 40)});
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].offset, 0u);
  EXPECT_EQ(join.files()[0].generation, 1);
  EXPECT_EQ(join.problems().size(), 1u);
}

}  // namespace
