// Real drives' faults with the real program: a worn disk during a backup and
// during a restore, verify after write, and the compare of a set with its
// sources.
#include <gtest/gtest.h>

#include <fstream>

#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FsckClean;

// Three sources that take two 1.44M disks: B.DAT continues on disk 2.
const std::vector<size_t> kSizes = {300000, 900000, 700000};
const char* kTwoDisks = "{Enter}{next A}{Enter}{next A}{Enter}";

class Set : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work);
    fs::create_directories(tray);
    sources = e2e::WriteSourceFiles(work, kSizes, 11);
  }
  e2e::RunResult Run(const std::string& keys, char run, const fs::path& dir,
                     const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--headless", "--drive=A:" + tray.string(), "--keys=" + keys,
                                     "--screen=" + (t.path() / "screen.txt").string()};
    args.insert(args.end(), more.begin(), more.end());
    for (const char* w : {"A", run == 'B' ? "B" : "R", "*.DAT"}) args.push_back(w);
    return e2e::RunFloppyset(args, dir);
  }
  fattest::CommandResult Compare(const std::string& args) {
    return fattest::Shell(fattest::Quote(fattest::DiskTool()) + " compare " + args);
  }
  std::string Shown() { return e2e::ReadAll(t.path() / "screen.txt"); }

  e2e::TempDir t;
  fs::path work = t.path() / "work", tray = t.path() / "tray";
  std::vector<e2e::SourceFile> sources;
};

TEST_F(Set, AWornDiskEndsTheBackupWithTheFileAndDiskNamedAndTheEarlierDiskWhole) {
  // Disk 2 wears out past its system area as it goes in.
  const e2e::RunResult r = Run("{Enter}{next A}{Enter}{next A}{bad A:40-2879}{Enter}", 'B', work);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("disk-002.img"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("A:\\C.DAT"), std::string::npos) << r.err;
  EXPECT_EQ(Shown().find("SUCCESSFUL"), std::string::npos) << Shown();
  const auto images = e2e::TrayImages(tray);
  ASSERT_EQ(images.size(), 2u);
  for (const fs::path& img : images) {
    std::string report;
    EXPECT_TRUE(FsckClean(img, &report)) << img << report;
  }
  const e2e::TrayState state = e2e::CheckTray(tray, sources);
  EXPECT_FALSE(state.complete);
  EXPECT_TRUE(state.problems.empty()) << e2e::JoinLines(state.problems);
  for (const e2e::SourceFile& s : sources) {
    EXPECT_TRUE(e2e::ReadAll(work / s.name) == s.bytes) << s.name;
  }
}

TEST_F(Set, AWornDiskEndsTheRestoreWithTheFileAndDiskNamedAndTheSetUnchanged) {
  ASSERT_EQ(Run(kTwoDisks, 'B', work).status, 0);
  const auto images = e2e::TrayImages(tray);
  ASSERT_EQ(images.size(), 2u);
  const std::string before = e2e::ReadAll(images[0]) + e2e::ReadAll(images[1]);
  const fs::path out = t.path() / "out";
  fs::create_directories(out);
  // Sector 1200 of disk 1 holds a part of B.DAT.
  const e2e::RunResult r = Run("{bad A:1200-1200}" + std::string(kTwoDisks), 'R', out);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("disk-001.img"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("B.DAT"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("floppyset: Drive A: sector 1200 of disk-001.img cannot be read: the disk "
                       "is worn there; floppyset-disk image copies what can still be read of it "
                       "(while reading A:\\B.DAT)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Shown().find("SUCCESSFUL"), std::string::npos) << Shown();
  EXPECT_TRUE(e2e::ReadAll(images[0]) + e2e::ReadAll(images[1]) == before);
  for (const fs::path& img : images) EXPECT_TRUE(FsckClean(img)) << img;
  EXPECT_TRUE(e2e::ReadAll(out / "A.DAT") == sources[0].bytes);
  EXPECT_FALSE(fs::exists(out / "C.DAT"));
}

TEST_F(Set, AVerifiedBackupMakesTheSameSetAndCompareFindsItEqual) {
  const e2e::RunResult r = Run(kTwoDisks, 'B', work, {"--verify"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Shown().find("BACK UP SUCCESSFUL"), std::string::npos);
  EXPECT_TRUE(e2e::CheckTray(tray, sources).complete);
  const auto c = Compare(fattest::Quote(tray) + " --dir " + fattest::Quote(work));
  EXPECT_EQ(c.status, 0) << c.output;
  EXPECT_NE(c.output.find("Set equal: 3 files equal"), std::string::npos) << c.output;
}

TEST_F(Set, CompareNamesEveryDifferenceAndFailsForIt) {
  ASSERT_EQ(Run(kTwoDisks, 'B', work).status, 0);
  const auto images = e2e::TrayImages(tray);
  ASSERT_EQ(images.size(), 2u);
  struct Row {
    const char* name;
    std::function<void(const fs::path& dir)> change;
    std::string set;  // the set's arguments; empty: the tray
    const char* said;
  };
  const Row rows[] = {
      {"a changed byte",
       [](const fs::path& dir) {
         std::fstream f(dir / "C.DAT", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(654321);
         f.put('\x01' ^ static_cast<char>(f.rdbuf()->sgetc()));
       },
       "", "C.DAT differs at byte 654,321"},
      {"a shorter file", [](const fs::path& dir) { fs::resize_file(dir / "A.DAT", 1000); }, "",
       "A.DAT differs in size: 300,000 bytes in the set, 1,000"},
      {"a missing file", [](const fs::path& dir) { fs::remove(dir / "B.DAT"); }, "",
       "B.DAT is not in /"},
      {"a missing disk", [](const fs::path&) {}, fattest::Quote(images[0]),
       "C.DAT is incomplete in the set"},
      {"the first disk missing", [](const fs::path&) {}, fattest::Quote(images[1]),
       "C.DAT is incomplete: disk 1 is missing (the file may begin there)"},
      {"a file not in the set",
       [](const fs::path& dir) { std::ofstream(dir / "NEW.DAT") << "new"; },
       fattest::Quote(tray) + " --pattern '*.DAT'", "NEW.DAT is missing in the set"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = t.path() / "copy";
    fs::remove_all(dir);
    fs::copy(work, dir);
    row.change(dir);
    const auto c = Compare((row.set.empty() ? fattest::Quote(tray) : row.set) + " --dir " +
                           fattest::Quote(dir));
    EXPECT_EQ(c.status, 1) << c.output;
    EXPECT_NE(c.output.find(row.said), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("Set NOT equal"), std::string::npos) << c.output;
  }
  // Unchanged, the same command finds all equal.
  const auto c = Compare(fattest::Quote(tray) + " --pattern '*.DAT' --dir " + fattest::Quote(work));
  EXPECT_EQ(c.status, 0) << c.output;
}

}  // namespace
