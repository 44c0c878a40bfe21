#include "platform/drives/floppy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

#include "platform/dos_names.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"
#include "support/fat_tools.h"

namespace pc {

// A drive's status in a failure message, field by field.
void PrintTo(const FloppyStatus& s, std::ostream* os) {
  *os << s.letter << ": holds " << static_cast<int>(s.holds) << " \"" << s.name << "\" " << s.place
      << "/" << s.images << (s.inTray ? " tray" : " list") << " format "
      << (s.format ? DiskSizeName(*s.format) : "-") << " " << (s.kilobytes ? *s.kilobytes : 0)
      << "K label \"" << s.label.value_or("-") << "\" unreadable \"" << s.unreadable.value_or("-")
      << "\"" << (s.unknownMedia ? " unknown media" : "") << (s.writeProtected ? " protected" : "");
}

namespace {

namespace fs = std::filesystem;
using fattest::N;
using fattest::Quote;
using fattest::Shell;

void MakeImage(const fs::path& p, const std::string& label = "",
               DiskFormat f = DiskFormat::k1440K) {
  fat::FormatImage(p, fat::FormatOptions{f, label, std::nullopt});
}

uint16_t Put(Drive& d, const std::string& name, const std::vector<uint8_t>& data) {
  std::unique_ptr<DriveFile> f;
  uint16_t code = d.Create({}, N(name), attr::kArchive, 0, f);
  if (code != 0) return code;
  uint32_t done = 0;
  code = f->Write(0, data.data(), static_cast<uint32_t>(data.size()), done);
  if (code == 0 && done != data.size()) code = 0xFFFF;
  f->Commit();
  return code;
}

std::vector<std::string> Names(Drive& d) {
  std::vector<DirEntry> list;
  EXPECT_EQ(d.List({}, list), 0);
  std::vector<std::string> out;
  for (const auto& e : list) {
    if (!(e.attributes & attr::kVolume)) out.push_back(dosname::ToText(e.name));
  }
  return out;
}

// What drive A answers holding the image name at place (from 1; 0: none)
// of images of its tray or list, of that format and label.
FloppyStatus Holding(const std::string& name, size_t place, size_t images, bool inTray,
                     DiskFormat format, std::optional<std::string> label = std::nullopt,
                     bool writeProtected = false) {
  FloppyStatus s;
  s.holds = FloppyStatus::Holds::kDisk;
  s.name = name;
  s.place = place;
  s.images = place > 0 ? images : 0;
  s.inTray = place > 0 && inTray;
  s.format = format;
  static const std::map<DiskFormat, uint32_t> kKilobytes = {
      {DiskFormat::k360K, 360}, {DiskFormat::k720K, 720}, {DiskFormat::k1440K, 1440}};
  s.kilobytes = kKilobytes.at(format);
  s.label = std::move(label);
  s.writeProtected = writeProtected;
  return s;
}

// Sets FAT entry n of every copy of a 1.44M image.
void SetFatEntry(const fs::path& img, uint32_t n, uint32_t value) {
  auto bytes = fattest::ReadBytes(img);
  for (size_t copy = 0; copy < 2; ++copy) {
    fat::SetFatEntry(fat::FatType::kFat12, bytes.data() + 512 + copy * 9 * 512, n, value);
  }
  fattest::WriteBytes(img, bytes);
}

struct FaultRow {
  const char* name;
  // Prepares the image (holding DATA.BIN of 5000 bytes in clusters 2..11)
  // and the drive.
  std::function<void(const fs::path& img, FloppyDrive& d)> setup;
  bool write;  // the access that fails: a create, else a read of DATA.BIN
  uint8_t code;
  const char* cause;  // part of the cause text
};

TEST(FloppyDrive, EachFaultRaisesItsCriticalError) {
  const FaultRow rows[] = {
      {"empty drive", [](const fs::path&, FloppyDrive& d) { d.Eject(); }, false, crit::kNotReady,
       "no disk"},
      {"empty drive, writing", [](const fs::path&, FloppyDrive& d) { d.Eject(); }, true,
       crit::kNotReady, "no disk"},
      {"protected drive", [](const fs::path&, FloppyDrive& d) { d.Protect(true); }, true,
       crit::kWriteProtected, "write-protected"},
      {"read-only image file",
       [](const fs::path& img, FloppyDrive& d) {
         ::chmod(img.c_str(), 0444);
         d.Insert(img);
       },
       true, crit::kWriteProtected, "read-only"},
      {"bad boot sector",
       [](const fs::path& img, FloppyDrive& d) {
         auto bytes = fattest::ReadBytes(img);
         std::fill(bytes.begin(), bytes.begin() + 512, 0);
         fattest::WriteBytes(img, bytes);
         d.Insert(img);
       },
       false, crit::kUnknownMedia, "boot sector"},
      {"truncated image",
       [](const fs::path& img, FloppyDrive& d) {
         fs::resize_file(img, 36 * 512);
         d.Insert(img);
       },
       false, crit::kSectorNotFound, "past the end"},
      {"looping chain",
       [](const fs::path& img, FloppyDrive& d) {
         SetFatEntry(img, 5, 3);
         d.Insert(img);
       },
       false, crit::kDataError, "loops"},
      {"out-of-range chain",
       [](const fs::path& img, FloppyDrive& d) {
         SetFatEntry(img, 5, 3000);
         d.Insert(img);
       },
       false, crit::kDataError, "outside"},
      {"image deleted while in the drive",
       [](const fs::path& img, FloppyDrive&) { fs::remove(img); }, false, crit::kNotReady,
       "the image file is gone"},
      {"injected fault",
       [](const fs::path&, FloppyDrive& d) {
         d.InjectFault(CriticalError{crit::kGeneralFailure, false, 0, "injected"});
       },
       false, crit::kGeneralFailure, "injected"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::TempDir dir;
    const fs::path img = dir / "disk.img";
    MakeImage(img, "DISK1");
    FloppyDrive d('A', {img}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
    ASSERT_EQ(Put(d, "DATA.BIN", fattest::Pattern(5000, 1)), 0);
    row.setup(img, d);
    try {
      if (row.write) {
        std::unique_ptr<DriveFile> f;
        d.Create({}, N("NEW.DAT"), attr::kArchive, 0, f);
      } else {
        std::unique_ptr<DriveFile> f;
        ASSERT_EQ(d.Open({}, N("DATA.BIN"), false, f), 0);
        std::vector<uint8_t> buf(5000);
        uint32_t done = 0;
        f->Read(0, buf.data(), 5000, done);
      }
      ADD_FAILURE() << "no fault";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, row.code);
      EXPECT_EQ(e.writing, row.write);
      EXPECT_NE(e.cause.find(row.cause), std::string::npos) << e.cause;
    }
  }
}

TEST(FloppyDrive, AnInjectedFaultHitsOnceAndCanBeCleared) {
  e2e::TempDir dir;
  MakeImage(dir / "a.img");
  FloppyDrive d('A', {dir / "a.img"}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  d.InjectFault(CriticalError{crit::kSeekError, true, 0, "seek"});
  DriveFreeSpace space;
  EXPECT_THROW(d.FreeSpace(space), CriticalError);
  EXPECT_EQ(d.FreeSpace(space), 0);
  EXPECT_EQ(space.freeClusters, 2847);
  EXPECT_EQ(space.totalClusters, 2847);
  EXPECT_EQ(space.sectorsPerCluster, 1);
  EXPECT_EQ(space.bytesPerSector, 512);
  d.InjectFault(CriticalError{crit::kSeekError, true, 0, "seek"});
  d.InjectFault(std::nullopt);
  EXPECT_EQ(d.FreeSpace(space), 0);
}

TEST(FloppyDrive, AFileOfADiskTakenOutFails) {
  e2e::TempDir dir;
  MakeImage(dir / "a.img");
  MakeImage(dir / "b.img");
  FloppyDrive d('A', {dir / "a.img", dir / "b.img"},
                FloppyOptions{.blankFormat = DiskFormat::k1440K});
  ASSERT_EQ(Put(d, "A.DAT", {1, 2, 3}), 0);
  std::unique_ptr<DriveFile> f;
  ASSERT_EQ(d.Open({}, N("A.DAT"), true, f), 0);
  uint8_t buf[3];
  uint32_t done = 0;
  auto codeOfRead = [&]() -> int {
    try {
      f->Read(0, buf, 3, done);
      return -1;
    } catch (const CriticalError& e) {
      return e.code;
    }
  };
  d.Eject();
  EXPECT_EQ(codeOfRead(), crit::kNotReady);
  d.Next();  // b.img
  EXPECT_EQ(codeOfRead(), crit::kInvalidDiskChange);
  try {
    f->Write(0, buf, 3, done);
    ADD_FAILURE() << "wrote onto another disk";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kInvalidDiskChange);
    EXPECT_TRUE(e.writing);
  }
  // The same image put in again is the same disk: its file goes on, as on DOS.
  d.Insert(dir / "a.img");
  EXPECT_EQ(codeOfRead(), -1);
  const uint8_t more[2] = {7, 8};
  ASSERT_EQ(f->Write(3, more, 2, done), 0);
  EXPECT_EQ(f->Commit(), 0);
  ASSERT_EQ(d.Flush(), 0);
  EXPECT_EQ(Names(d), std::vector<std::string>{"A.DAT"});
  ASSERT_EQ(Shell("mcopy -n -i " + Quote(dir / "a.img") + " ::A.DAT " + Quote(dir / "back")).status,
            0);
  EXPECT_EQ(fattest::ReadBytes(dir / "back"), (std::vector<uint8_t>{1, 2, 3, 7, 8}));
}

TEST(FloppyDrive, AnImageChangedWhileOutIsAnotherDiskWhenPutBack) {
  e2e::TempDir dir;
  const fs::path a = dir / "a.img";
  MakeImage(a);
  MakeImage(dir / "b.img");
  FloppyDrive d('A', {a, dir / "b.img"}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  ASSERT_EQ(Put(d, "A.DAT", {1, 2, 3}), 0);
  const uint64_t first = d.DiskId();
  std::unique_ptr<DriveFile> f;
  ASSERT_EQ(d.Open({}, N("A.DAT"), false, f), 0);
  d.Next();
  // Another program writes the image while it is out of the drive.
  ASSERT_EQ(Shell("echo x > " + Quote(dir / "x.dat") + " && mcopy -i " + Quote(a) + " " +
                  Quote(dir / "x.dat") + " ::X.DAT")
                .status,
            0);
  d.Insert(a);
  EXPECT_NE(d.DiskId(), first);
  uint8_t buf[3];
  uint32_t done = 0;
  EXPECT_THROW(f->Read(0, buf, 3, done), CriticalError);
  EXPECT_EQ(Names(d), (std::vector<std::string>{"A.DAT", "X.DAT"}));
}

TEST(FloppyDrive, TakingADiskOutDropsItsCachedState) {
  e2e::TempDir dir;
  const fs::path img = dir / "a.img";
  MakeImage(img);
  FloppyDrive d('A', {img}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  ASSERT_EQ(Put(d, "OURS.DAT", fattest::Pattern(3000, 1)), 0);
  DriveFreeSpace before;
  ASSERT_EQ(d.FreeSpace(before), 0);
  d.Eject();
  fattest::WriteBytes(dir / "theirs.dat", fattest::Pattern(10000, 2));
  ASSERT_EQ(
      Shell("mcopy -i " + Quote(img) + " " + Quote(dir / "theirs.dat") + " ::THEIRS.DAT").status,
      0);
  d.Insert(img);
  EXPECT_EQ(Names(d), (std::vector<std::string>{"OURS.DAT", "THEIRS.DAT"}));
  DriveFreeSpace after;
  ASSERT_EQ(d.FreeSpace(after), 0);
  EXPECT_EQ(after.freeClusters, before.freeClusters - 20);
  // Our next file does not land on theirs.
  ASSERT_EQ(Put(d, "MORE.DAT", fattest::Pattern(5000, 3)), 0);
  const auto fsck = Shell("fsck.fat -n " + Quote(img));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  ASSERT_EQ(Shell("mcopy -i " + Quote(img) + " ::THEIRS.DAT " + Quote(dir / "back")).status, 0);
  EXPECT_EQ(fattest::ReadBytes(dir / "back"), fattest::Pattern(10000, 2));
}

// Whatever was written to a disk is in its image when the disk leaves the
// drive, and every disk put in is known by a new number (0: empty).
// A file is on the image once it is closed, the disk still in the drive:
// mtools and fsck see it, an empty one too.
TEST(FloppyDrive, AClosedFileIsOnTheImage) {
  e2e::TempDir dir;
  const fs::path img = dir / "a.img";
  MakeImage(img);
  FloppyDrive d('A', {img}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  ASSERT_EQ(Put(d, "DATA.DAT", fattest::Pattern(70000, 5)), 0);
  std::unique_ptr<DriveFile> empty;
  ASSERT_EQ(d.Create({}, N("EMPTY.DAT"), attr::kArchive, 0, empty), 0);
  ASSERT_EQ(empty->Commit(), 0);
  const auto listing = Shell("mdir -b -i " + Quote(img) + " ::");
  EXPECT_NE(listing.output.find("EMPTY.DAT"), std::string::npos) << listing.output;
  ASSERT_EQ(Shell("mcopy -i " + Quote(img) + " ::DATA.DAT " + Quote(dir / "back")).status, 0);
  EXPECT_EQ(fattest::ReadBytes(dir / "back"), fattest::Pattern(70000, 5));
  const auto fsck = Shell("fsck.fat -n " + Quote(img));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// A drive's write-back for images (the benchmark's drive model) writes an
// image back as a real drive's disk: a close holds the file's FAT and
// entry until 768 KB of files are held; a flush (a wait for a key) and
// taking the disk out write back what is held.
// A disk whose held FAT cannot be written when it is taken out: the action
// says so and is not ok, and the next disk is in all the same.
TEST(FloppyDrive, ADiskTakenOutUnfinishedFailsTheActionThatTookItOut) {
  struct Row {
    const char* name;
    std::function<DriveActionResult(FloppyDrive&, const fs::path& other)> action;
    bool nextIn;  // the other image went in
  };
  const Row rows[] = {
      {"next", [](FloppyDrive& d, const fs::path&) { return d.Next(); }, true},
      {"insert", [](FloppyDrive& d, const fs::path& other) { return d.Insert(other); }, true},
      {"eject", [](FloppyDrive& d, const fs::path&) { return d.Eject(); }, false},
  };
  for (const Row& row : rows) {
    e2e::TempDir dir;
    const fs::path a = dir / "a.img", b = dir / "b.img";
    MakeImage(a);
    MakeImage(b, "B");
    FloppyDrive d('A', {a, b}, FloppyOptions{.driveWriteBack = true});
    // Its FAT and directory are held, as a real drive's are, until a sync.
    ASSERT_EQ(Put(d, "ONE.DAT", {1}), 0) << row.name;
    ASSERT_TRUE(d.Wear(1, 32).ok) << row.name;
    const DriveActionResult said = row.action(d, b);
    EXPECT_FALSE(said.ok) << row.name;
    EXPECT_EQ(said.text.rfind("A: could not finish writing a.img: ", 0), 0u)
        << row.name << ": " << said.text;
    if (row.nextIn) {
      EXPECT_EQ(d.CurrentImage(), b) << row.name;
      ASSERT_TRUE(said.now) << row.name;
      EXPECT_EQ(said.now->name, "b.img") << row.name;
    } else {
      EXPECT_NE(said.text.find("a.img taken out"), std::string::npos) << row.name;
      EXPECT_FALSE(d.HasDisk()) << row.name;
    }
  }
}

TEST(FloppyDrive, UnderDriveWriteBackAnImageIsWrittenBackAsADrivesDisk) {
  struct Row {
    const char* name;
    bool drive;
    std::function<void(FloppyDrive&)> end;
    bool statusFirst = false;  // the status line is the first to look at the disk
  };
  const Row rows[] = {
      {"an image, closed", false, [](FloppyDrive&) {}},
      {"as a drive, flushed", true, [](FloppyDrive& d) { EXPECT_EQ(d.Flush(), 0); }},
      {"as a drive, taken out", true, [](FloppyDrive& d) { d.Eject(); }},
      {"as a drive, its status shown first", true, [](FloppyDrive& d) { EXPECT_EQ(d.Flush(), 0); },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::TempDir dir;
    const fs::path img = dir / "a.img";
    MakeImage(img);
    FloppyDrive d('A', {img}, FloppyOptions{.driveWriteBack = row.drive});
    if (row.statusFirst) {
      EXPECT_EQ(d.Status().name, "a.img");
    }
    auto listed = [&] { return Shell("mdir -b -i " + Quote(img) + " ::").output; };
    ASSERT_EQ(Put(d, "ONE.DAT", fattest::Pattern(300000, 1)), 0);
    ASSERT_EQ(Put(d, "TWO.DAT", fattest::Pattern(300000, 2)), 0);
    EXPECT_EQ(listed().find("ONE.DAT") != std::string::npos, !row.drive) << listed();
    // Past 768 KB: the third close writes the three back.
    ASSERT_EQ(Put(d, "THREE.DAT", fattest::Pattern(300000, 3)), 0);
    ASSERT_EQ(Put(d, "FOUR.DAT", fattest::Pattern(1000, 4)), 0);
    EXPECT_NE(listed().find("THREE.DAT"), std::string::npos) << listed();
    EXPECT_EQ(listed().find("FOUR.DAT") != std::string::npos, !row.drive) << listed();
    row.end(d);
    EXPECT_NE(listed().find("FOUR.DAT"), std::string::npos) << listed();
    const auto fsck = Shell("fsck.fat -n " + Quote(img));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
  }
}

TEST(FloppyDrive, EveryDiskHasItsOwnNumberKeptWhenPutBackAndLeavesComplete) {
  e2e::TempDir dir;
  const fs::path a = dir / "a.img", b = dir / "b.img";
  MakeImage(a);
  MakeImage(b);
  FloppyDrive d('A', {a, b}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  const uint64_t first = d.DiskId();
  EXPECT_NE(first, 0u);
  ASSERT_EQ(Put(d, "ONE.DAT", fattest::Pattern(30000, 4)), 0);
  d.Next();
  const uint64_t second = d.DiskId();
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  ASSERT_EQ(Shell("mcopy -i " + Quote(a) + " ::ONE.DAT " + Quote(dir / "one")).status, 0);
  EXPECT_EQ(fattest::ReadBytes(dir / "one"), fattest::Pattern(30000, 4));
  d.Eject();
  EXPECT_EQ(d.DiskId(), 0u);
  d.Insert(a);
  EXPECT_EQ(d.DiskId(), first);
  EXPECT_EQ(Names(d), std::vector<std::string>{"ONE.DAT"});
  d.Next();
  EXPECT_EQ(d.DiskId(), second);
}

TEST(FloppyDrive, ATrayGivesItsImagesInNameOrderThenNewBlankDisks) {
  e2e::TempDir dir;
  const fs::path tray = dir / "tray";  // created by the drive
  FloppyDrive d('A', {tray}, FloppyOptions{.blankFormat = DiskFormat::k720K});
  EXPECT_TRUE(fs::is_directory(tray));
  EXPECT_FALSE(d.HasDisk());
  EXPECT_EQ(d.Status(), FloppyStatus{});
  d.Next();
  ASSERT_TRUE(d.HasDisk());
  EXPECT_EQ(d.CurrentImage().filename(), "disk-001.img");
  EXPECT_EQ(fs::file_size(tray / "disk-001.img"), 720u * 1024);
  auto fsck = Shell("fsck.fat -n " + Quote(tray / "disk-001.img"));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  ASSERT_EQ(Put(d, "ONE.DAT", {1}), 0);
  d.Next();
  EXPECT_EQ(d.CurrentImage().filename(), "disk-002.img");
  EXPECT_EQ(Names(d), std::vector<std::string>{});
  EXPECT_EQ(d.Images(), (std::vector<fs::path>{tray / "disk-001.img", tray / "disk-002.img"}));
  EXPECT_EQ(d.Status(), Holding("disk-002.img", 2, 2, true, DiskFormat::k720K));
}

TEST(FloppyDrive, NewBlankDisksSortAfterEveryImageOfTheTray) {
  struct Row {
    std::vector<std::string> images;
    std::string blank;  // numbered one past the highest number of the tray
  };
  const Row rows[] = {
      {{"a.img", "b.img"}, "disk-001.img"},
      {{"disk-007.img", "disk-003.img"}, "disk-008.img"},
      {{"disk-001.img", "set.img"}, "set_002.img"},
      {{"zzz.img", "zzz_001.img"}, "zzz_002.img"},
      {{"disk-999.img"}, "disk-1000.img"},
      {{"disk-999.img", "disk-1000.img"}, "disk-1001.img"},
      {{"Disk-7.IMA", "disk-3.vfd", "a.flp"}, "disk-008.img"},
      {{"set-09.img", "disk-002.img"}, "set-10.img"},
      {{"disk-99999999999999999999.img"}, "disk-100000000000000000000.img"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.blank);
    e2e::TempDir dir;
    for (const auto& name : row.images) MakeImage(dir / name);
    fattest::WriteBytes(dir / "notes.txt", {1, 2, 3});
    FloppyDrive d('B', {dir.path()}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
    for (size_t i = 0; i < row.images.size(); ++i) d.Next();
    ASSERT_TRUE(d.HasDisk());
    EXPECT_EQ(d.CurrentImage().filename(), row.blank);
    const auto images = d.Images();
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images.back().filename(), row.blank);
  }
}

// A crafted label and an image name with terminal escape bytes reach the
// status line as text: control bytes as \xNN, code page letters as UTF-8.
TEST(FloppyDrive, TheStatusShowsACraftedDiskAsText) {
  e2e::TempDir dir;
  const fs::path img = dir / "\x1b]0;owned\x07.img";
  MakeImage(img, "LAST1", DiskFormat::k720K);
  auto bytes = fattest::ReadBytes(img);
  const std::string from = "LAST1      ", to = "\x1b[31mRED\x8e  ";
  const auto at = std::search(bytes.begin() + 512, bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end());
  std::copy(to.begin(), to.end(), at);
  fattest::WriteBytes(img, bytes);
  FloppyDrive d('a', {img}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  EXPECT_EQ(d.Status(),
            Holding("\x1b]0;owned\x07.img", 1, 1, false, DiskFormat::k720K, "\x1b[31mRED\x8e"));
}

TEST(FloppyDrive, ListsEjectInsertAndProtect) {
  e2e::TempDir dir;
  MakeImage(dir / "one.img", "DISK1");
  MakeImage(dir / "two.img", "DISK2", DiskFormat::k360K);
  MakeImage(dir / "other.img", "OTHER");
  FloppyDrive d('a', {dir / "one.img", dir / "two.img"},
                FloppyOptions{.blankFormat = DiskFormat::k1440K});
  EXPECT_EQ(d.Status(), Holding("one.img", 1, 2, false, DiskFormat::k1440K, "DISK1"));
  d.Next();
  EXPECT_EQ(d.Status(), Holding("two.img", 2, 2, false, DiskFormat::k360K, "DISK2"));
  d.Next();
  EXPECT_FALSE(d.HasDisk());
  EXPECT_TRUE(d.CurrentImage().empty());
  EXPECT_EQ(d.Images().size(), 2u);
  const DriveActionResult missing = d.Insert(dir / "missing.img");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("missing.img"), std::string::npos) << missing.text;
  EXPECT_FALSE(missing.now);
  EXPECT_FALSE(d.HasDisk());
  const DriveActionResult other = d.Insert(dir / "other.img");
  EXPECT_TRUE(other.ok);
  EXPECT_EQ(other.text, "");
  EXPECT_EQ(other.now, Holding("other.img", 0, 0, false, DiskFormat::k1440K, "OTHER"));
  EXPECT_EQ(d.Status(), Holding("other.img", 0, 0, false, DiskFormat::k1440K, "OTHER"));
  // A failed insert keeps the disk that is in.
  EXPECT_FALSE(d.Insert(dir / "missing.img").ok);
  EXPECT_EQ(d.CurrentImage(), dir / "other.img");
  d.Protect(true);
  EXPECT_EQ(d.Status(), Holding("other.img", 0, 0, false, DiskFormat::k1440K, "OTHER", true));
  std::unique_ptr<DriveFile> f;
  EXPECT_THROW(d.Create({}, N("X.DAT"), 0, 0, f), CriticalError);
  EXPECT_THROW(d.CreateLabel(N("NEW")), CriticalError);
  EXPECT_EQ(Names(d), std::vector<std::string>{});  // reading still works
  d.Protect(false);
  ASSERT_EQ(Put(d, "X.DAT", {9}), 0);
  const DriveActionResult out = d.Eject();
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, "A: other.img taken out");
  EXPECT_EQ(d.Status(), FloppyStatus{});
  d.Insert(dir / "one.img");
  d.Next();
  EXPECT_EQ(d.CurrentImage(), dir / "two.img");
}

TEST(FloppyDrive, LabelsThroughTheDriveReadBackInMtools) {
  e2e::TempDir dir;
  const fs::path img = dir / "a.img";
  MakeImage(img);
  FloppyDrive d('A', {img}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  std::optional<Name83> label;
  ASSERT_EQ(d.GetLabel(label), 0);
  EXPECT_FALSE(label);
  ASSERT_EQ(d.CreateLabel(N("Disk1")), 0);
  EXPECT_EQ(d.CreateLabel(N("Disk2")), doserr::kAccessDenied);
  ASSERT_EQ(d.RenameLabel(N("Last2")), 0);
  ASSERT_EQ(d.GetLabel(label), 0);
  ASSERT_TRUE(label);
  EXPECT_EQ(fat::NameText(*label), "LAST2      ");
  ASSERT_EQ(d.Flush(), 0);
  const auto r = Shell("mlabel -s -i " + Quote(img) + " ::");
  EXPECT_NE(r.output.find("LAST2"), std::string::npos) << r.output;
  const auto fsck = Shell("fsck.fat -n " + Quote(img));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST(FloppyDrive, AFullRootAndAFullDiskAnswerAsDosDoes) {
  e2e::TempDir dir;
  const fs::path img = dir / "a.img";
  MakeImage(img, "", DiskFormat::k160K);  // 64 root entries, 313 clusters
  FloppyDrive d('A', {img}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  for (int i = 0; i < 64; ++i) ASSERT_EQ(Put(d, "F" + std::to_string(i), {}), 0) << i;
  std::unique_ptr<DriveFile> f;
  EXPECT_EQ(d.Create({}, N("F64"), attr::kArchive, 0, f), doserr::kAccessDenied);
  ASSERT_EQ(d.Create({}, N("F0"), attr::kArchive, 0, f), 0);
  const auto data = fattest::Pattern(200000, 1);
  uint32_t done = 0;
  ASSERT_EQ(f->Write(0, data.data(), static_cast<uint32_t>(data.size()), done), 0);
  EXPECT_EQ(done, 313u * 512);
  EXPECT_EQ(f->Length(), 313u * 512);
  EXPECT_EQ(f->Commit(), 0);
}

// A real drive whose diskette the user swaps by hand, played by an image
// file looked at as a block device is: "ours" is in the drive, holding
// OURS.DAT in clusters 2..7, with a file open for reading and one for
// writing; "theirs" (another serial, labelled THEIRS) holds THEIRS.DAT in
// clusters 2..21. Swap() copies theirs over the image in place, as a
// diskette changed in the drive looks to the program.
class SwappedDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    fat::FormatImage(img_, fat::FormatOptions{DiskFormat::k1440K, "", 0x1111});
    fat::FormatImage(theirs_, fat::FormatOptions{DiskFormat::k1440K, "THEIRS", 0x2222});
    fattest::WriteBytes(dir_ / "theirs.dat", TheirData());
    ASSERT_EQ(
        Shell("mcopy -i " + Quote(theirs_) + " " + Quote(dir_ / "theirs.dat") + " ::THEIRS.DAT")
            .status,
        0);
    drive_ = std::make_unique<FloppyDrive>(
        'A', std::vector<fs::path>{img_},
        FloppyOptions{.blankFormat = DiskFormat::k1440K, .imagesAsDevices = true});
    ASSERT_EQ(Put(*drive_, "OURS.DAT", fattest::Pattern(3000, 1)), 0);
    ASSERT_EQ(Put(*drive_, "MORE.DAT", fattest::Pattern(100, 2)), 0);
    ASSERT_EQ(drive_->Open({}, N("OURS.DAT"), false, reader_), 0);
    ASSERT_EQ(drive_->Open({}, N("MORE.DAT"), true, writer_), 0);
  }

  static std::vector<uint8_t> TheirData() { return fattest::Pattern(10000, 7); }
  void Swap() { fattest::WriteBytes(img_, fattest::ReadBytes(theirs_)); }

  // The crit:: code a read of the file answers; -1 when it reads.
  static int CodeOfRead(DriveFile& f) {
    uint8_t buf[16];
    uint32_t done = 0;
    try {
      f.Read(0, buf, sizeof buf, done);
      return -1;
    } catch (const CriticalError& e) {
      return e.code;
    }
  }

  // The disk in the image is sound, and THEIRS.DAT is whole when kept.
  void ExpectTheirDiskSound(bool theirsKept) {
    const auto fsck = Shell("fsck.fat -n " + Quote(img_));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    if (!theirsKept) return;
    ASSERT_EQ(Shell("mcopy -n -i " + Quote(img_) + " ::THEIRS.DAT " + Quote(dir_ / "back")).status,
              0);
    EXPECT_EQ(fattest::ReadBytes(dir_ / "back"), TheirData());
  }

  e2e::TempDir dir_;
  const fs::path img_ = dir_ / "disk.img";
  const fs::path theirs_ = dir_ / "theirs.img";
  std::unique_ptr<FloppyDrive> drive_;
  std::unique_ptr<DriveFile> reader_, writer_;
};

TEST_F(SwappedDisk, EveryCallSeesTheNewDiskAndFilesOfTheOldOneFail) {
  struct Row {
    const char* name;
    // The first call after the swap, with its checks that it saw their disk.
    std::function<void(FloppyDrive& d)> call;
    bool theirsKept;
  };
  const Row rows[] = {
      {"a read of a file open on the old disk", [](FloppyDrive&) {}, true},
      {"List", [](FloppyDrive& d) { EXPECT_EQ(Names(d), std::vector<std::string>{"THEIRS.DAT"}); },
       true},
      {"Create", [](FloppyDrive& d) { EXPECT_EQ(Put(d, "NEW.DAT", fattest::Pattern(5000, 3)), 0); },
       true},
      {"Open",
       [](FloppyDrive& d) {
         std::unique_ptr<DriveFile> f;
         ASSERT_EQ(d.Open({}, N("THEIRS.DAT"), false, f), 0);
         EXPECT_EQ(f->Length(), 10000u);
       },
       true},
      {"Delete", [](FloppyDrive& d) { EXPECT_EQ(d.Delete({}, N("THEIRS.DAT")), 0); }, false},
      {"SetAttributes",
       [](FloppyDrive& d) {
         EXPECT_EQ(d.SetAttributes({}, N("THEIRS.DAT"), attr::kReadOnly), doserr::kOk);
       },
       true},
      {"FreeSpace",
       [](FloppyDrive& d) {
         DriveFreeSpace space;
         ASSERT_EQ(d.FreeSpace(space), 0);
         EXPECT_EQ(space.freeClusters, 2847 - 20);
       },
       true},
      {"GetLabel",
       [](FloppyDrive& d) {
         std::optional<Name83> label;
         ASSERT_EQ(d.GetLabel(label), 0);
         ASSERT_TRUE(label);
         EXPECT_EQ(fat::TrimmedLabel(*label), "THEIRS");
       },
       true},
      {"CreateLabel",
       [](FloppyDrive& d) { EXPECT_EQ(d.CreateLabel(N("NEW")), doserr::kAccessDenied); }, true},
      {"RenameLabel", [](FloppyDrive& d) { EXPECT_EQ(d.RenameLabel(N("RENAMED")), 0); }, true},
      {"Status",
       [](FloppyDrive& d) {
         EXPECT_EQ(d.Status(), Holding("disk.img", 1, 1, false, DiskFormat::k1440K, "THEIRS"));
       },
       true},
  };
  bool first = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!first) SetUp();
    first = false;
    const uint64_t before = drive_->DiskId();
    Swap();
    row.call(*drive_);
    EXPECT_NE(drive_->DiskId(), before);
    EXPECT_EQ(CodeOfRead(*reader_), crit::kInvalidDiskChange);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint32_t done = 0;
    try {
      writer_->Write(0, bytes, sizeof bytes, done);
      ADD_FAILURE() << "a file of the old disk wrote onto the new one";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, crit::kInvalidDiskChange);
      EXPECT_TRUE(e.writing);
    }
    EXPECT_EQ(writer_->Commit(), 0);
    // Our next file lands beside theirs, not on it.
    ASSERT_EQ(Put(*drive_, "LATER.DAT", fattest::Pattern(20000, 5)), 0);
    ASSERT_EQ(drive_->Flush(), 0);
    ExpectTheirDiskSound(row.theirsKept);
  }
}

TEST_F(SwappedDisk, OurOwnChangesAreNoDiskChange) {
  const uint64_t id = drive_->DiskId();
  const std::vector<std::function<uint16_t()>> changes = {
      [&] { return drive_->CreateLabel(N("DISK1")); },
      [&] { return drive_->RenameLabel(N("LAST1")); },
      [&] { return Put(*drive_, "NEXT.DAT", fattest::Pattern(40000, 4)); },
      [&] { return drive_->SetAttributes({}, N("NEXT.DAT"), attr::kHidden); },
      [&] { return drive_->Delete({}, N("NEXT.DAT")); },
      [&] {
        uint32_t done = 0;
        const uint8_t byte = 9;
        return writer_->Write(200, &byte, 1, done);
      },
      [&] { return drive_->Flush(); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(changes[i](), 0);
    EXPECT_EQ(drive_->DiskId(), id);
    EXPECT_EQ(CodeOfRead(*reader_), -1);
  }
  EXPECT_EQ(writer_->Length(), 201u);
  EXPECT_EQ(Names(*drive_), (std::vector<std::string>{"OURS.DAT", "MORE.DAT"}));
}

TEST_F(SwappedDisk, WritesNotYetSavedWhenTheDiskWasChangedAreReportedOnce) {
  for (const char* call : {"List", "Flush", "a file's read"}) {
    SCOPED_TRACE(call);
    SetUp();
    std::unique_ptr<DriveFile> f;
    ASSERT_EQ(drive_->Create({}, N("HALF.DAT"), attr::kArchive, 0, f), 0);
    const auto data = fattest::Pattern(7000, 6);
    uint32_t done = 0;
    ASSERT_EQ(f->Write(0, data.data(), static_cast<uint32_t>(data.size()), done), 0);
    Swap();
    auto doCall = [&] {
      if (std::string(call) == "List") {
        std::vector<DirEntry> list;
        drive_->List({}, list);
      } else if (std::string(call) == "Flush") {
        drive_->Flush();
      } else {
        uint8_t buf[4];
        f->Read(0, buf, sizeof buf, done);
      }
    };
    try {
      doCall();
      ADD_FAILURE() << "the lost writes were not reported";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, crit::kInvalidDiskChange);
      EXPECT_NE(e.cause.find("before what was written"), std::string::npos) << e.cause;
    }
    EXPECT_EQ(Names(*drive_), std::vector<std::string>{"THEIRS.DAT"});
    // The loss is no fault of the new disk, but a flush or the close of the
    // file tells it, whatever answered the first access after the change.
    if (std::string(call) != "Flush") {
      try {
        drive_->Flush();
        ADD_FAILURE() << "the flush passed over the lost writes";
      } catch (const CriticalError& e) {
        EXPECT_EQ(e.code, crit::kInvalidDiskChange);
        EXPECT_NE(e.cause.find("HALF.DAT"), std::string::npos) << e.cause;
      }
    }
    EXPECT_EQ(drive_->Flush(), 0);
    EXPECT_EQ(f->Commit(), 0);
    EXPECT_EQ(CodeOfRead(*f), crit::kInvalidDiskChange);
  }
}

TEST_F(SwappedDisk, NoMediumReadsAsAnEmptyDriveUntilOneIsPutIn) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& img)> takeOut;
    bool atStart;  // no medium when the drive starts
  };
  const Row rows[] = {
      {"the medium is taken out", [](const fs::path& img) { fs::remove(img); }, false},
      {"the device reads as empty", [](const fs::path& img) { fs::resize_file(img, 0); }, false},
      {"no medium at the start", [](const fs::path& img) { fs::remove(img); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    row.takeOut(img_);
    if (row.atStart) {
      reader_.reset();
      writer_.reset();
      drive_ = std::make_unique<FloppyDrive>(
          'A', std::vector<fs::path>{img_},
          FloppyOptions{.blankFormat = DiskFormat::k1440K, .imagesAsDevices = true});
    }
    for (bool writing : {false, true}) {
      try {
        std::unique_ptr<DriveFile> f;
        if (writing) {
          drive_->Create({}, N("X.DAT"), attr::kArchive, 0, f);
        } else {
          DriveFreeSpace space;
          drive_->FreeSpace(space);
        }
        ADD_FAILURE() << "no fault";
      } catch (const CriticalError& e) {
        EXPECT_EQ(e.code, crit::kNotReady);
        EXPECT_EQ(e.writing, writing);
        EXPECT_NE(e.cause.find("no disk in drive A:"), std::string::npos) << e.cause;
      }
    }
    if (reader_) {
      EXPECT_EQ(CodeOfRead(*reader_), crit::kNotReady);
    }
    EXPECT_FALSE(drive_->HasDisk());
    EXPECT_EQ(drive_->DiskId(), 0u);
    FloppyStatus noMedium;
    noMedium.holds = FloppyStatus::Holds::kNoMedium;
    noMedium.name = "disk.img";
    EXPECT_EQ(drive_->Status(), noMedium);
    EXPECT_EQ(drive_->CurrentImage(), img_);
    EXPECT_EQ(drive_->Flush(), 0);

    Swap();
    EXPECT_TRUE(drive_->HasDisk());
    EXPECT_NE(drive_->DiskId(), 0u);
    EXPECT_EQ(Names(*drive_), std::vector<std::string>{"THEIRS.DAT"});
    if (reader_) {
      EXPECT_EQ(CodeOfRead(*reader_), crit::kInvalidDiskChange);
    }
    ASSERT_EQ(Put(*drive_, "LATER.DAT", fattest::Pattern(20000, 5)), 0);
    ExpectTheirDiskSound(true);
  }
}

TEST(FloppyDrive, EachDiskUsedKeepsTheLabelTheRunLastReadOrWrote) {
  e2e::TempDir dir;
  const fs::path a = dir / "a.img", b = dir / "b.img";
  MakeImage(a);
  MakeImage(b, "OLD");
  FloppyDrive d('A', {a, b}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  Names(d);
  ASSERT_EQ(d.CreateLabel(N("DISK1")), 0);
  ASSERT_EQ(d.RenameLabel(N("LAST1")), 0);
  d.Next();
  Names(d);
  ASSERT_EQ(d.Flush(), 0);
  const std::vector<UsedDisk> used = d.UsedDisks();
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0], (UsedDisk{a, false, true, "LAST1"}));
  EXPECT_EQ(used[1], (UsedDisk{b, false, true, "OLD"}));
}

// Worn sectors are sectors of the disk in the drive: a range past its end,
// and a drive without a disk, are refused and wear nothing.
TEST(FloppyDrive, WearRefusesSectorsPastTheEndAndAnEmptyDrive) {
  struct Row {
    const char* name;
    uint32_t first, last;
    bool eject;
    bool ok;
    std::string text;
  };
  const Row rows[] = {
      {"the last sector", 1439, 1439, false, true,
       "A: a.img worn: sectors 1439-1439 fail from now on"},
      {"one past the end", 1400, 1440, false, false,
       "A: a.img has sectors 0-1439: 1400-1440 is past its end; nothing worn"},
      {"written backwards, past the end", 5000, 10, false, false,
       "A: a.img has sectors 0-1439: 10-5000 is past its end; nothing worn"},
      {"an empty drive", 1, 2, true, false, "A: empty: no disk to wear"},
  };
  for (const Row& row : rows) {
    e2e::TempDir dir;
    const fs::path img = dir / "a.img";
    MakeImage(img, "", DiskFormat::k720K);
    FloppyDrive d('A', {img}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
    if (row.eject) d.Eject();
    const DriveActionResult r = d.Wear(row.first, row.last);
    EXPECT_EQ(r.ok, row.ok) << row.name;
    EXPECT_EQ(r.text, row.text) << row.name;
  }
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// Another process that holds a lock (flock) on a file or folder until the
// object goes.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(const fs::path& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Nothing of this process but the two pipe ends: no lock of ours.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1] && fd != release[0]) ::close(fd);
      }
      const int fd = ::open(path.c_str(), O_RDONLY);
      char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    locked_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~HeldElsewhere() {
    if (pid_ <= 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
  }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;
  bool locked() const { return locked_; }
  std::string pid() const { return std::to_string(pid_); }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// True when another process could lock the file now.
bool FreeForOthers(const fs::path& path) {
  return Shell("flock -n -x " + Quote(path) + " true").status == 0;
}

TEST(FloppyDrive, ATrayTakesItsImagesInNaturalOrderAndNamesTheOtherFilesOnce) {
  e2e::TempDir dir;
  for (const char* name :
       {"disk-1000.img", "disk-999.img", "disk-99.ima", "DISK-1001.VFD", "disk-1002.flp"}) {
    MakeImage(dir / name);
  }
  fattest::WriteBytes(dir / "notes.txt", {1});
  fattest::WriteBytes(dir / ".hidden", {1});
  fs::create_directories(dir / "old.img");
  FloppyDrive d('A', {dir.path()},
                FloppyOptions{.run = DriveRun::kRestore, .blankFormat = DiskFormat::k1440K});
  std::vector<std::string> names;
  for (const fs::path& p : d.Images()) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"disk-99.ima", "disk-999.img", "disk-1000.img",
                                             "DISK-1001.VFD", "disk-1002.flp"}));
  EXPECT_EQ(d.CurrentImage().filename(), "disk-99.ima");
  EXPECT_EQ(d.TrayNote(), "tray " + dir.path().string() +
                              ": not taken (a tray takes *.img, *.ima, *.vfd and *.flp): "
                              "notes.txt, old.img/");
}

TEST(FloppyDrive, ABlankLeftByAKilledRunIsRemovedAndOneBeingWrittenIsKept) {
  e2e::TempDir dir;
  MakeImage(dir / "disk-001.img");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path left = dir / (".disk-002.img." + std::to_string(gone) + ".part");
  const fs::path writing = dir / (".disk-002.img." + std::to_string(::getpid()) + ".part");
  const fs::path other = dir / ".notes.txt.1.part";
  for (const fs::path& p : {left, writing, other}) fattest::WriteBytes(p, {1});
  FloppyDrive d('A', {dir.path()},
                FloppyOptions{.run = DriveRun::kRestore, .blankFormat = DiskFormat::k1440K});
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(writing));
  EXPECT_TRUE(fs::exists(other)) << "not a blank disk of ours";
  EXPECT_EQ(d.TrayNote(), "");
}

TEST(FloppyDrive, ARestoreGoesRoundAndBackAndNeverMakesADisk) {
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "tray" : "list");
    e2e::TempDir dir;
    const fs::path one = dir / "disk-1.img", two = dir / "disk-2.img";
    MakeImage(one, "DISK1");
    MakeImage(two, "LAST2");
    FloppyDrive d('A', tray ? std::vector<fs::path>{dir.path()} : std::vector<fs::path>{one, two},
                  FloppyOptions{.run = DriveRun::kRestore, .blankFormat = DiskFormat::k1440K});
    EXPECT_EQ(d.CurrentImage(), one);
    d.Next();
    EXPECT_EQ(d.CurrentImage(), two);
    const DriveActionResult round = d.Next();
    EXPECT_EQ(d.CurrentImage(), one);
    EXPECT_TRUE(round.ok);
    EXPECT_EQ(round.round, DriveActionResult::Round::kToFirst);
    EXPECT_EQ(round.now, Holding("disk-1.img", 1, 2, tray, DiskFormat::k1440K, "DISK1"));
    const DriveActionResult back = d.Prev();
    EXPECT_EQ(d.CurrentImage(), two);
    EXPECT_EQ(back.round, DriveActionResult::Round::kToLast);
    EXPECT_EQ(back.now, Holding("disk-2.img", 2, 2, tray, DiskFormat::k1440K, "LAST2"));
    EXPECT_EQ(d.Prev().round, DriveActionResult::Round::kNo);
    EXPECT_EQ(d.CurrentImage(), one);
    d.Eject();
    d.Prev();
    EXPECT_EQ(d.CurrentImage(), two) << "back from the empty drive: the image before the last one";
    EXPECT_EQ(d.Images().size(), 2u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
  e2e::TempDir dir;
  FloppyDrive missing('A', {dir / "none"},
                      FloppyOptions{.run = DriveRun::kRestore, .blankFormat = DiskFormat::k1440K});
  EXPECT_FALSE(fs::exists(dir / "none")) << "a restore makes no tray folder";
  const DriveActionResult none = missing.Next();
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.text, "A: empty (the tray holds no images)");
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(FloppyDrive, ABackupStepsBackAndMakesBlanksOnlyPastTheLast) {
  e2e::TempDir dir;
  MakeImage(dir / "disk-001.img");
  FloppyDrive d('A', {dir.path()},
                FloppyOptions{.run = DriveRun::kBackup, .blankFormat = DiskFormat::k1440K});
  const DriveActionResult blank = d.Next();
  EXPECT_TRUE(blank.ok);
  EXPECT_EQ(blank.text, "A: new blank disk-002.img");
  EXPECT_FALSE(blank.now);
  EXPECT_EQ(d.Prev().now, Holding("disk-001.img", 1, 2, true, DiskFormat::k1440K));
  EXPECT_EQ(d.CurrentImage().filename(), "disk-001.img");
  d.Next();
  EXPECT_EQ(d.CurrentImage().filename(), "disk-002.img");
  EXPECT_EQ(d.Images().size(), 2u);
}

TEST(FloppyDrive, WriteProtectionStaysWithTheDisk) {
  e2e::TempDir dir;
  const fs::path a = dir / "a.img", b = dir / "b.img", ro = dir / "ro.img";
  MakeImage(a, "A");
  MakeImage(b, "B");
  MakeImage(ro, "RO");
  ::chmod(ro.c_str(), 0444);
  FloppyDrive d('A', {a, b}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  EXPECT_EQ(d.Protect(true).text, "A: a.img write-protected");
  EXPECT_TRUE(d.Status().writeProtected);
  std::unique_ptr<DriveFile> f;
  EXPECT_THROW(d.Create({}, N("X.DAT"), 0, 0, f), CriticalError);
  d.Next();
  EXPECT_FALSE(d.Status().writeProtected) << "the other disk is not";
  EXPECT_EQ(Put(d, "B.DAT", {2}), 0);
  d.Prev();
  EXPECT_TRUE(d.Status().writeProtected) << "put back, still protected";
  EXPECT_THROW(d.Create({}, N("X.DAT"), 0, 0, f), CriticalError);
  d.Eject();
  const DriveActionResult nothing = d.Protect(true);
  EXPECT_FALSE(nothing.ok);
  EXPECT_EQ(nothing.text, "A: empty: no disk to protect");
  d.Insert(a);
  EXPECT_THROW(d.CreateLabel(N("NEW")), CriticalError) << "inserted again, still protected";
  d.Protect(false);
  EXPECT_EQ(Put(d, "A.DAT", {1}), 0);
  d.Insert(ro);
  EXPECT_TRUE(d.Status().writeProtected) << "an image the user cannot write";
  const DriveActionResult stays = d.Protect(false);
  EXPECT_FALSE(stays.ok);
  EXPECT_EQ(stays.text, "A: ro.img stays write-protected: the image is read-only");

  e2e::TempDir trayDir;
  FloppyDrive t('A', {trayDir.path()}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  t.Next();
  t.Protect(true);
  t.Next();
  EXPECT_EQ(t.CurrentImage().filename(), "disk-002.img");
  EXPECT_FALSE(t.Status().writeProtected) << "a new blank disk is not";
  EXPECT_EQ(Put(t, "N.DAT", {3}), 0);
}

TEST(FloppyDrive, UnprotectingOneDiskLeavesAnotherProtected) {
  e2e::TempDir dir;
  MakeImage(dir / "disk-001.img", "A");
  MakeImage(dir / "disk-002.img", "B");
  FloppyDrive d('A', {dir.path()}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  d.Protect(true);
  d.Next();
  d.Protect(true);
  const DriveActionResult off = d.Protect(false);
  EXPECT_TRUE(off.ok);
  EXPECT_EQ(off.text, "A: disk-002.img write-protect tab off");
  d.Prev();
  std::unique_ptr<DriveFile> f;
  EXPECT_THROW(d.Create({}, N("X.DAT"), 0, 0, f), CriticalError) << "disk 1 unprotected too";
  EXPECT_TRUE(d.Status().writeProtected);
}

TEST(FloppyDrive, AnImageIsLockedWhileInTheDriveAndAnotherProcessesImageIsRefused) {
  e2e::TempDir dir;
  const fs::path one = dir / "disk-001.img", two = dir / "disk-002.img";
  MakeImage(one);
  MakeImage(two);
  {
    FloppyDrive d('A', {dir.path()}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
    EXPECT_FALSE(FreeForOthers(one)) << "the image in the drive";
    EXPECT_TRUE(FreeForOthers(two));
    {
      HeldElsewhere other(two);
      ASSERT_TRUE(other.locked());
      const DriveActionResult refused = d.Next();
      EXPECT_FALSE(refused.ok);
      EXPECT_FALSE(refused.now);
      EXPECT_EQ(refused.text.rfind("A: " + two.string() + " is in use by process " + other.pid() +
                                       " (platform_drives_tests",
                                   0),
                0u)
          << refused.text;
      EXPECT_FALSE(d.HasDisk());
      EXPECT_EQ(d.Images().size(), 2u) << "no blank disk instead";
      EXPECT_TRUE(FreeForOthers(one)) << "the disk taken out is free";
      d.Insert(one);
      const DriveActionResult busy = d.Insert(two);
      EXPECT_FALSE(busy.ok);
      EXPECT_NE(busy.text.find("in use by process"), std::string::npos) << busy.text;
      EXPECT_EQ(d.CurrentImage(), one) << "a refused insert keeps the disk in";
    }
    d.Next();
    EXPECT_EQ(d.CurrentImage(), two);
    EXPECT_TRUE(FreeForOthers(one));
    EXPECT_FALSE(FreeForOthers(two));
    // A second drive of this process may hold the same image.
    FloppyDrive same('B', {two}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
    EXPECT_EQ(same.CurrentImage(), two);
  }
  EXPECT_TRUE(FreeForOthers(two)) << "the drive gone, the lock is gone";

  HeldElsewhere other(one);
  ASSERT_TRUE(other.locked());
  FloppyDrive d('A', {dir.path()}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  EXPECT_FALSE(d.HasDisk());
  EXPECT_EQ(
      d.BusyAtMount().rfind(
          one.string() + " is in use by process " + other.pid() + " (platform_drives_tests", 0),
      0u)
      << d.BusyAtMount();
  EXPECT_NE(d.Next().text.find("disk-001.img is in use"), std::string::npos);
  d.Next();
  EXPECT_EQ(d.CurrentImage(), two) << "past the image held elsewhere";
}

TEST(FloppyDrive, ABackupLocksItsTrayBeforeItMakesABlankDisk) {
  e2e::TempDir dir;
  {
    FloppyDrive d('A', {dir.path()}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
    EXPECT_TRUE(FreeForOthers(dir.path())) << "nothing made yet";
    d.Next();
    EXPECT_FALSE(FreeForOthers(dir.path()));
    EXPECT_TRUE(d.LockTray().ok());
  }
  EXPECT_TRUE(FreeForOthers(dir.path()));
  HeldElsewhere other(dir.path());
  ASSERT_TRUE(other.locked());
  FloppyDrive d('A', {dir.path()}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  d.Next();
  const DriveActionResult refused = d.Next();
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("A: cannot make a blank disk: " + dir.path().string() +
                              " is in use by process " + other.pid()),
            std::string::npos)
      << refused.text;
  EXPECT_FALSE(d.HasDisk());
  EXPECT_EQ(d.Images().size(), 1u);
  const Result<void> locked = d.LockTray();
  EXPECT_FALSE(locked.ok());
  EXPECT_NE(locked.reason().find("in use by process " + other.pid()), std::string::npos);
}

// Every disk the drive holds or has held in the run is known by its file,
// whatever name leads to it, and a file that is none of them is not.
TEST(FloppyDrive, KnowsEachHostFileThatIsOneOfItsDisks) {
  struct Row {
    const char* name;
    const char* image;                        // the image the file is, or "" for none
    std::function<void(FloppyDrive&)> steps;  // what the run did with the drive
  } rows[] = {
      {"the disk in the drive", "a.img", [](FloppyDrive&) {}},
      {"an image of the list never put in", "b.img", [](FloppyDrive&) {}},
      {"an image taken out, its volume read", "a.img",
       [](FloppyDrive& d) {
         Names(d);
         d.Next();
       }},
      {"an image inserted from elsewhere and taken out again", "x.img",
       [](FloppyDrive& d) {
         d.Insert(d.Images().front().parent_path() / "x.img");
         d.Eject();
       }},
      {"an image inserted from elsewhere, read, then another put in", "x.img",
       [](FloppyDrive& d) {
         d.Insert(d.Images().front().parent_path() / "x.img");
         Names(d);
         d.Insert(d.Images().front());
       }},
      {"an image never put in and not the drive's", "", [](FloppyDrive&) {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::TempDir dir;
    for (const char* n : {"a.img", "b.img", "x.img", "y.img"}) MakeImage(dir / n);
    FloppyDrive d('A', {dir / "a.img", dir / "b.img"},
                  FloppyOptions{.blankFormat = DiskFormat::k1440K});
    row.steps(d);
    // The image under another name: a hard link in another folder.
    const fs::path image = dir / (*row.image ? row.image : "y.img");
    fs::create_directories(dir / "work");
    fs::create_hard_link(image, dir / "work" / "SET.DAT");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "work" / "SET.DAT").c_str(), &st), 0);
    EXPECT_EQ(d.DiskOfHostFile(st.st_dev, st.st_ino), *row.image ? image : fs::path()) << row.name;
  }
}

TEST(FloppyDrive, TheImagesUsedAreToldInTheOrderOfTheirFirstUse) {
  e2e::TempDir dir;
  const fs::path a = dir / "a.img", b = dir / "b.img", c = dir / "c.img", x = dir / "x.img";
  for (const fs::path& p : {a, b, c, x}) MakeImage(p);
  FloppyDrive d('A', {a, b, c}, FloppyOptions{.blankFormat = DiskFormat::k1440K});
  EXPECT_TRUE(d.UsedDisks().empty());
  Names(d);
  d.Next();  // b, never read
  d.Next();
  Names(d);
  d.Insert(x);
  Names(d);
  d.Insert(a);
  Names(d);
  std::vector<fs::path> used;
  for (const UsedDisk& u : d.UsedDisks()) used.push_back(u.image);
  EXPECT_EQ(used, (std::vector<fs::path>{a, c, x}));
}

}  // namespace
}  // namespace pc
