// floppyset-disk recovery, end to end with the real programs: a 6-disk
// 1.44M set that the backup made, recovery disks made over it at 10 % and
// for one lost disk, damage done to copies of the set, the check's and
// repair's verdicts, and every repaired set restored equal to its sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;
using testing_support::Bytes;
using testing_support::FsckClean;
using testing_support::Mformat;
using testing_support::Mget;
using testing_support::Mlabel;
using testing_support::Mnames;
using testing_support::Mput;

constexpr int kDisks = 6;
constexpr size_t kSector = 512;

fs::path DiskImage(const fs::path& dir, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "disk-%03d.img", n);
  return dir / name;
}

fattest::CommandResult Tool(const std::string& words, const std::vector<fs::path>& paths = {}) {
  std::string command = Quote(fattest::DiskTool()) + " recovery " + words;
  for (const fs::path& p : paths) command += " " + Quote(p);
  return Shell(command + " 2>&1");
}

// The images of a folder, sorted by name.
std::vector<fs::path> Files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Overwrites sector s of the image with a pattern that no disk holds.
void Spoil(const fs::path& image, size_t s) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(s * kSector));
  const std::string junk(kSector, '\xA5');
  f.write(junk.data(), junk.size());
}

// The set, and its recovery disks at 10 % (r10) and for one lost disk (r1),
// made once for the tests of this file.
class RecoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new e2e::TempDir;
    fs::create_directories(Work());
    sources_ = new std::vector<e2e::SourceFile>(
        e2e::WriteSourceFiles(Work(), {3000000, 2500000, 2000000, 600000}, 7));
    // A file of the set that is PAR2 data itself: its disk stays a disk of
    // the set.
    e2e::SourceFile& par = sources_->back();
    par.bytes.replace(0, 8, std::string("PAR2\0PKT", 8));
    std::ofstream(Work() / par.name, std::ios::binary) << par.bytes;
    std::string keys = "{Enter}";
    for (int k = 0; k < kDisks; ++k) keys += "{next A}{Enter}";
    backup_ = new e2e::RunResult(e2e::RunFloppyset(
        {"--headless", "--drive=A:" + Tray().string(), "--keys=" + keys, "A", "B", "*.DAT"},
        Work()));
    make10_ = new fattest::CommandResult(Tool("make", {Tray()}));
    make1_ = new fattest::CommandResult(Tool("make --lost-disks 1 --out " + Quote(R1()), {Tray()}));
  }
  static void TearDownTestSuite() {
    delete make1_;
    delete make10_;
    delete backup_;
    delete sources_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_EQ(backup_->status, 0) << backup_->err;
    ASSERT_EQ(Files(Tray()).size(), size_t(kDisks)) << "the set is meant to take six disks";
    ASSERT_EQ(make10_->status, 0) << make10_->output;
    ASSERT_EQ(make1_->status, 0) << make1_->output;
  }
  static fs::path Work() { return dir_->path() / "work"; }
  static fs::path Tray() { return dir_->path() / "tray"; }
  static fs::path R10() { return dir_->path() / "tray.recovery"; }
  static fs::path R1() { return dir_->path() / "r1"; }

  // Restores the set in dir into a new folder and compares every file
  // with its source; what the row is named in every failure.
  static void ExpectRestoresEqual(const fs::path& dir, const std::string& row) {
    const fs::path into = dir.parent_path() / (dir.filename().string() + ".restored");
    fs::create_directories(into);
    std::string keys = "{Enter}";
    for (int k = 1; k < kDisks; ++k) keys += "{next A}{Enter}";
    const e2e::RunResult r = e2e::RunFloppyset(
        {"--headless", "--drive=A:" + dir.string(), "--keys=" + keys, "A", "R", "*.*"}, into);
    EXPECT_EQ(r.status, 0) << row << ": " << r.err;
    for (const e2e::SourceFile& f : *sources_)
      EXPECT_TRUE(e2e::ReadAll(into / f.name) == f.bytes) << row << ": " << f.name << " differs";
  }

  static e2e::TempDir* dir_;
  static std::vector<e2e::SourceFile>* sources_;
  static e2e::RunResult* backup_;
  static fattest::CommandResult* make10_;
  static fattest::CommandResult* make1_;
};

e2e::TempDir* RecoveryTest::dir_ = nullptr;
std::vector<e2e::SourceFile>* RecoveryTest::sources_ = nullptr;
e2e::RunResult* RecoveryTest::backup_ = nullptr;
fattest::CommandResult* RecoveryTest::make10_ = nullptr;
fattest::CommandResult* RecoveryTest::make1_ = nullptr;

TEST_F(RecoveryTest, MakeWritesFewFloppiesThatMtoolsReadsAndSaysWhatTheyRepair) {
  struct Row {
    const char* name;
    fs::path dir;
    const fattest::CommandResult* made;
    size_t mostFloppies;
    std::string repairs;
    bool warns;
  };
  const Row rows[] = {
      {"10 %", R10(), make10_, 2,
       "Repairs any 108 damaged 8 KB blocks of the set, or no whole lost disk\n", true},
      {"--lost-disks 1", R1(), make1_, 2,
       "Repairs any 180 damaged 8 KB blocks of the set, or 1 whole lost disk\n", false},
  };
  for (const Row& row : rows) {
    const std::vector<fs::path> images = Files(row.dir);
    EXPECT_GE(images.size(), 1u) << row.name;
    EXPECT_LE(images.size(), row.mostFloppies) << row.name << ": " << row.made->output;
    EXPECT_NE(row.made->output.find(row.repairs), std::string::npos)
        << row.name << ": " << row.made->output;
    EXPECT_EQ(row.made->output.find("Warning: this cannot repair one whole lost disk") !=
                  std::string::npos,
              row.warns)
        << row.name << ": " << row.made->output;
    for (size_t i = 0; i < images.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      EXPECT_EQ(Mlabel(images[i]), "RECOVERY" + n) << row.name << ": " << images[i];
      std::string fsck;
      EXPECT_TRUE(FsckClean(images[i], &fsck)) << row.name << ": " << fsck;
      EXPECT_EQ(Mnames(images[i]), std::vector<std::string>{"RECOV00" + n + ".PAR"}) << row.name;
      const std::optional<std::string> par = Mget(images[i], "RECOV00" + n + ".PAR");
      ASSERT_TRUE(par.has_value()) << row.name;
      EXPECT_EQ(par->substr(0, 8), std::string("PAR2\0PKT", 8)) << row.name;
    }
  }
  EXPECT_FALSE(fs::exists(Tray() / "recovery-001.img")) << "recovery disks in the set's tray";
}

TEST_F(RecoveryTest, CheckOfTheWholeSetSaysEveryDiskWhole) {
  const fattest::CommandResult r = Tool("check", {R10(), Tray()});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Every disk whole: 6 disks; 108 recovery blocks of 8 KB\n"),
            std::string::npos)
      << r.output;
  const fattest::CommandResult again =
      Tool("repair --out " + Quote(dir_->path() / "nothing"), {Tray(), R10()});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_FALSE(fs::exists(dir_->path() / "nothing")) << again.output;
}

TEST_F(RecoveryTest, DamagedSetsAreRepairedOrSaidToBeBeyondRepair) {
  struct Row {
    const char* name;
    fs::path recovery;
    // Damages the copy of the set in the folder; answers the paths to give
    // check and repair.
    std::function<std::vector<fs::path>(const fs::path& set, const fs::path& rec)> damage;
    int checkStatus;
    std::vector<std::string> says;
  };
  auto all = [](const fs::path& set, const fs::path& rec) {
    std::vector<fs::path> given = Files(set);
    for (const fs::path& p : Files(rec)) given.push_back(p);
    return given;
  };
  const std::vector<Row> rows = {
      {"one sector",
       R10(),
       [&](const fs::path& set, const fs::path& rec) {
         Spoil(DiskImage(set, 2), 1000);
         return all(set, rec);
       },
       3,
       {"disk 2  ", "damaged: 1 of 180 blocks, damaged at sector 1000\n",
        "The recovery data can repair all of it: 1 of 1,080 blocks"}},
      {"100 sectors over three disks",
       R10(),
       [&](const fs::path& set, const fs::path& rec) {
         for (int k = 0; k < 100; ++k) Spoil(DiskImage(set, 1 + 2 * (k % 3)), 40 + 16 * k);
         return all(set, rec);
       },
       3,
       {"damaged: 34 of 180 blocks", "damaged: 33 of 180 blocks",
        "can repair all of it: 100 of 1,080 blocks"}},
      {"a whole disk deleted",
       R1(),
       [&](const fs::path& set, const fs::path& rec) {
         fs::remove(DiskImage(set, 4));
         return all(set, rec);
       },
       3,
       {"disk 4  missing\n", "can repair all of it: 180 of 1,080 blocks"}},
      {"a disk cut short",
       R10(),
       [&](const fs::path& set, const fs::path& rec) {
         fs::resize_file(DiskImage(set, 6), 1400000);
         return all(set, rec);
       },
       3,
       {"disk 6  ", "cut short at 1,400,000 of 1,474,560 bytes\n"}},
      {"recovery disks out of order and renamed",
       R1(),
       [&](const fs::path& set, const fs::path& rec) {
         std::vector<fs::path> given;
         const std::vector<fs::path> recs = Files(rec);
         EXPECT_EQ(recs.size(), 2u);
         fs::rename(recs[1], rec / "aaa.bin");
         fs::rename(recs[0], rec / "zzz.flp");
         given.push_back(rec / "zzz.flp");
         for (int n = kDisks; n >= 1; --n) {
           const fs::path renamed = set / ("copy " + std::to_string(7 - n) + ".ima");
           fs::rename(DiskImage(set, n), renamed);
           given.push_back(renamed);
         }
         given.insert(given.begin() + 3, rec / "aaa.bin");
         Spoil(set / "copy 4.ima", 2000);
         return given;
       },
       3,
       {"disk 3  ", "copy 4.ima  damaged: 1 of 180 blocks, damaged at sector 2000\n", "recovery  ",
        "RECOVERY1\n", "RECOVERY2\n"}},
      {"beyond repair",
       R10(),
       [&](const fs::path& set, const fs::path& rec) {
         fs::remove(DiskImage(set, 2));
         return all(set, rec);
       },
       4,
       {"disk 2  missing\n",
        "Beyond repair: 180 of 1,080 blocks damaged or missing, 108 "
        "recovery blocks; 72 more would be needed\n"}},
  };
  int k = 0;
  for (const Row& row : rows) {
    const fs::path case_ = dir_->path() / ("case" + std::to_string(++k));
    fs::create_directories(case_ / "set");
    fs::create_directories(case_ / "rec");
    for (const fs::path& p : Files(Tray())) fs::copy_file(p, case_ / "set" / p.filename());
    for (const fs::path& p : Files(row.recovery)) fs::copy_file(p, case_ / "rec" / p.filename());
    const std::vector<fs::path> given = row.damage(case_ / "set", case_ / "rec");

    const fattest::CommandResult check = Tool("check", given);
    EXPECT_EQ(check.status, row.checkStatus) << row.name << ": " << check.output;
    for (const std::string& part : row.says)
      EXPECT_NE(check.output.find(part), std::string::npos)
          << row.name << ": no \"" << part << "\" in\n"
          << check.output;

    const fs::path out = case_ / "rebuilt";
    const fattest::CommandResult repair = Tool("repair --out " + Quote(out), given);
    if (row.checkStatus == 4) {
      EXPECT_EQ(repair.status, 4) << row.name << ": " << repair.output;
      EXPECT_FALSE(fs::exists(out)) << row.name << ": something was written";
      continue;
    }
    EXPECT_EQ(repair.status, 0) << row.name << ": " << repair.output;
    EXPECT_NE(repair.output.find("Rebuilt set complete: 6 disks, 4 files"), std::string::npos)
        << row.name << ": " << repair.output;
    const std::vector<fs::path> rebuilt = Files(out);
    ASSERT_EQ(rebuilt.size(), size_t(kDisks)) << row.name << ": " << repair.output;
    for (int n = 1; n <= kDisks; ++n) {
      EXPECT_TRUE(fattest::ReadBytes(DiskImage(out, n)) == fattest::ReadBytes(DiskImage(Tray(), n)))
          << row.name << ": disk " << n << " is not rebuilt byte for byte";
      std::string fsck;
      EXPECT_TRUE(FsckClean(DiskImage(out, n), &fsck)) << row.name << ": " << fsck;
    }
    ExpectRestoresEqual(out, row.name);
    const fattest::CommandResult recheck = Tool("check", {out, row.recovery});
    EXPECT_EQ(recheck.status, 0) << row.name << ": " << recheck.output;
  }
}

// A disk read with unreadable sectors has a map beside its image: its
// sectors count as damaged whatever the image holds there, and no recovery
// data is made over it.
TEST_F(RecoveryTest, TheSectorsThatAnImagesMapListsAreDamaged) {
  struct Row {
    const char* name;
    const char* map;
    int checkStatus;
    std::string says;
  };
  const Row rows[] = {
      {"four sectors mapped", "# read from /dev/fd0\n500-503\n", 3,
       "disk 3  %SET%/disk-003.img  damaged: 1 of 180 blocks, unreadable (its map): sectors "
       "500-503\n"},
      {"a wrong line", "500\nfive\n", 1, "disk-003.img.bad, line 2: \"five\" is no sector"},
      {"a sector past the end", "9000\n", 1, "lists sector 9000, past the end of"},
  };
  for (const Row& row : rows) {
    const fs::path set = dir_->path() / "mapped";
    fs::remove_all(set);
    fs::copy(Tray(), set);
    std::ofstream(set / "disk-003.img.bad") << row.map;
    std::vector<fs::path> given = Files(set);
    for (const fs::path& p : Files(R10())) given.push_back(p);
    const fattest::CommandResult check = Tool("check", given);
    EXPECT_EQ(check.status, row.checkStatus) << row.name << ": " << check.output;
    std::string says = row.says;
    if (const size_t at = says.find("%SET%"); at != std::string::npos)
      says.replace(at, 5, set.string());
    EXPECT_NE(check.output.find(says), std::string::npos) << row.name << ": " << check.output;
    const fattest::CommandResult make =
        Tool("make --out " + Quote(dir_->path() / "r-mapped"), {set});
    EXPECT_EQ(make.status, 1) << row.name << ": " << make.output;
    EXPECT_NE(make.output.find("recovery data is made over whole disks only"), std::string::npos)
        << row.name << ": " << make.output;
    EXPECT_FALSE(fs::exists(dir_->path() / "r-mapped")) << row.name;
    if (row.checkStatus != 3) continue;
    const fs::path out = dir_->path() / "mapped.rebuilt";
    fs::remove_all(out);
    const fattest::CommandResult repair = Tool("repair --out " + Quote(out), given);
    EXPECT_EQ(repair.status, 0) << row.name << ": " << repair.output;
    EXPECT_TRUE(fattest::ReadBytes(DiskImage(out, 3)) == fattest::ReadBytes(DiskImage(Tray(), 3)))
        << row.name;
  }
}

TEST_F(RecoveryTest, RepairWritesOverNothingAndNeverIntoTheSetsFolder) {
  const fs::path out = dir_->path() / "taken";
  fs::create_directories(out);
  std::ofstream(out / "disk-003.img") << "mine";
  const fattest::CommandResult over = Tool("repair --out " + Quote(out), {Tray(), R1()});
  EXPECT_EQ(over.status, 1) << over.output;
  EXPECT_EQ(e2e::ReadAll(out / "disk-003.img"), "mine");
  const fattest::CommandResult intoTray = Tool("make --out " + Quote(Tray()), {Tray()});
  EXPECT_EQ(intoTray.status, 1) << intoTray.output;
  EXPECT_EQ(Files(Tray()).size(), size_t(kDisks)) << intoTray.output;
}

// Small 360K sets made with mtools, one file a disk: recovery make takes
// the disks the restore reads and retries until its data fits, and the
// check finds the set whole beside what it made.
TEST(RecoveryMake, MakesDataOverTheDisksOfTheSetThatTheCheckFindsWhole) {
  struct Row {
    const char* name;
    std::vector<std::string> labels;  // of the tray's disks, in order
    std::string options;
    int setDisks;  // the disks of the set: the first ones of the tray
  };
  const Row rows[] = {
      {"more floppies than first guessed for a percentage",
       {"DISK1", "DISK2", "LAST3"},
       "--redundancy 50",
       3},
      {"more floppies than first guessed for lost disks",
       {"DISK1", "DISK2", "LAST3"},
       "--lost-disks 2",
       3},
      {"disks of an older set after the LAST one",
       {"DISK1", "DISK2", "LAST3", "DISK4", "LAST5"},
       "",
       3},
  };
  for (const Row& row : rows) {
    e2e::TempDir t;
    const fs::path tray = t / "tray", out = t / "recovery";
    fs::create_directories(tray);
    std::vector<fs::path> set;
    for (size_t i = 0; i < row.labels.size(); ++i) {
      const fs::path img = DiskImage(tray, int(i + 1));
      Mformat(img, 360, row.labels[i]);
      Mput(img, "F" + std::to_string(i + 1) + ".DAT", Bytes(300000, uint32_t(i + 1)));
      if (int(i) < row.setDisks) set.push_back(img);
    }
    const fattest::CommandResult made =
        Tool("make " + row.options + " --out " + Quote(out), {tray});
    EXPECT_EQ(made.status, 0) << row.name << ": " << made.output;
    if (made.status != 0) continue;
    EXPECT_NE(made.output.find("Recovery data over " + std::to_string(row.setDisks) + " disks"),
              std::string::npos)
        << row.name << ": " << made.output;
    set.push_back(out);
    const fattest::CommandResult checked = Tool("check", set);
    EXPECT_EQ(checked.status, 0) << row.name << ": " << checked.output;
    EXPECT_NE(checked.output.find("Every disk whole: " + std::to_string(row.setDisks) + " disks"),
              std::string::npos)
        << row.name << ": " << checked.output;
  }
}

TEST_F(RecoveryTest, StatusesAndMessagesForWrongUseAndAMissingPar2) {
  struct Row {
    const char* name;
    std::string command;
    int status;
    std::string says;
  };
  const std::string tool = Quote(fattest::DiskTool()) + " recovery ";
  const std::vector<Row> rows = {
      {"par2 not installed",
       "PATH=/nonexistent " + tool + "check " + Quote(Tray()) + " " + Quote(R10()), 1,
       "floppyset-disk: par2 is not installed: apt install par2\n"},
      {"no recovery disk", tool + "check " + Quote(Tray()), 1, "no recovery data among the disks"},
      {"both redundancies", tool + "make --redundancy 5 --lost-disks 1 " + Quote(Tray()), 2,
       "--redundancy and --lost-disks exclude each other"},
      {"a percentage above 100", tool + "make --redundancy 150 " + Quote(Tray()), 2,
       "--redundancy takes a percentage"},
      {"repair without --out", tool + "repair " + Quote(Tray()), 2, "needs --out DIR"},
      {"no command", tool, 2, "recovery takes make, check or repair"},
  };
  for (const Row& row : rows) {
    const fattest::CommandResult r = Shell(row.command + " 2>&1");
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.output;
    EXPECT_NE(r.output.find(row.says), std::string::npos) << row.name << ": " << r.output;
  }
}

}  // namespace
