#include "backup/backup.h"

#include <gtest/gtest.h>

#include "platform/drive.h"
#include "platform/drives/floppy.h"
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

std::string Joined(const std::vector<std::filesystem::path>& images, const std::string& name) {
  std::string all;
  for (const auto& img : images) {
    if (auto part = Mget(img, name)) all += *part;
  }
  return all;
}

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

const std::vector<SourceFile> kFiveFiles = {
    {"A.DAT", 0}, {"b.dat", 777}, {"C.DAT", 50000}, {"D.DAT", 1000000}, {"E.DAT", 3000000}};

TEST(BackupRun, FiveFilesOntoThreeDisksMadeByMformat) {
  RunFixture f;
  for (int i = 1; i <= 3; ++i) Mformat(f.tray() / ("disk" + std::to_string(i) + ".img"), 1440);
  // The drive holds the first image of the tray from the start.
  pc::MountDrive(
      'A', std::make_unique<pc::FloppyDrive>('A', std::vector<std::filesystem::path>{f.tray()},
                                             pc::DiskFormat::k1440K));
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
  EXPECT_EQ(Mlabel(images[0]), "DISK1");
  EXPECT_EQ(Mget(images[0], "BIG.DAT"), Bytes(40000, 3));
  EXPECT_TRUE(FsckClean(images[0]));
}

TEST(BackupRun, NothingMatchingTouchesNoDisk) {
  RunFixture f(1);
  f.UseTestMessages();
  f.WriteFile("A.TXT", "x");
  f.Key(kEnter);

  Outcome out = f.Run("A B *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(f.Row(1).substr(0, 33), "File(s) not found matching *.DAT ");
  EXPECT_EQ(f.Attr(1, 1), 0x07);
  EXPECT_EQ(Mlabel(f.Images()[0]), "");
}

TEST(BackupRun, PreparationOfTheTargetDisk) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> disk;
    std::string keys;  // after the notice page
    std::vector<int> messages;
    bool succeeds;
  } rows[] = {
      {"subdirectory",
       [](const auto& img) { testing_support::Shell("mmd -i '" + img.string() + "' ::SUB"); },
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
         Mput(img, "RO.TXT", "ro");
         testing_support::Shell("mattrib -i '" + img.string() + "' +r ::RO.TXT");
       },
       "Yx\x03",
       {11, 2, 8, 8},
       false},
      {"only hidden files",
       [](const auto& img) {
         Mput(img, "HID.SYS", "h");
         testing_support::Shell("mattrib -i '" + img.string() + "' +h ::HID.SYS");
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
    ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
    EXPECT_EQ(f.MessagesShown(), r.messages);
    EXPECT_EQ(f.ScreenText().find("BACK UP SUCCESSFUL") != std::string::npos, r.succeeds);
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
  EXPECT_EQ(Mget(images[0], "B.DAT"), std::string());
  EXPECT_EQ(Mget(images[1], "B.DAT"), Bytes(5000, 5));
  EXPECT_EQ(Mnames(images[1]), (std::vector<std::string>{"B.DAT"}));
}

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
  EXPECT_EQ(Mnames(images[1]).size(), 7u);
}

TEST(BackupRun, RefusesTheWorkingDirectoryAsTarget) {
  RunFixture f;
  f.WriteFile("A.DAT", "keep me");
  Outcome out = f.Run("C B *.DAT");
  ASSERT_EQ(out.kind, Outcome::Kind::Fatal);
  EXPECT_NE(out.message.find("working directory"), std::string::npos) << out.message;
  EXPECT_EQ(f.ReadFile("A.DAT"), "keep me");
}

TEST(BackupRun, RefusesAPatternWithADirectory) {
  RunFixture f(1);
  Outcome out = f.Run("A B SUB\\*.DAT");
  ASSERT_EQ(out.kind, Outcome::Kind::Fatal);
  EXPECT_NE(out.message.find("directory part"), std::string::npos) << out.message;
}

}  // namespace
