#include "restore/restore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "platform/drive.h"
#include "platform/drives/floppy.h"
#include "platform/temporary.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::Mformat;
using testing_support::Mput;
using testing_support::Outcome;
using testing_support::RunFixture;

const char kEnter = '\r';

// Drive A: holds the given images, in order, the first one put in.
// The bytes of an image.
std::string ImageBytes(const fs::path& image) {
  std::ifstream in(image, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void UseImages(const std::vector<fs::path>& images, const std::string& size = "1.44M") {
  pc::MountDrive('A', std::make_unique<pc::FloppyDrive>(
                          'A', images, pc::FloppyOptions{.blankFormat = *pc::ParseDiskSize(size)}));
}

TEST(RestoreRun, ThreeDiskSetMadeByMtoolsAlone) {
  RunFixture f;
  const std::string big = Bytes(2000000, 7);
  const std::string small = Bytes(3000, 8);
  fs::path d1 = f.tray() / "1.img", d2 = f.tray() / "2.img", d3 = f.tray() / "3.img";
  Mformat(d1, 1440, "DISK1");
  Mformat(d2, 1440, "DISK2");
  Mformat(d3, 1440, "LAST3");
  Mput(d1, "A.DAT", small);
  Mput(d1, "BIG.DAT", big.substr(0, 1000000));
  Mput(d2, "BIG.DAT", big.substr(1000000, 900000));
  Mput(d3, "BIG.DAT", big.substr(1900000));
  Mput(d3, "C.DAT", "tail file");
  UseImages({d1, d2, d3});
  // A working file longer than what is restored into it.
  f.WriteFile("A.DAT", Bytes(9000, 9));
  f.Key(kEnter);
  f.Do([] { dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'))->Next(); });
  f.Key(kEnter);  // message 7
  f.Do([] { dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'))->Next(); });
  f.Key(kEnter);  // message 7

  Outcome out = f.Run("A R *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(f.Row(12).substr(33, 18), "RESTORE SUCCESSFUL");
  EXPECT_EQ(f.ReadFile("A.DAT"), small);
  EXPECT_EQ(f.ReadFile("BIG.DAT"), big);
  EXPECT_EQ(f.ReadFile("C.DAT"), "tail file");
}

TEST(RestoreRun, DiskCheckMessages) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> disk;  // nullptr: the drive is empty
    bool protect;
    int message;
  } rows[] = {
      {"no label, matching files",
       [](const auto& img) {
         Mformat(img, 1440);
         Mput(img, "X.DAT", "x");
       },
       false, 1},
      {"empty drive", nullptr, false, 1},
      {"blank writable disk", [](const auto& img) { Mformat(img, 1440); }, false, 6},
      {"blank protected disk", [](const auto& img) { Mformat(img, 1440); }, true, 1},
      {"DISK1 without matching files",
       [](const auto& img) {
         Mformat(img, 1440, "DISK1");
         Mput(img, "X.TXT", "x");
       },
       false, 10},
      {"disk 2 for disk 1",
       [](const auto& img) {
         Mformat(img, 1440, "DISK2");
         Mput(img, "X.DAT", "x");
       },
       false, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f;
    f.UseTestMessages();
    fs::path img = f.tray() / "disk.img";
    if (r.disk) {
      r.disk(img);
      UseImages({img});
      if (r.protect) dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'))->Protect(true);
    }
    f.WriteFile("KEEP.DAT", "mine");
    f.Key(kEnter);
    f.Key('x');
    f.Key('\x03');
    Outcome out = f.Run("A R *.DAT");
    ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
    EXPECT_EQ(f.MessagesShown(), (std::vector<int>{12, r.message, r.message}));
    EXPECT_EQ(f.ReadFile("KEEP.DAT"), "mine");
    EXPECT_FALSE(fs::exists(f.work() / "X.DAT"));
  }
}

TEST(RestoreRun, EmptyPartAtTheEndOfDiskOne) {
  RunFixture f;
  fs::path d1 = f.tray() / "1.img", d2 = f.tray() / "2.img";
  Mformat(d1, 1440, "DISK1");
  Mformat(d2, 1440, "LAST2");
  Mput(d1, "A.DAT", "first");
  Mput(d1, "B.DAT", "");
  Mput(d2, "B.DAT", "all of b");
  UseImages({d1, d2});
  f.WriteFile("B.DAT", "an older and longer b");
  f.Key(kEnter);
  f.Do([] { dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'))->Next(); });
  f.Key(kEnter);

  Outcome out = f.Run("A R *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(f.ReadFile("A.DAT"), "first");
  EXPECT_EQ(f.ReadFile("B.DAT"), "all of b");
}

TEST(RestoreRun, OnlyTheLastNameOfThePreviousDiskContinues) {
  RunFixture f;
  fs::path d1 = f.tray() / "1.img", d2 = f.tray() / "2.img";
  Mformat(d1, 1440, "DISK1");
  Mformat(d2, 1440, "LAST2");
  Mput(d1, "A.DAT", "aaa");
  Mput(d1, "B.DAT", "bb");
  Mput(d2, "B.DAT", "b");      // continues B.DAT
  Mput(d2, "C.DAT", "new c");  // starts on disk 2: replaces the working file
  UseImages({d1, d2});
  f.WriteFile("A.DAT", "an existing working file");
  f.WriteFile("C.DAT", "another existing working file");
  f.Key(kEnter);
  f.Do([] { dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'))->Next(); });
  f.Key(kEnter);

  Outcome out = f.Run("A R *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(f.ReadFile("A.DAT"), "aaa");
  EXPECT_EQ(f.ReadFile("B.DAT"), "bbb");
  EXPECT_EQ(f.ReadFile("C.DAT"), "new c");
}

TEST(RestoreRun, SetWithoutLastDiskKeepsAsking) {
  RunFixture f;
  f.UseTestMessages();
  fs::path d1 = f.tray() / "1.img";
  Mformat(d1, 1440, "DISK1");
  Mput(d1, "A.DAT", "part");
  UseImages({d1});
  f.Key(kEnter);
  f.Key(kEnter);  // message 7 asks for disk 2; disk 1 stays in
  f.Key('x');     // message 5
  f.Key('\x03');  // message 5 again

  Outcome out = f.Run("A R *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(f.MessagesShown(), (std::vector<int>{12, 7, 5, 5}));
  EXPECT_EQ(f.ReadFile("A.DAT"), "part");
  EXPECT_EQ(f.ScreenText().find("SUCCESSFUL"), std::string::npos);
}

// Backs up a random set of files through the real run and restores it
// through the real run into an empty working directory.
TEST(RoundTrip, RandomSetsOnEveryCommonSize) {
  struct Size {
    const char* name;
    int clusterBytes;
    size_t diskBytes;
  } sizes[] = {{"360K", 1024, 362496},
               {"720K", 1024, 730112},
               {"1.44M", 512, 1457664},
               {"2.88M", 1024, 2915328}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.name);
    std::mt19937 rng(static_cast<uint32_t>(s.diskBytes));
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<size_t> lengths = {0,
                                   static_cast<size_t>(s.clusterBytes),
                                   static_cast<size_t>(s.clusterBytes) + 1,
                                   20000,
                                   20001,
                                   4095,
                                   2 * s.diskBytes + 12345};
    for (int i = 0; i < 4; ++i) lengths.push_back(rng() % 300000);
    for (size_t i = 0; i < lengths.size(); ++i) {
      files.push_back({"F" + std::to_string(10 + i) + ".DAT", Bytes(lengths[i], rng())});
    }
    RunFixture backup(0, s.name);
    for (const auto& [name, bytes] : files) backup.WriteFile(name, bytes);
    // Enough blank disks, changed at every request.
    backup.Key(kEnter);
    backup.Next();
    backup.Key(kEnter);  // message 1: empty tray
    for (int i = 0; i < 12; ++i) {
      backup.Next();
      backup.Key(kEnter);
    }
    Outcome out = backup.Run("A B *.DAT");
    ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
    ASSERT_NE(backup.ScreenText().find("BACK UP SUCCESSFUL"), std::string::npos);
    auto images = backup.Images();

    RunFixture restore(0, s.name);
    UseImages(images, s.name);
    restore.Key(kEnter);
    for (size_t i = 1; i < images.size(); ++i) {
      restore.Do([] { dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'))->Next(); });
      restore.Key(kEnter);
    }
    out = restore.Run("A R *.DAT");
    ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
    ASSERT_NE(restore.ScreenText().find("RESTORE SUCCESSFUL"), std::string::npos);
    for (const auto& [name, bytes] : files) EXPECT_EQ(restore.ReadFile(name), bytes) << name;
  }
}

// A two-disk set: A.DAT and B.DAT (split) on DISK1, the rest of B.DAT and
// C.DAT on LAST2.
struct TwoDiskSet {
  fs::path d1, d2;
  std::string a = Bytes(50000, 1), b = Bytes(30000, 2), c = "c";
  explicit TwoDiskSet(const RunFixture& f) : d1(f.tray() / "1.img"), d2(f.tray() / "2.img") {
    Mformat(d1, 1440, "DISK1");
    Mformat(d2, 1440, "LAST2");
    Mput(d1, "A.DAT", a);
    Mput(d1, "B.DAT", b.substr(0, 10000));
    Mput(d2, "B.DAT", b.substr(10000));
    Mput(d2, "C.DAT", c);
    UseImages({d1, d2});
  }
};

void NextDisk() {
  dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'))->Next();
}

// Ctrl-C at every prompt of the restore and between pieces: nothing more
// is restored, and the end says what is incomplete.
TEST(RestoreRun, CtrlCAtEveryPromptStopsWithNothingMoreRestored) {
  struct Row {
    const char* name;
    std::function<void(RunFixture&)> script;
    std::vector<int> messages;
    const char* told;
    std::vector<std::string> restored;  // the working files there afterwards
  } rows[] = {
      {"the notice page",
       [](RunFixture& f) { f.CtrlC(); },
       {12},
       "restore stopped before disk 1: nothing was restored",
       {}},
      {"message 5 for disk 1",
       [](RunFixture& f) {
         f.Do(NextDisk);
         f.Key(kEnter);
         f.CtrlC();
       },
       {12, 5},
       "restore stopped before disk 1: nothing was restored",
       {}},
      {"between two pieces of A.DAT",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.CtrlC(1);
       },
       {12},
       "restore stopped on disk 1: A.DAT is incomplete, and the files after A.DAT on it "
       "were not restored",
       {"A.DAT"}},
      {"after the last piece of A.DAT",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.CtrlC(3);
       },
       {12},
       "restore stopped on disk 1: the files after A.DAT on it were not restored",
       {"A.DAT"}},
      {"message 7",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.CtrlC();
       },
       {12, 7},
       "restore stopped after disk 1: B.DAT continues on disk 2 and is incomplete",
       {"A.DAT", "B.DAT"}},
      {"message 5 for disk 2",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.Key(kEnter);  // message 7, disk 1 stays in
         f.CtrlC();
       },
       {12, 7, 5},
       "restore stopped after disk 1: B.DAT continues on disk 2 and is incomplete",
       {"A.DAT", "B.DAT"}},
      {"between two pieces on disk 2",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.Do(NextDisk);
         f.Key(kEnter);
         f.CtrlC(1);
       },
       {12, 7},
       "restore stopped on disk 2: the files after B.DAT on it were not restored",
       {"A.DAT", "B.DAT"}},
      {"after the last piece of the set",
       [](RunFixture& f) {
         f.Key(kEnter);
         f.Do(NextDisk);
         f.Key(kEnter);
         f.CtrlC(2);
       },
       {12, 7},
       "restore stopped after the last piece of the set: every file was restored, but the end "
       "was not told",
       {"A.DAT", "B.DAT", "C.DAT"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f;
    f.UseTestMessages();
    TwoDiskSet set(f);
    const std::string one = ImageBytes(set.d1), two = ImageBytes(set.d2);
    r.script(f);
    Outcome out = f.Run("A R *.DAT");
    ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
    EXPECT_EQ(out.code, 4);
    EXPECT_EQ(out.message, r.told);
    EXPECT_EQ(f.MessagesShown(), r.messages);
    std::vector<std::string> there;
    for (const auto& e : fs::directory_iterator(f.work())) {
      if (e.path().extension() == ".DAT") there.push_back(e.path().filename().string());
    }
    std::sort(there.begin(), there.end());
    EXPECT_EQ(there, r.restored);
    EXPECT_TRUE(ImageBytes(set.d1) == one && ImageBytes(set.d2) == two) << "a disk was written";
  }
}

// What the working directory must hold for disk 2 to continue B.DAT: its
// new copy, under the temporary name, as disk 1 left it.
TEST(RestoreRun, AContinuedFileMustBeAsThePreviousDiskLeftIt) {
  auto copy = [](RunFixture& f) { return f.work() / pc::temporary::NameFor("B.DAT"); };
  struct Row {
    const char* name;
    std::function<void(RunFixture&)> change;  // at message 7
    const char* report;
  } rows[] = {
      {"its first part deleted", [&](RunFixture& f) { ASSERT_TRUE(fs::remove(copy(f))); },
       "the working file B.DAT is gone: its part from disk 1 cannot be continued from disk 2"},
      {"its first part cut short", [&](RunFixture& f) { fs::resize_file(copy(f), 10); },
       "the working file B.DAT is 10 bytes long, not the 10000 that disk 1 left"},
      {"its first part grown", [&](RunFixture& f) { fs::resize_file(copy(f), 10001); },
       "the working file B.DAT is 10001 bytes long, not the 10000 that disk 1 left"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f;
    f.UseTestMessages();
    TwoDiskSet set(f);
    f.Key(kEnter);
    f.Do([&] { r.change(f); });
    f.Do(NextDisk);
    f.Key(kEnter);  // message 7
    Outcome out = f.Run("A R *.DAT");
    ASSERT_EQ(out.kind, Outcome::Kind::Fatal);
    EXPECT_NE(out.message.find(r.report), std::string::npos) << out.message;
    EXPECT_FALSE(fs::exists(f.work() / "C.DAT"));
    EXPECT_EQ(f.ScreenText().find("SUCCESSFUL"), std::string::npos);
  }
}

// The count shows what is left of the disk's bytes: all of them at the
// start, none at message 7.
TEST(RestoreRun, TheCountAtMessageSevenAndTheShadowOfTheWindow) {
  RunFixture f;
  f.UseTestMessages();
  TwoDiskSet set(f);
  f.Key(kEnter);
  Outcome out = f.Run("A R *.DAT");  // message 7 waits for a key that never comes
  ASSERT_EQ(out.kind, Outcome::Kind::KeysRanOut) << out.message;
  EXPECT_EQ(f.MessagesShown(), (std::vector<int>{12, 7}));
  EXPECT_EQ(f.Row(20).substr(21, 13), "***********0 ");
  for (int c = 21; c <= 68; ++c) EXPECT_EQ(f.Attr(24, c), 8) << "row 24, column " << c;
  for (int r = 18; r <= 23; ++r) {
    for (int c : {67, 68}) EXPECT_EQ(f.Attr(r, c), 8) << "row " << r << ", column " << c;
  }
  EXPECT_NE(f.Attr(24, 20), 8);
  EXPECT_NE(f.Attr(24, 69), 8);
  EXPECT_NE(f.Attr(17, 67), 8);
  EXPECT_NE(f.Attr(18, 69), 8);
}

// A disk changed between two files of a disk: the run ends before it
// reads or writes anything of the other disk, and the working file of the
// next name stays as it was.
TEST(RestoreRun, ADiskSwappedBetweenTwoFilesEndsTheRun) {
  RunFixture f;
  f.UseTestMessages();
  TwoDiskSet set(f);
  f.WriteFile("B.DAT", "my own b");
  const std::string two = ImageBytes(set.d2);
  f.Key(kEnter);
  f.Do(NextDisk, 3);  // after the last piece of A.DAT
  Outcome out = f.Run("A R *.DAT");
  ASSERT_EQ(out.kind, Outcome::Kind::Fatal);
  EXPECT_NE(out.message.find("disk 1 of the set is expected"), std::string::npos) << out.message;
  EXPECT_TRUE(f.ReadFile("A.DAT") == set.a);
  EXPECT_EQ(f.ReadFile("B.DAT"), "my own b");
  EXPECT_TRUE(ImageBytes(set.d2) == two);
}

// A disk changed after the last piece of a disk: the run ends there, though
// the disk now in the drive carries a LAST label.
TEST(RestoreRun, ADiskSwappedAfterTheLastPieceOfADiskEndsTheRun) {
  RunFixture f;
  f.UseTestMessages();
  TwoDiskSet set(f);
  f.Key(kEnter);
  f.Do(NextDisk, 4);  // after the one piece of B.DAT, the last file of disk 1
  Outcome out = f.Run("A R *.DAT");
  ASSERT_EQ(out.kind, Outcome::Kind::Fatal) << "status " << out.code << " " << out.message;
  EXPECT_NE(out.message.find("disk 1 of the set is expected"), std::string::npos) << out.message;
  EXPECT_EQ(f.Row(12).find("SUCCESSFUL"), std::string::npos);
  EXPECT_FALSE(fs::exists(f.work() / "C.DAT"));
}

// Disk 1 taken out and put back unasked is still disk 1: the restore goes
// on, between two files and in mid-file.
TEST(RestoreRun, TheSameDiskPutBackGoesOn) {
  struct Row {
    const char* name;
    int polls;
  } rows[] = {{"between two files", 3}, {"in mid-file", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunFixture f;
    f.UseTestMessages();
    TwoDiskSet set(f);
    f.Key(kEnter);
    f.Do(
        [&] {
          auto* drive = dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'));
          drive->Eject();
          drive->Insert(set.d1);
        },
        r.polls);
    f.Next();
    f.Key(kEnter);  // message 7

    Outcome out = f.Run("A R *.DAT");

    ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
    EXPECT_EQ(out.code, 0) << out.message;
    EXPECT_EQ(f.Row(12).substr(33, 18), "RESTORE SUCCESSFUL");
    EXPECT_TRUE(f.ReadFile("A.DAT") == set.a);
    EXPECT_TRUE(f.ReadFile("B.DAT") == set.b);
    EXPECT_EQ(f.ReadFile("C.DAT"), "c");
  }
}

// Sets the date of the label entry in the root of a 1.44M image.
void SetLabelDate(const fs::path& image, uint16_t date) {
  std::fstream io(image, std::ios::in | std::ios::out | std::ios::binary);
  for (int i = 0; i < 224; ++i) {
    const std::streamoff at = 19 * 512 + i * 32;
    char entry[32];
    io.seekg(at);
    io.read(entry, 32);
    if (entry[0] == 0 || entry[11] != 0x08) continue;
    const char bytes[2] = {static_cast<char>(date & 0xFF), static_cast<char>(date >> 8)};
    io.seekp(at + 24);
    io.write(bytes, 2);
    return;
  }
  ADD_FAILURE() << "no label in " << image;
}

// A disk 2 whose label is older than disk 1's comes from another set: it
// is read, as its label is right, and named after the run, with status 4.
TEST(RestoreRun, ADiskOlderThanTheOneBeforeIsReadAndTold) {
  RunFixture f;
  f.UseTestMessages();
  TwoDiskSet set(f);
  SetLabelDate(set.d1, (30 << 9) | (6 << 5) | 1);  // 2010-06-01
  SetLabelDate(set.d2, (20 << 9) | (6 << 5) | 1);  // 2000-06-01
  f.Key(kEnter);
  f.Next();
  f.Key(kEnter);  // message 7

  Outcome out = f.Run("A R *.DAT");

  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(out.code, 4);
  EXPECT_NE(out.message.find("disk 2's label is older than disk 1's"), std::string::npos)
      << out.message;
  EXPECT_EQ(f.Row(12).substr(33, 18), "RESTORE SUCCESSFUL");
  EXPECT_TRUE(f.ReadFile("B.DAT") == set.b);

  // In their order, the same disks are told nothing.
  RunFixture g;
  g.UseTestMessages();
  TwoDiskSet same(g);
  SetLabelDate(same.d1, (20 << 9) | (6 << 5) | 1);
  SetLabelDate(same.d2, (30 << 9) | (6 << 5) | 1);
  g.Key(kEnter);
  g.Next();
  g.Key(kEnter);
  out = g.Run("A R *.DAT");
  ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
  EXPECT_EQ(out.code, 0) << out.message;
}

}  // namespace
