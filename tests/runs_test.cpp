// The backup and the restore as a user runs them: the real program,
// headless, with key scripts, on trays of images made by mtools.
#include <gtest/gtest.h>

#include <fstream>

#include "support/e2e_run.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadScreen;
using e2e::RunFloppyset;
using e2e::TempDir;
using e2e::WriteFile;
using testing_support::Bytes;
using testing_support::FsckClean;
using testing_support::Mformat;
using testing_support::Mget;
using testing_support::Mlabel;
using testing_support::Mnames;
using testing_support::Mput;

std::vector<fs::path> Images(const fs::path& tray) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(tray)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

struct Source {
  const char* name;
  size_t size;
};
const Source kSources[] = {
    {"A.DAT", 0}, {"b.dat", 777}, {"C.DAT", 50000}, {"D.DAT", 1000000}, {"E.DAT", 3000000}};

void WriteSources(const fs::path& dir) {
  uint32_t seed = 1;
  for (const Source& s : kSources) WriteFile(dir / s.name, Bytes(s.size, seed++));
  WriteFile(dir / "README.TXT", "not backed up");
}

TEST(Runs, BackUpOntoMformatImagesThenRestore) {
  TempDir t;
  fs::path work = t.path() / "work", tray = t.path() / "tray";
  fs::create_directories(work);
  fs::create_directories(tray);
  WriteSources(work);
  for (int i = 1; i <= 3; ++i) Mformat(tray / ("disk" + std::to_string(i) + ".img"), 1440);

  auto r = RunFloppyset(
      {"--headless", "--drive=A:" + tray.string(), "--keys={Enter}{next A}{Enter}{next A}{Enter}",
       "--screen=" + (t.path() / "s").string(), "--screen-attrs=" + (t.path() / "a").string(), "A",
       "B", "*.DAT"},
      work);
  ASSERT_EQ(r.status, 0) << r.err;
  auto screen = ReadScreen(t.path() / "s", t.path() / "a");
  EXPECT_EQ(screen.Row(12).substr(33, 18), "BACK UP SUCCESSFUL");
  auto images = Images(tray);
  ASSERT_EQ(images.size(), 3u);
  const char* labels[] = {"DISK1", "DISK2", "LAST3"};
  for (size_t i = 0; i < 3; ++i) {
    std::string report;
    EXPECT_TRUE(FsckClean(images[i], &report)) << report;
    EXPECT_EQ(Mlabel(images[i]), labels[i]);
    for (const auto& n : Mnames(images[i])) EXPECT_NE(n, "README.TXT");
  }
  uint32_t seed = 1;
  for (const Source& s : kSources) {
    std::string joined;
    for (const auto& img : images) {
      if (auto part = Mget(img, s.name)) joined += *part;
    }
    EXPECT_EQ(joined, Bytes(s.size, seed++)) << s.name;
  }

  // Back into an empty directory, through the same tray.
  fs::path back = t.path() / "back";
  fs::create_directories(back);
  r = RunFloppyset(
      {"--headless", "--drive=A:" + tray.string(), "--keys={Enter}{next A}{Enter}{next A}{Enter}",
       "--screen=" + (t.path() / "s2").string(), "a", "r", "*.dat"},
      back);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadScreen(t.path() / "s2").Row(12).substr(33, 18), "RESTORE SUCCESSFUL");
  seed = 1;
  for (const Source& s : kSources) {
    EXPECT_EQ(e2e::ReadAll(back / s.name), Bytes(s.size, seed++)) << s.name;
  }
  EXPECT_FALSE(fs::exists(back / "README.TXT"));
  EXPECT_FALSE(fs::exists(back / "Warn.mes"));
}

TEST(Runs, BackUpOntoAnEmptyTrayAsksForTheDisk) {
  TempDir t;
  fs::path work = t.path() / "work", tray = t.path() / "tray";
  fs::create_directories(work);
  WriteFile(work / "ONE.DAT", Bytes(5000, 9));
  fs::create_directories(t.path() / "screens");
  auto r = RunFloppyset({"--drive=A:" + tray.string(), "--keys={Enter}{next A}{Enter}",
                         "--screens=" + (t.path() / "screens").string(), "A", "B", "*.DAT"},
                        work);
  ASSERT_EQ(r.status, 0) << r.err;
  // The second key wait is the empty drive's message, in a box.
  auto waiting = ReadScreen(t.path() / "screens" / "0002.txt");
  bool box = false;
  for (int row = 1; row <= 25; ++row)
    box |= waiting.Row(row).find("Press Ctrl-C to abort.") != std::string::npos;
  EXPECT_TRUE(box);
  auto images = Images(tray);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(Mlabel(images[0]), "LAST1");
  EXPECT_EQ(Mget(images[0], "ONE.DAT"), Bytes(5000, 9));
}

TEST(Runs, RestoreOfASetMadeByMtoolsCutsALongerWorkingFile) {
  TempDir t;
  fs::path work = t.path() / "work", tray = t.path() / "tray";
  fs::create_directories(work);
  fs::create_directories(tray);
  const std::string whole = Bytes(2500000, 4);
  Mformat(tray / "1.img", 1440, "DISK1");
  Mformat(tray / "2.img", 1440, "DISK2");
  Mformat(tray / "3.img", 1440, "LAST3");
  Mput(tray / "1.img", "SHORT.DAT", "short");
  Mput(tray / "1.img", "WHOLE.DAT", whole.substr(0, 1200000));
  Mput(tray / "2.img", "WHOLE.DAT", whole.substr(1200000, 1200000));
  Mput(tray / "3.img", "WHOLE.DAT", whole.substr(2400000));
  WriteFile(work / "SHORT.DAT", Bytes(100000, 5));
  auto r = RunFloppyset({"--drive=A:" + tray.string(),
                         "--keys={Enter}{next A}{Enter}{next A}{Enter}", "A", "R", "*.DAT"},
                        work);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::ReadAll(work / "SHORT.DAT"), "short");
  EXPECT_EQ(e2e::ReadAll(work / "WHOLE.DAT"), whole);
}

TEST(Runs, RestoreRefusesTheWrongDiskAndWritesNothing) {
  TempDir t;
  fs::path work = t.path() / "work", tray = t.path() / "tray";
  fs::create_directories(work);
  fs::create_directories(tray);
  Mformat(tray / "2.img", 1440, "DISK2");
  Mput(tray / "2.img", "X.DAT", "x");
  auto r = RunFloppyset({"--drive=A:" + tray.string(), "--keys={Enter}{Ctrl-C}",
                         "--screens=" + (t.path()).string(), "A", "R", "*.DAT"},
                        work);
  ASSERT_EQ(r.status, 4) << r.err;
  EXPECT_FALSE(fs::exists(work / "X.DAT"));
  auto second = ReadScreen(t.path() / "0002.txt");
  bool box = false;
  for (int row = 1; row <= 25; ++row)
    box |= second.Row(row).find("Press Ctrl-C to abort.") != std::string::npos;
  EXPECT_TRUE(box);
}

TEST(Runs, BackUpTellsWhichFilesDosCannotSee) {
  TempDir t;
  fs::path work = t.path() / "work", tray = t.path() / "tray";
  fs::create_directories(work);
  WriteFile(work / "GOOD.DAT", "fine");
  WriteFile(work / "much-too-long-name.dat", "left out");
  auto r = RunFloppyset(
      {"--drive=A:" + tray.string(), "--keys={Enter}{next A}{Enter}", "A", "B", "*.DAT"}, work);
  ASSERT_EQ(r.status, 4) << "files were left out: " << r.err;
  EXPECT_NE(r.err.find("floppyset: 1 file matches *.DAT but DOS cannot see it, so the backup "
                       "left it out:\n  much-too-long-name.dat (not a valid 8.3 name)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("GOOD.DAT"), std::string::npos) << r.err;
}

TEST(Runs, NoticePageThenCtrlCLeavesACleanScreenAndNoFile) {
  TempDir t;
  fs::path work = t.path() / "work";
  fs::create_directories(work);
  WriteFile(work / "A.DAT", "a");
  fs::path shots = t.path() / "shots";
  fs::create_directories(shots);
  auto r = RunFloppyset(
      {"--keys={Ctrl-C}", "--screens=" + shots.string(), "--screen=" + (t.path() / "s").string(),
       "--screen-attrs=" + (t.path() / "a").string(), "A", "B", "*.DAT"},
      work);
  ASSERT_EQ(r.status, 4) << r.err;
  auto page = ReadScreen(shots / "0001.txt", shots / "0001.attr");
  EXPECT_EQ(page.Row(1).substr(0, 9), "\u2554\u2550\u2550");
  EXPECT_EQ(page.Attr(1, 1), "1F");
  EXPECT_EQ(page.Attr(25, 80), "1F");
  int prompt = 0;
  for (int row = 2; row <= 24; ++row) {
    if (page.Row(row).find("Press any key to continue...") != std::string::npos) prompt = row;
  }
  ASSERT_GT(prompt, 2);
  EXPECT_EQ(page.Row(prompt).find("Press any key"), 29u + 2u)
      << "column 30, after the frame's UTF-8";
  EXPECT_TRUE(ReadScreen(t.path() / "s", t.path() / "a").Blank());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work)) {
    if (e.path().filename() != ".xdg") left.push_back(e.path().filename());  // the test's HOME
  }
  EXPECT_EQ(left, std::vector<std::string>{"A.DAT"});
}

}  // namespace
