#include "backup/backup.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/drive.h"
#include "platform/drives/floppy.h"
#include "platform/fat/format.h"
#include "screen/count_format.h"
#include "support/run_fixture.h"

namespace {

using testing_support::Bytes;
using testing_support::FsckClean;
using testing_support::Mformat;
using testing_support::Mget;
using testing_support::Mlabel;
using testing_support::Mnames;
using testing_support::Mput;
using testing_support::Outcome;
using testing_support::RunFixture;

const char kEnter = '\r';

// Puts a file that was split over the set together again: the parts are appended in the order of
// the images, which must be disk order. A disk without the file adds nothing.
std::string Joined(const std::vector<std::filesystem::path>& images, const std::string& name) {
  std::string all;
  for (const auto& img : images) {
    if (auto part = Mget(img, name)) all += *part;
  }
  return all;
}

// Checks a finished set. The number in a label is the image's place counted from 1, and only the
// final image has LAST: three images must read DISK1, DISK2, LAST3. The images must therefore be
// passed complete and in disk order.
void ExpectCleanSet(const std::vector<std::filesystem::path>& images) {
  for (size_t i = 0; i < images.size(); ++i) {
    std::string report;
    EXPECT_TRUE(FsckClean(images[i], &report)) << images[i] << "\n" << report;
    std::string want = (i + 1 == images.size() ? "LAST" : "DISK") + std::to_string(i + 1);
    EXPECT_EQ(Mlabel(images[i]), want) << images[i];
  }
}

struct SourceFile {
  std::string name;
  size_t size;
};

// The sizes add up to 4,050,777 bytes. A 1.44M disk has 2847 clusters of 512 bytes, or 1,457,664
// bytes, so two disks are too few and three are enough. The list also has an empty file and a
// lower-case name that *.DAT must match.
const std::vector<SourceFile> kFiveFiles = {
    {"A.DAT", 0}, {"b.dat", 777}, {"C.DAT", 50000}, {"D.DAT", 1000000}, {"E.DAT", 3000000}};

TEST(BackupRun, FiveFilesOntoThreeDisksMadeByMformat) {
  RunFixture f;
  for (int i = 1; i <= 3; ++i) Mformat(f.tray() / ("disk" + std::to_string(i) + ".img"), 1440);
  // The drive holds the first image of the tray from the start.
  pc::MountDrive('A', std::make_unique<pc::FloppyDrive>(
                          'A', std::vector<std::filesystem::path>{f.tray()},
                          pc::FloppyOptions{.blankFormat = pc::DiskFormat::k1440K}));
  for (size_t i = 0; i < kFiveFiles.size(); ++i) {
    f.WriteFile(kFiveFiles[i].name, Bytes(kFiveFiles[i].size, static_cast<uint32_t>(i)));
  }
  f.WriteFile("NOTES.TXT", "not part of the set");
  f.Key(kEnter);  // the notice page
  f.Next();
  f.Key(kEnter);  // message 4
  f.Next();
  f.Key(kEnter);  // message 4

  Outcome out = f.Run("A B *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(f.Row(12).substr(33, 18), "BACK UP SUCCESSFUL");
  auto images = f.Images();
  ASSERT_EQ(images.size(), 3u);
  ExpectCleanSet(images);
  for (size_t i = 0; i < kFiveFiles.size(); ++i) {
    EXPECT_EQ(Joined(images, kFiveFiles[i].name),
              Bytes(kFiveFiles[i].size, static_cast<uint32_t>(i)))
        << kFiveFiles[i].name;
  }
  for (const auto& img : images) {
    for (const auto& name : Mnames(img)) EXPECT_NE(name, "NOTES.TXT");
  }
}

// The 1,900,000 bytes do not fit on one disk, so message 4 must follow message 1, which asks for
// the first disk.
TEST(BackupRun, EmptyTrayAsksForADiskAndTakesBlankOnes) {
  RunFixture f;
  f.UseTestMessages();
  f.WriteFile("ONE.DAT", Bytes(1000000, 1));
  f.WriteFile("TWO.DAT", Bytes(900000, 2));
  f.Key(kEnter);
  f.Next();
  f.Key(kEnter);  // message 1: the drive is empty
  f.Next();
  f.Key(kEnter);  // message 4

  Outcome out = f.Run("A B *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(f.MessagesShown(), (std::vector<int>{11, 1, 4}));
  EXPECT_EQ(f.Row(12).substr(33, 18), "BACK UP SUCCESSFUL");
  auto images = f.Images();
  ASSERT_EQ(images.size(), 2u);
  ExpectCleanSet(images);
  EXPECT_EQ(Joined(images, "ONE.DAT"), Bytes(1000000, 1));
  EXPECT_EQ(Joined(images, "TWO.DAT"), Bytes(900000, 2));
}

// With 100,000 bytes to copy, the first pieces are 20,000 bytes each. BackupRun polls the keyboard
// after each piece, so a stop at the second poll leaves exactly 40,000 bytes on the disk.
TEST(BackupRun, CtrlCBetweenPiecesLeavesNoLastDisk) {
  RunFixture f(1);
  f.UseTestMessages();
  f.WriteFile("BIG.DAT", Bytes(100000, 3));
  f.Key(kEnter);
  f.CtrlC(2);  // at the second poll: after the second piece

  Outcome out = f.Run("A B *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(out.code, 4);
  EXPECT_EQ(out.message, "backup stopped: the set has no LAST disk (disk 1 written)");
  EXPECT_EQ(f.ScreenText().find("SUCCESSFUL"), std::string::npos);
  auto images = f.Images();
  // On Ctrl-C the run closes the copy and flushes the drive, but ends before the step that would
  // replace DISK1 with the LAST label.
  EXPECT_EQ(Mlabel(images[0]), "DISK1");
  EXPECT_EQ(Mget(images[0], "BIG.DAT"), Bytes(40000, 3));
  EXPECT_TRUE(FsckClean(images[0]));
}

// Another disk put in at a poll, unasked, ends the run before anything goes
// onto it, the LAST label too; disk 1 keeps what was written on it.
TEST(BackupRun, ADiskChangedUnaskedGetsNothing) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
  } rows[] = {
      {"between two files", {"A.DAT", "B.DAT"}},
      {"after the last piece", {"A.DAT"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f(1);
    for (const auto& name : r.files) f.WriteFile(name, "the bytes of " + name);
    f.Key(kEnter);
    f.Next(1);  // after the one piece of A.DAT

    Outcome out = f.Run("A B *.DAT");

    ASSERT_EQ(out.kind, Outcome::Kind::Fatal) << "status " << out.code << " " << out.message;
    EXPECT_NE(out.message.find("was changed without being asked for: disk 1 of the set"),
              std::string::npos)
        << out.message;
    const auto images = f.Images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(Mlabel(images[0]), "DISK1");
    EXPECT_EQ(Mnames(images[0]), (std::vector<std::string>{"A.DAT"}));
    EXPECT_EQ(Mlabel(images[1]), "");
    EXPECT_TRUE(Mnames(images[1]).empty());
  }
}

// BackupRun looks for matching files before it waits for a disk or prepares one, so the image must
// come out without a label.
TEST(BackupRun, NothingMatchingTouchesNoDisk) {
  RunFixture f(1);
  f.UseTestMessages();
  f.WriteFile("A.TXT", "x");
  f.Key(kEnter);

  Outcome out = f.Run("A B *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  // The message has 27 characters before the pattern and the pattern has 5; the 33rd character is
  // the blank after it, which shows that nothing follows.
  EXPECT_EQ(f.Row(1).substr(0, 33), "File(s) not found matching *.DAT ");
  EXPECT_EQ(f.Attr(1, 1), 0x07);
  EXPECT_EQ(Mlabel(f.Images()[0]), "");
}

// Each row prepares the one disk in its own way and gives one key for each message after the
// notice page. In "Nx" and Ctrl-C, N answers message 2, x answers message 3 and has the disk
// examined again, and Ctrl-C ends the run at the second message 2. Both cases of the letters
// occur, since y and Y must work alike.
TEST(BackupRun, PreparationOfTheTargetDisk) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> disk;
    std::string keys;  // after the notice page
    std::vector<int> messages;
    bool succeeds;
  } rows[] = {
      {"subdirectory",
       [](const auto& img) { fattest::Shell("mmd -i '" + img.string() + "' ::SUB"); },
       "x\x03",
       {11, 9, 9},
       false},
      {"files erased with y",
       [](const auto& img) { Mput(img, "OLD.TXT", "old"); },
       "y",
       {11, 2},
       true},
      {"N keeps them and asks again",
       [](const auto& img) { Mput(img, "OLD.TXT", "old"); },
       "Nx\x03",
       {11, 2, 3, 2},
       false},
      {"a read-only file",
       [](const auto& img) {
         // The file has to be on the image before mattrib can set its read-only attribute. Y at
         // message 2 then leads to message 8, which comes again after x because the file is still
         // there.
         Mput(img, "RO.TXT", "ro");
         fattest::Shell("mattrib -i '" + img.string() + "' +r ::RO.TXT");
       },
       "Yx\x03",
       {11, 2, 8, 8},
       false},
      {"only hidden files",
       [](const auto& img) {
         // A hidden file counts as contents too: the disk brings message 2, and Y leads to message
         // 8, not to a backup.
         Mput(img, "HID.SYS", "h");
         fattest::Shell("mattrib -i '" + img.string() + "' +h ::HID.SYS");
       },
       "Y\x03",
       {11, 2, 8},
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f(1);
    f.UseTestMessages();
    r.disk(f.Images()[0]);
    f.WriteFile("DATA.DAT", "payload");
    f.Key(kEnter);
    f.Keys(r.keys);
    Outcome out = f.Run("A B *.DAT");
    // A stop by Ctrl-C is also of kind Ended, so the text on the screen has to tell success from a
    // stop.
    ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
    EXPECT_EQ(f.MessagesShown(), r.messages);
    EXPECT_EQ(f.ScreenText().find("BACK UP SUCCESSFUL") != std::string::npos, r.succeeds);
    // After a success the old file must be gone and the new one must be alone on the disk.
    if (r.succeeds) {
      EXPECT_EQ(Mnames(f.Images()[0]), (std::vector<std::string>{"DATA.DAT"}));
    }
  }
}

TEST(BackupRun, DiskFullAtTheEndOfAFileLeavesAnEmptyPart) {
  RunFixture f(2, "1.44M");
  // Free space counts whole clusters: after the pieces of this file the last
  // of the 2847 clusters is taken, half used, and the disk is full.
  const size_t kFillsDiskOne = 2847 * 512 - 256;
  // The file has 1,457,408 bytes: 72 pieces of 20,000, then 16,384, 512 and 512. Before the last
  // piece one cluster of 512 bytes is free, which is just enough for the loop not to change disks;
  // after it none is.
  f.WriteFile("A.DAT", Bytes(kFillsDiskOne, 4));
  f.WriteFile("B.DAT", Bytes(5000, 5));
  f.Key(kEnter);
  f.Next();
  f.Key(kEnter);

  Outcome out = f.Run("A B *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  auto images = f.Images();
  ASSERT_EQ(images.size(), 2u);
  ExpectCleanSet(images);
  EXPECT_EQ(Mget(images[0], "A.DAT"), Bytes(kFillsDiskOne, 4));
  // B.DAT could still be opened in the root directory of disk 1, and the full disk was noticed
  // only afterwards. Mget answers nullopt for a file that is not there, so this line demands an
  // existing file without bytes.
  EXPECT_EQ(Mget(images[0], "B.DAT"), std::string());
  EXPECT_EQ(Mget(images[1], "B.DAT"), Bytes(5000, 5));
  // A.DAT ended exactly on disk 1, so no part of it may be on disk 2.
  EXPECT_EQ(Mnames(images[1]), (std::vector<std::string>{"B.DAT"}));
}

// The directory runs out long before the space does. Files go in ascending order of name, so F1000
// to F1222 fill disk 1, and opening the copy of F1223 fails and brings the disk change.
TEST(BackupRun, FullRootDirectoryContinuesOnTheNextDisk) {
  RunFixture f(2, "1.44M");
  // 224 root entries, one of them the label.
  for (int i = 0; i < 230; ++i) f.WriteFile("F" + std::to_string(1000 + i) + ".DAT", "x");
  f.Key(kEnter);
  f.Next();
  f.Key(kEnter);

  Outcome out = f.Run("A B *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(f.Row(12).substr(33, 18), "BACK UP SUCCESSFUL");
  auto images = f.Images();
  ASSERT_EQ(images.size(), 2u);
  ExpectCleanSet(images);
  EXPECT_EQ(Mnames(images[0]).size(), 223u);
  // 230 files less 223 leaves 7. No file is on both disks, because a copy that could not be opened
  // leaves no empty part behind.
  EXPECT_EQ(Mnames(images[1]).size(), 7u);
}

// C: is the host drive with the sources on it. The words are checked before the notice page, so
// the test queues no keys.
TEST(BackupRun, RefusesTheWorkingDirectoryAsTarget) {
  RunFixture f;
  f.WriteFile("A.DAT", "keep me");
  Outcome out = f.Run("C B *.DAT");
  ASSERT_EQ(out.kind, Outcome::Kind::Fatal);
  EXPECT_NE(out.message.find("working directory"), std::string::npos) << out.message;
  EXPECT_EQ(f.ReadFile("A.DAT"), "keep me");
}

// The backslash alone is enough for the refusal; SUB is never made.
TEST(BackupRun, RefusesAPatternWithADirectory) {
  RunFixture f(1);
  Outcome out = f.Run("A B SUB\\*.DAT");
  ASSERT_EQ(out.kind, Outcome::Kind::Fatal);
  EXPECT_NE(out.message.find("directory part"), std::string::npos) << out.message;
}

// Each limit is tried at its exact value and one below it. A free space of 1 << 30 is too large to
// cut a piece. 3,000,000,000 does not fit in an int32_t, so the bytes left must stay 64 bits wide
// until the piece has been chosen.
TEST(BackupPiece, TheRuleAtItsExactBoundaries) {
  struct Row {
    int64_t left;
    int32_t freeSpace;
    int32_t piece;
  } rows[] = {
      {20000, 1 << 30, 20000}, {19999, 1 << 30, 16384}, {16384, 1 << 30, 16384},
      {16383, 1 << 30, 8192},  {8192, 1 << 30, 8192},   {8191, 1 << 30, 4096},
      {4096, 1 << 30, 4096},   {4095, 1 << 30, 512},    {511, 1 << 30, 511},
      {0, 1 << 30, 0},         {30000, 600, 600},       {3000000000, 20000, 20000},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(BackupPiece(r.left, r.freeSpace), r.piece)
        << r.left << " left, " << r.freeSpace << " free";
  }
}

// Ctrl-C at every prompt of the backup, and between two pieces: nothing
// more is copied, no disk gets the LAST label, a disk not yet taken keeps
// its own label, and the end says what is incomplete.
TEST(BackupRun, CtrlCAtEveryPromptStopsWithNothingMoreCopied) {
  struct Row {
    const char* name;
    std::function<void(RunFixture&)> script;  // after the image setup
    std::vector<int> messages;
    const char* told;
    const char* oldLabel;  // the label the first image still has, or ""
  } rows[] = {
      {"the notice page",
       [](RunFixture& f) { f.CtrlC(); },
       {11},
       "backup stopped: no disk of the set was written",
       "OLD"},
      {"message 2",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.CtrlC();
       },
       {11, 2},
       "backup stopped: no disk of the set was written",
       "OLD"},
      {"message 3",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.Key('n');
         f.CtrlC();
       },
       {11, 2, 3},
       "backup stopped: no disk of the set was written",
       "OLD"},
      {"message 4",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.Key('y');
         f.CtrlC();
       },
       {11, 2, 4},
       "backup stopped: the set has no LAST disk (disk 1 written)",
       ""},
      {"message 1 after message 4",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.Key('y');
         f.Do([] { dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'))->Eject(); });
         f.Key(kEnter);
         f.CtrlC();
       },
       {11, 2, 4, 1},
       "backup stopped: the set has no LAST disk (disk 1 written)",
       ""},
      {"between two pieces",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.Key('y');
         f.CtrlC(3);
       },
       {11, 2},
       "backup stopped: the set has no LAST disk (disk 1 written)",
       ""},
      {"between two pieces on disk 2",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.Key('y');
         f.Next();
         f.Key(kEnter);  // message 4
         f.CtrlC(1);
       },
       {11, 2, 4},
       "backup stopped: the set has no LAST disk (disks 1 to 2 written)",
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f;
    f.UseTestMessages();
    const auto img = f.tray() / "disk-001.img";
    Mformat(img, 360, "OLD");
    Mput(img, "OLD.TXT", "old");
    pc::MountDrive('A', std::make_unique<pc::FloppyDrive>(
                            'A', std::vector<std::filesystem::path>{f.tray()},
                            pc::FloppyOptions{.blankFormat = pc::DiskFormat::k360K}));
    f.WriteFile("A.DAT", Bytes(400000, 1));  // more than the 360K disk holds
    f.WriteFile("B.DAT", "bbb");
    r.script(f);
    Outcome out = f.Run("A B *.DAT");
    ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
    EXPECT_EQ(out.code, 4);
    EXPECT_EQ(out.message, r.told);
    EXPECT_EQ(f.MessagesShown(), r.messages);
    EXPECT_EQ(f.ScreenText().find("SUCCESSFUL"), std::string::npos);
    for (const auto& image : f.Images()) {
      EXPECT_EQ(Mlabel(image).rfind("LAST", 0), std::string::npos) << image;
      EXPECT_EQ(Mget(image, "B.DAT"), std::nullopt) << "nothing after the stop: " << image;
    }
    if (*r.oldLabel) {
      EXPECT_EQ(Mlabel(img), r.oldLabel) << "a disk not taken keeps its label";
      EXPECT_EQ(Mnames(img), (std::vector<std::string>{"OLD.TXT"}));
    } else {
      EXPECT_EQ(Mlabel(img), "DISK1");
    }
    if (std::string(r.name) == "between two pieces") {
      EXPECT_EQ(Mget(img, "A.DAT"), Bytes(60000, 1));
    }
  }
}

// The count on the screen at each call for the next disk is the total less
// every byte already on the disks before.
TEST(BackupRun, TheCountAtEachDiskChangeIsTheTotalLessWhatWasCopied) {
  RunFixture f(0, "360K");
  f.UseTestMessages();
  const size_t sizes[] = {300000, 5000, 700000};
  size_t total = 0;
  for (size_t i = 0; i < 3; ++i) {
    f.WriteFile(std::string(1, static_cast<char>('A' + i)) + ".DAT", Bytes(sizes[i], 7));
    total += sizes[i];
  }
  f.Key(kEnter);
  f.Next();
  f.Key(kEnter);  // message 1: the tray is empty
  // These are more pairs than needed: three disks take two changes.
  for (int i = 0; i < 4; ++i) {
    f.Next();
    f.Key(kEnter);
  }
  Outcome out = f.Run("A B *.DAT");
  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  const auto images = f.Images();
  ASSERT_EQ(images.size(), 3u);
  size_t copied = 0;
  std::vector<std::string> counts;
  // The last disk is left out because no change follows it. copied keeps growing from disk to
  // disk, so each entry is the total less everything on the disks up to that one.
  for (size_t d = 0; d + 1 < images.size(); ++d) {
    for (const auto& name : Mnames(images[d])) copied += Mget(images[d], name)->size();
    counts.push_back(FormatCount(static_cast<int64_t>(total - copied), 11));
  }
  std::vector<std::string> shown;
  const auto& screens = f.Screens();
  const auto messages = f.MessagesShown();
  for (size_t w = 0; w < screens.size(); ++w) {
    // Screens and messages share an index. The count stands at row 20, column 26: 19 rows of 81
    // characters (80 columns and a separator) plus 25. Its 12 characters are the 11 of the field
    // and the blank after it.
    if (messages[w] == 4) shown.push_back(screens[w].substr(19 * 81 + 25, 12));
  }
  EXPECT_EQ(shown, counts);
}

// The window's shadow: attribute 8 below and right of the frame, nothing
// else changed around it.
TEST(BackupRun, TheShadowOfTheWindow) {
  RunFixture f;
  f.UseTestMessages();
  f.WriteFile("A.DAT", "a");
  f.Key(kEnter);  // then message 1 (the tray is empty) waits for a key that never comes
  Outcome out = f.Run("A B *.DAT");
  // Running out of keys at message 1 ends the run with the window still drawn; a completed run
  // would have cleared the screen.
  ASSERT_EQ(out.kind, Outcome::Kind::KeysRanOut) << out.message;
  // The frame covers rows 17 to 23 and columns 24 to 54. Its shadow is one row below and two
  // columns to the right, starting one row and one column further in.
  for (int c = 25; c <= 56; ++c) EXPECT_EQ(f.Attr(24, c), 8) << "row 24, column " << c;
  for (int r = 18; r <= 23; ++r) {
    for (int c : {55, 56}) EXPECT_EQ(f.Attr(r, c), 8) << "row " << r << ", column " << c;
  }
  // These four cells touch the ends of the shadow from outside, so a strip painted one cell too
  // far is noticed.
  EXPECT_NE(f.Attr(24, 24), 8);
  EXPECT_NE(f.Attr(24, 57), 8);
  EXPECT_NE(f.Attr(17, 55), 8);
  EXPECT_NE(f.Attr(18, 57), 8);
}

// Sources that change or go while a message waits end the run with a fatal
// error naming them; nothing is made in the working directory.
TEST(BackupRun, ASourceChangedAtAPromptIsAFatalErrorNamingIt) {
  struct Row {
    const char* name;
    std::function<void(RunFixture&)> change;  // at message 4, while A.DAT is copied
    const char* report;
  } rows[] = {
      {"the next source deleted",
       [](RunFixture& f) { std::filesystem::remove(f.work() / "B.DAT"); },
       "/B.DAT): it is not there (deleted, or another disk put in)"},
      {"the source shrinks",
       [](RunFixture& f) { std::filesystem::resize_file(f.work() / "A.DAT", 100000); },
       "the file A.DAT became shorter while it was being backed up"},
      {"the source rewritten at the same size",
       [](RunFixture& f) { f.WriteFile("A.DAT", Bytes(1500000, 9)); },
       "the file A.DAT changed while it was being backed up"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f(2);
    f.UseTestMessages();
    f.WriteFile("A.DAT", Bytes(1500000, 8));
    f.WriteFile("B.DAT", "bbb");
    f.Key(kEnter);
    f.Do([&] { r.change(f); });
    f.Next();
    f.Key(kEnter);  // message 4
    Outcome out = f.Run("A B *.DAT");
    ASSERT_EQ(out.kind, Outcome::Kind::Fatal);
    EXPECT_NE(out.message.find(r.report), std::string::npos) << out.message;
    EXPECT_EQ(f.MessagesShown(), (std::vector<int>{11, 4}));
    EXPECT_FALSE(std::filesystem::exists(f.work() / "B.DAT") &&
                 std::string(r.name) == "the next source deleted")
        << "re-created";
    for (const auto& image : f.Images()) EXPECT_NE(Mlabel(image).rfind("LAST", 0), 0u) << image;
  }
}

// A blank disk put in at message 8 is taken; an empty write-protected disk
// kept at message 3 brings message 1 until it can be written.
TEST(BackupRun, ADiskPutInAtAPreparationMessageIsExaminedWhole) {
  struct Row {
    const char* name;
    std::string keys;  // after the swap, at the message that shows
    bool protect;
    std::vector<int> messages;
  } rows[] = {
      {"a blank disk at message 8", "x", false, {11, 2, 8}},
      {"an empty protected disk kept at message 3", "nx", true, {11, 2, 3, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f;
    f.UseTestMessages();
    const auto old = f.tray() / "old.img", blank = f.tray() / "blank.img";
    Mformat(old, 1440, "OLD");
    Mput(old, "RO.TXT", "ro");
    fattest::Shell("mattrib -i '" + old.string() + "' +r ::RO.TXT");
    Mformat(blank, 1440);
    pc::MountDrive('A', std::make_unique<pc::FloppyDrive>(
                            'A', std::vector<std::filesystem::path>{old},
                            pc::FloppyOptions{.blankFormat = pc::DiskFormat::k1440K}));
    f.WriteFile("A.DAT", "aaa");
    f.Key(kEnter);
    if (!r.protect) f.Key('y');  // message 2: erase, which the read-only file refuses
    f.Do([&] {
      auto* a = dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'));
      a->Insert(blank);
      if (r.protect) a->Protect(true);
    });
    for (char c : r.keys) f.Key(c);
    if (r.protect) {
      f.Do([] { dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'))->Protect(false); });
      f.Key(kEnter);  // message 1
    }
    Outcome out = f.Run("A B *.DAT");
    ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(f.MessagesShown(), r.messages);
    EXPECT_EQ(Mlabel(blank), "LAST1");
    EXPECT_EQ(Mget(blank, "A.DAT"), "aaa");
    EXPECT_EQ(Mlabel(old), "OLD");
  }
}

// Calls BackupPiece as the copy loop does, with the free space shrinking by exact bytes. Of 50,000
// bytes, 10,000 are left after two pieces of 20,000; 8,192 leaves 1,808, which goes as three times
// 512 and a rest of 272.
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
    do {
      int32_t piece = BackupPiece(left, freeSpace);
      got.push_back(piece);
      left -= piece;
      freeSpace -= piece;
    } while (left > 0 && freeSpace >= 512);
    EXPECT_EQ(got, r.pieces) << r.name;
  }
}

pc::FloppyDrive& DriveA() {
  return *dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'));
}

// Disk 1 taken out and put back unasked is still disk 1: the run goes on
// and its set restores whole; a copy of it (the same serial, label and
// files) is another disk and gets nothing.
TEST(BackupRun, TheSameDiskPutBackGoesOnAndACopyOfItIsRefused) {
  struct Row {
    const char* name;
    int polls;     // the poll at which the disk goes out and comes back
    bool copy;     // a copy of the image comes back instead
    bool success;  // the run ends with its success line
  } rows[] = {
      {"between two files", 1, false, true},
      {"in mid-file", 2, false, true},
      {"a copy, between two files", 1, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f(1);
    f.WriteFile("A.DAT", "the bytes of A");
    f.WriteFile("BIG.DAT", Bytes(100000, 7));
    f.Key(kEnter);
    f.Do(
        [&] {
          const std::filesystem::path image = DriveA().CurrentImage();
          DriveA().Eject();
          std::filesystem::path back = image;
          if (r.copy) {
            back = f.work() / "copy.img";
            std::filesystem::copy_file(image, back);
          }
          DriveA().Insert(back);
        },
        r.polls);

    Outcome out = f.Run("A B *.DAT");

    const auto images = f.Images();
    ASSERT_EQ(images.size(), 1u);
    if (!r.success) {
      ASSERT_EQ(out.kind, Outcome::Kind::Fatal) << out.message;
      EXPECT_NE(out.message.find("was changed without being asked for"), std::string::npos)
          << out.message;
      EXPECT_EQ(Mnames(f.work() / "copy.img"), (std::vector<std::string>{"A.DAT"}));
      continue;
    }
    ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
    EXPECT_EQ(out.code, 0) << out.message;
    EXPECT_EQ(f.Row(12).substr(33, 18), "BACK UP SUCCESSFUL");
    ExpectCleanSet(images);
    EXPECT_EQ(Mget(images[0], "A.DAT"), "the bytes of A");
    EXPECT_EQ(Mget(images[0], "BIG.DAT"), Bytes(100000, 7));
  }
}

// The full disk left in the drive at message 4 is disk 1 of the set being
// written: it is never erased for disk 2 (message 3, and the status line
// says why), and the set stays whole.
TEST(BackupRun, TheDiskJustFilledIsNeverTakenForTheNextOne) {
  RunFixture f(1, "160K");
  f.UseTestMessages();
  f.WriteFile("BIG.DAT", Bytes(250000, 5));
  f.Key(kEnter);
  f.Key(kEnter);  // message 4, the full disk left in
  f.Key('Y');     // message 3: not erased
  f.Next();
  f.Key(kEnter);  // message 3 again, with a blank disk put in now

  Outcome out = f.Run("A B *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(out.code, 0) << out.message;
  EXPECT_EQ(f.MessagesShown(), (std::vector<int>{11, 4, 3, 3}));
  EXPECT_EQ(f.machine().TakeNote(), "this is disk 1 of the set being written");
  const auto images = f.Images();
  ASSERT_EQ(images.size(), 2u);
  ExpectCleanSet(images);
  EXPECT_EQ(Joined(images, "BIG.DAT"), Bytes(250000, 5));
}

// A real drive whose disk is changed in mid-file, before what was written
// to it reached it, ends the run with a fatal error that names the disk and
// what was lost, whatever the disk put in looks like: a blank formatted as
// disk 1 was, or disk 1 as it was labelled (only the data written since
// tells them apart).
TEST(BackupRun, ADiskChangedUnderUnsavedWorkIsAFatalErrorNamingIt) {
  struct Row {
    const char* name;
    bool twin;  // the disk put in is a copy of disk 1 made just after its label
  } rows[] = {{"a blank formatted alike", false}, {"disk 1 as labelled", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f;
    const std::filesystem::path img = f.tray() / "real.img", other = f.work() / "other.img";
    pc::fat::FormatImage(img, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x4242});
    pc::fat::FormatImage(other, pc::fat::FormatOptions{pc::DiskFormat::k1440K, "", 0x4242});
    pc::MountDrive('A', std::make_unique<pc::FloppyDrive>(
                            'A', std::vector<std::filesystem::path>{img},
                            pc::FloppyOptions{.blankFormat = pc::DiskFormat::k1440K,
                                              .imagesAsDevices = true}));
    f.WriteFile("BIG.DAT", Bytes(200000, 9));
    f.Key(kEnter);
    f.Do(
        [&] {
          if (r.twin)
            std::filesystem::copy_file(img, other,
                                       std::filesystem::copy_options::overwrite_existing);
        },
        1);
    // Five pieces in: the first 64 KB of them are on the medium.
    f.Do(
        [&] {
          std::filesystem::copy_file(other, img, std::filesystem::copy_options::overwrite_existing);
        },
        4);

    Outcome out = f.Run("A B *.DAT");

    ASSERT_EQ(out.kind, Outcome::Kind::Fatal) << "status " << out.code << " " << out.message;
    EXPECT_NE(out.message.find("was changed before what was written to it was saved"),
              std::string::npos)
        << out.message;
    EXPECT_NE(out.message.find("real.img"), std::string::npos) << out.message;
    EXPECT_NE(out.message.find("BIG.DAT"), std::string::npos) << out.message;
    EXPECT_EQ(f.ScreenText().find("SUCCESSFUL"), std::string::npos);
    EXPECT_NE(Mlabel(img), "DISK2");
  }
}

}  // namespace
