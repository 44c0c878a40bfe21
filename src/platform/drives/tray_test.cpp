#include "platform/drives/tray.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pc {
namespace {

TEST(NaturalOrder, DigitRunsCompareAsNumbers) {
  struct Row {
    const char *a, *b;
  };
  const Row before[] = {
      {"disk-999.img", "disk-1000.img"}, {"disk-9.img", "disk-10.img"},
      {"disk-001.img", "disk-2.img"},    {"Disk-2.img", "disk-3.IMG"},
      {"a.img", "disk-1.img"},           {"disk.img", "disk1.img"},
      {"disk-01.img", "disk-1.img"},  // equal numbers: by their bytes
      {"x1y2.img", "x1y10.img"},
  };
  for (const Row& r : before) {
    EXPECT_TRUE(NaturalLess(r.a, r.b)) << r.a << " before " << r.b;
    EXPECT_FALSE(NaturalLess(r.b, r.a)) << r.a << " before " << r.b;
  }
  EXPECT_FALSE(NaturalLess("disk-1.img", "disk-1.img"));
}

TEST(Tray, ABlankDiskIsNumberedPastTheHighestAndSortsAfterEveryImage) {
  struct Row {
    std::vector<std::string> images;  // in natural order
    std::set<std::string> taken;      // names there that are no image of the tray
    std::string blank;
  };
  const Row rows[] = {
      {{}, {}, "disk-001.img"},
      {{"a.img", "b.img"}, {}, "disk-001.img"},
      {{"disk-003.img", "disk-007.img"}, {}, "disk-008.img"},
      {{"disk-001.img", "set.img"}, {}, "set_002.img"},
      {{"zzz.img", "zzz_001.img"}, {}, "zzz_002.img"},
      {{"disk-999.img"}, {}, "disk-1000.img"},
      {{"disk-999.img", "disk-1000.img"}, {}, "disk-1001.img"},
      {{"a.flp", "disk-3.vfd", "Disk-7.IMA"}, {}, "disk-008.img"},
      {{"disk-002.img", "set-09.img"}, {}, "set-10.img"},
      {{"disk-99999999999999999999.img"}, {}, "disk-100000000000000000000.img"},
      {{"disk-001.img"}, {"disk-002.img", "disk-003.img"}, "disk-004.img"},
  };
  for (const Row& row : rows) {
    const std::string blank = BlankDiskName(
        row.images, [&](const std::string& name) { return row.taken.count(name) > 0; });
    EXPECT_EQ(blank, row.blank) << (row.images.empty() ? "(none)" : row.images.back());
  }
}

TEST(Tray, ItsNoteNamesWhatItDoesNotTakeInNaturalOrderAndCountsTheRest) {
  struct Row {
    const char* name;
    std::vector<std::string> notTaken;
    std::string note;
  };
  const std::string head = "tray /t/A: not taken (a tray takes *.img, *.ima, *.vfd and *.flp): ";
  const Row rows[] = {
      {"nothing", {}, ""},
      {"sorted",
       {"old.img/", "notes-10.txt", "notes-9.txt"},
       head + "notes-9.txt, notes-10.txt, old.img/"},
      {"escape bytes", {"\x1b.txt"}, head + "\\x1b.txt"},
      {"nine",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
       head + "1, 2, 3, 4, 5, 6, 7, 8 and 1 more"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TrayNote("/t/A", row.notTaken), row.note) << row.name;
  }
}

TEST(Tray, OneFolderOrOneMissingNameThatIsNoImageIsATray) {
  struct Row {
    std::vector<std::filesystem::path> paths;
    bool tray;
  };
  const Row rows[] = {
      {{"/"}, true},
      {{"/no/such/folder"}, true},
      {{"/no/such/disk.img"}, false},
      {{"/no/such/DISK.IMA"}, false},
      {{"/", "/"}, false},
      {{}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsTray(row.paths), row.tray)
        << (row.paths.empty() ? std::string("(none)") : row.paths.front().string());
  }
}

TEST(Tray, ItTakesImagesByTheirExtensionInAnyCase) {
  for (const char* name : {"a.img", "A.IMG", "b.Ima", "c.vfd", "d.FLP"}) {
    EXPECT_TRUE(IsDiskImageName(name)) << name;
  }
  for (const char* name : {"a.iso", "img", "a.img.part", "a.img/x.txt"}) {
    EXPECT_FALSE(IsDiskImageName(name)) << name;
  }
}

TEST(Tray, ItsImagesComeInNaturalOrderAndTheRestIsNotTaken) {
  e2e::TempDir tray;
  for (const char* name : {"disk-10.img", "disk-9.IMG", "notes.txt", ".seen"}) {
    tray.Write(name, "");
  }
  std::filesystem::create_directory(tray / "old.img");
  std::vector<std::string> notTaken;
  const Result<std::vector<std::filesystem::path>> images = TrayImages(tray.path(), &notTaken);
  ASSERT_TRUE(images.ok()) << images.reason();
  EXPECT_EQ(*images,
            (std::vector<std::filesystem::path>{tray / "disk-9.IMG", tray / "disk-10.img"}));
  EXPECT_EQ(std::set<std::string>(notTaken.begin(), notTaken.end()),
            (std::set<std::string>{"notes.txt", "old.img/"}));
}

TEST(Tray, AFolderThatCannotBeReadIsTheReason) {
  e2e::TempDir dir;
  dir.Write("file.img", "");
  for (const std::filesystem::path& tray : {dir / "missing", dir / "file.img"}) {
    const Result<std::vector<std::filesystem::path>> images = TrayImages(tray);
    EXPECT_FALSE(images.ok()) << tray;
    EXPECT_EQ(images.reason().rfind("the tray " + tray.string() + " cannot be read: ", 0), 0u)
        << images.reason();
  }
}

}  // namespace
}  // namespace pc
