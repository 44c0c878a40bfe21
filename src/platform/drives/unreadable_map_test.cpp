#include "platform/drives/unreadable_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>

#include "platform/drives/floppy.h"
#include "platform/fat/format.h"
#include "support/fat_tools.h"
#include "support/temp_dir.h"

namespace pc::unreadable {
namespace {

namespace fs = std::filesystem;

TEST(UnreadableMapTest, ParseTakesRangesAndNotesAndNamesTheFirstWrongLine) {
  struct Row {
    const char* name;
    const char* text;
    Ranges ranges;
    std::string problem;  // empty: the map is good
  };
  const Row rows[] = {
      {"empty", "", {}, ""},
      {"one sector", "900\n", {{900, 900}}, ""},
      {"ranges, notes and blanks",
       "# read from /dev/fd0\n\n40-47\n  900 # the FAT\n",
       {{40, 47}, {900, 900}},
       ""},
      {"no newline at the end, CR LF", "0-1\r\n7", {{0, 1}, {7, 7}}, ""},
      {"blanks round the dash", "3 - 5\n", {{3, 5}}, ""},
      {"a letter", "1\n4O\n", {{1, 1}}, "line 2: \"4O\" is no sector or range"},
      {"a range backwards", "9-3\n", {}, "line 1: \"9-3\" is no sector or range"},
      {"a range open", "9-\n", {}, "line 1: \"9-\" is no sector or range"},
      {"negative", "-4\n", {}, "line 1: \"-4\" is no sector or range"},
      {"past 32 bits", "4294967296\n", {}, "line 1: \"4294967296\" is no sector or range"},
  };
  for (const Row& row : rows) {
    Ranges ranges;
    EXPECT_EQ(ParseMap(row.text, ranges), row.problem) << row.name;
    EXPECT_EQ(ranges, row.ranges) << row.name;
  }
}

TEST(UnreadableMapTest, TheTextOfAMapReadsBackAsItsRanges) {
  const Ranges ranges = RangesOf({0, 1, 2, 40, 900, 901, 2879});
  EXPECT_EQ(ranges, (Ranges{{0, 2}, {40, 40}, {900, 901}, {2879, 2879}}));
  const std::string text = MapText(ranges, "/dev/fd0");
  EXPECT_NE(text.find("/dev/fd0"), std::string::npos) << text;
  Ranges back;
  EXPECT_EQ(ParseMap(text, back), "") << text;
  EXPECT_EQ(back, ranges) << text;
}

TEST(UnreadableMapTest, EachSectorsMarkNamesItAndDiffersFromEveryOther) {
  std::set<std::string> marks;
  for (uint32_t s : {0u, 1u, 33u, 2879u, 5759u}) {
    std::string mark(512, '\0');
    Mark(s, reinterpret_cast<uint8_t*>(mark.data()));
    EXPECT_NE(mark.find("sector " + std::to_string(s) + " could not be read"), std::string::npos)
        << s;
    EXPECT_EQ(mark.find('\0'), std::string::npos) << "sector " << s << ": the mark fills it";
    marks.insert(mark);
  }
  EXPECT_EQ(marks.size(), 5u);
}

TEST(UnreadableMapTest, ReadMapTellsNoMapAGoodOneAndABadOne) {
  e2e::TempDir t;
  const fs::path image = t / "disk.img";
  EXPECT_EQ(MapPath(image), t / "disk.img.bad");
  Ranges ranges;
  std::string problem;
  EXPECT_FALSE(ReadMap(image, ranges, problem));
  t.Write("disk.img.bad", "# x\n12-13\n");
  EXPECT_TRUE(ReadMap(image, ranges, problem));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(ranges, (Ranges{{12, 13}}));
  t.Write("disk.img.bad", "12-13\nmany\n");
  ranges.clear();
  EXPECT_TRUE(ReadMap(image, ranges, problem));
  EXPECT_NE(problem.find("disk.img.bad, line 2"), std::string::npos) << problem;
}

// A drive reads the sectors that an image's map lists as a worn disk's:
// a CRC error, never the mark as the file's data. A map with a wrong line
// may leave marked sectors out: every sector then reads so.
TEST(UnreadableMapTest, ADriveReadsTheMappedSectorsAsWorn) {
  struct Row {
    const char* name;
    const char* map;  // nullptr: none
    bool fails;
  };
  const Row rows[] = {
      {"no map", nullptr, false},
      {"the file's first sector mapped", "33\n", true},
      {"another sector mapped", "2000-2001\n", false},
      {"a wrong line before the file's sector", "2000\nfive\n33\n", true},
      {"a wrong line and no other", "many\n", true},
  };
  for (const Row& row : rows) {
    e2e::TempDir t;
    const fs::path image = t / "disk.img";
    fat::FormatImage(image, fat::FormatOptions{DiskFormat::k1440K, "", 0x1234});
    const std::vector<uint8_t> data = fattest::Pattern(4000, 9);
    {
      FloppyDrive d('A', {image}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
      std::unique_ptr<DriveFile> f;
      ASSERT_EQ(d.Create({}, fattest::N("ONE"), attr::kArchive, 0, f), 0) << row.name;
      uint32_t done = 0;
      ASSERT_EQ(f->Write(0, data.data(), static_cast<uint32_t>(data.size()), done), 0);
      ASSERT_EQ(f->Commit(), 0) << row.name;
      ASSERT_EQ(d.Flush(), 0) << row.name;
    }
    if (row.map) t.Write("disk.img.bad", row.map);
    FloppyDrive d('A', {image}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
    std::unique_ptr<DriveFile> f;
    std::vector<uint8_t> back(data.size());
    uint32_t done = 0;
    try {
      // A disk worn all over fails already at its directory.
      ASSERT_EQ(d.Open({}, fattest::N("ONE"), false, f), 0) << row.name;
      f->Read(0, back.data(), static_cast<uint32_t>(back.size()), done);
      EXPECT_FALSE(row.fails) << row.name << ": the mapped sector was read as data";
      EXPECT_EQ(back, data) << row.name;
    } catch (const CriticalError& e) {
      EXPECT_TRUE(row.fails) << row.name << ": " << e.cause;
      EXPECT_EQ(e.code, crit::kDataError) << row.name << ": " << e.cause;
    }
  }
}

}  // namespace
}  // namespace pc::unreadable
