// Restoring past a lost disk: the real program, headless, on a five-disk set
// whose disk 3 is gone. A user restores disks 1 and 2, stops at the prompt
// for disk 3, then restores from disk 4 on with --first-disk=4: each run's
// exit status, its lines on stderr, every file of the working directory
// afterwards and the disks unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/run_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadAll;

using Files = std::map<std::string, std::string>;

class FirstDisk : public testing::Test {
 protected:
  // One backup makes the set: five 360K disks, disk k holding the end of
  // one file and the start of the next.
  static void SetUpTestSuite() {
    set_ = new e2e::TempDir;
    const e2e::MadeSet made =
        e2e::MakeSet(set_->path(), {200000, 400000, 350000, 400000, 300000, 60000}, 7, "360K", 5);
    ASSERT_EQ(made.backup.status, 0) << made.backup.err;
    ASSERT_EQ(made.images.size(), 5u) << made.backup.err;
    *sources_ = made.sources;
    for (const fs::path& image : made.images) {
      Disk disk;
      for (const std::string& name : testing_support::Mnames(image))
        disk[name] = testing_support::Mget(image, name).value_or("");
      disks_->push_back(disk);
    }
  }
  static void TearDownTestSuite() {
    delete set_;
    set_ = nullptr;
  }

  void SetUp() override {
    // The layout the cases rely on: disk k ends with the file that disk
    // k+1 begins with, and disks 3 and 4 share D.DAT.
    ASSERT_EQ(disks_->size(), 5u);
    const char* names[] = {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT", "F.DAT"};
    for (size_t k = 0; k < 5; ++k) {
      ASSERT_EQ((*disks_)[k].size(), 2u) << "disk " << k + 1;
      EXPECT_TRUE((*disks_)[k].count(names[k]) && (*disks_)[k].count(names[k + 1]))
          << "disk " << k + 1;
    }
    EXPECT_EQ(Part(3, "D.DAT") + Part(4, "D.DAT"), Source("D.DAT"));
    EXPECT_EQ(Source("C.DAT").substr(0, Part(2, "C.DAT").size()), Part(2, "C.DAT"));
    EXPECT_EQ(Part(4, "E.DAT") + Part(5, "E.DAT"), Source("E.DAT"));
    // The tray without disk 3.
    fs::create_directories(tray);
    fs::create_directories(work);
    const std::vector<fs::path> images = e2e::TrayImages(set_->path() / "tray");
    for (size_t k = 0; k < images.size(); ++k) {
      if (k != 2) fs::copy_file(images[k], tray / images[k].filename());
    }
  }

  // The bytes of a source file.
  static std::string Source(const std::string& name) { return e2e::SourceBytes(*sources_, name); }
  // The part of name on disk n (from 1).
  static std::string Part(int n, const std::string& name) {
    return (*disks_)[static_cast<size_t>(n - 1)].at(name);
  }

  using Disk = std::map<std::string, std::string>;
  static e2e::TempDir* set_;
  static std::vector<e2e::SourceFile>* sources_;
  static std::vector<Disk>* disks_;

  e2e::TempDir t;
  const fs::path tray = t.path() / "tray", work = t.path() / "work";
};

e2e::TempDir* FirstDisk::set_ = nullptr;
std::vector<e2e::SourceFile>* FirstDisk::sources_ = new std::vector<e2e::SourceFile>;
std::vector<FirstDisk::Disk>* FirstDisk::disks_ = new std::vector<FirstDisk::Disk>;

TEST_F(FirstDisk, RestoringPastALostDisk) {
  // The tray holds disks 1, 2, 4 and 5; disk 1 is in the drive at the
  // start. Each {next A} puts the next of them in.
  struct Step {
    std::vector<std::string> args;  // after --headless --drive=A:TRAY
    int status;
    std::vector<std::string> told;  // whole lines on stderr
    std::function<Files()> after;   // the working directory's files
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& work)> setup;
    std::vector<Step> steps;
  };
  const std::string a = Source("A.DAT"), b = Source("B.DAT"), d = Source("D.DAT");
  const std::string e = Source("E.DAT"), f = Source("F.DAT");
  const std::string cHead = Part(2, "C.DAT");
  const std::string dTail = Part(4, "D.DAT"), eTail = Part(5, "E.DAT"), eHead = Part(4, "E.DAT");
  const std::string restoreToDisk3 = "--keys={Enter}{next A}{Enter}{Ctrl-C}";
  const std::string fromDisk4 = "--keys={Enter}{next A}{next A}{Enter}{next A}{Enter}";
  const std::string lost =
      "floppyset: restore started at disk 4: disks 4 to 5 read; D.DAT continues from disk 3, "
      "which was not read, and is incomplete";
  const std::string dAside =
      "floppyset: D.DAT was not restored whole: its first bytes were not read, and the bytes "
      "restored of it are in D.DAT.incomplete";
  const std::string usage = "Try 'floppyset --help' for more information.";
  const Case cases[] = {
      {"disk 3 lost: disks 1 to 2, stopped at the prompt for disk 3, then from disk 4 on",
       [](const fs::path&) {},
       {{{restoreToDisk3, "A", "R", "*.DAT"},
         4,
         {"floppyset: restore stopped after disk 2: C.DAT continues on disk 3 and is incomplete",
          "floppyset: C.DAT is incomplete: the bytes restored of it so far stand under its name"},
         [&] {
           return Files{{"A.DAT", a}, {"B.DAT", b}, {"C.DAT", cHead}};
         }},
        {{"--first-disk=4", fromDisk4, "A", "R", "*.DAT"},
         4,
         {lost, dAside},
         [&] {
           return Files{{"A.DAT", a}, {"B.DAT", b}, {"C.DAT", cHead}, {"D.DAT.incomplete", dTail},
                        {"E.DAT", e}, {"F.DAT", f}};
         }}}},
      {"from disk 4 over an old D.DAT: the old file kept",
       [](const fs::path& w) { std::ofstream(w / "D.DAT") << "old"; },
       {{{"--first-disk=4", fromDisk4, "A", "R", "*.DAT"},
         4,
         {lost,
          "floppyset: D.DAT was not restored whole: the file there is kept as it was, its first "
          "bytes were not read, and the bytes restored of it are in D.DAT.incomplete"},
         [&] {
           return Files{{"D.DAT", "old"}, {"D.DAT.incomplete", dTail}, {"E.DAT", e}, {"F.DAT", f}};
         }}}},
      {"from disk 4 beside an earlier D.DAT.incomplete",
       [](const fs::path& w) { std::ofstream(w / "D.DAT.incomplete") << "earlier"; },
       {{{"--first-disk=4", fromDisk4, "A", "R", "*.DAT"},
         4,
         {lost,
          "floppyset: D.DAT was not restored whole: its first bytes were not read, and the bytes "
          "restored of it are in D.DAT.incomplete-2"},
         [&] {
           return Files{{"D.DAT.incomplete", "earlier"},
                        {"D.DAT.incomplete-2", dTail},
                        {"E.DAT", e},
                        {"F.DAT", f}};
         }}}},
      {"from disk 4, stopped at the prompt for disk 5",
       [](const fs::path&) {},
       {{{"--first-disk=4", "--keys={Enter}{next A}{next A}{Enter}{Ctrl-C}", "A", "R", "*.DAT"},
         4,
         {"floppyset: restore stopped after disk 4: E.DAT continues on disk 5 and is incomplete; "
          "restore started at disk 4: disk 4 read; D.DAT continues from disk 3, which was not "
          "read, and is incomplete",
          dAside,
          "floppyset: E.DAT is incomplete: the bytes restored of it so far stand under its name"},
         [&] {
           return Files{{"D.DAT.incomplete", dTail}, {"E.DAT", eHead}};
         }}}},
      {"from the last disk, 5",
       [](const fs::path&) {},
       {{{"--first-disk=5", "--keys={Enter}{next A}{next A}{next A}{Enter}", "A", "R", "*.DAT"},
         4,
         {"floppyset: restore started at disk 5: disk 5 read; E.DAT continues from disk 4, which "
          "was not read, and is incomplete",
          "floppyset: E.DAT was not restored whole: its first bytes were not read, and the bytes "
          "restored of it are in E.DAT.incomplete"},
         [&] {
           return Files{{"E.DAT.incomplete", eTail}, {"F.DAT", f}};
         }}}},
      {"from disk 4, a pattern that leaves the continued file out: a success",
       [](const fs::path&) {},
       {{{"--first-disk=4", fromDisk4, "A", "R", "E.DAT"},
         0,
         {"floppyset: restore started at disk 4: disks 4 to 5 read"},
         [&] {
           return Files{{"E.DAT", e}};
         }}}},
      {"from disk 3, which is lost: asked for until Ctrl-C",
       [](const fs::path&) {},
       {{{"--first-disk=3", "--keys={Enter}{next A}{next A}{Enter}{Ctrl-C}", "A", "R", "*.DAT"},
         4,
         {"floppyset: restore stopped before disk 3: nothing was restored"},
         [&] { return Files{}; }}}},
      {"refused for a backup",
       [](const fs::path&) {},
       {{{"--first-disk=2", "--keys={Enter}", "A", "B", "*.DAT"},
         2,
         {"floppyset: --first-disk=2: a backup always starts at disk 1; the option is for a "
          "restore",
          usage},
         [&] { return Files{}; }}}},
      {"disk 0 refused",
       [](const fs::path&) {},
       {{{"--first-disk=0", "--keys={Enter}", "A", "R", "*.DAT"},
         2,
         {"floppyset: --first-disk=0: give a whole number from 1 to 32767", usage},
         [&] { return Files{}; }}}},
      {"no number refused",
       [](const fs::path&) {},
       {{{"--first-disk=four", "--keys={Enter}", "A", "R", "*.DAT"},
         2,
         {"floppyset: --first-disk=four: give a whole number from 1 to 32767", usage},
         [&] { return Files{}; }}}},
  };
  const Files disks = e2e::FilesOf(tray);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work);
    fs::create_directories(work);
    c.setup(work);
    int n = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("run " + std::to_string(++n));
      std::vector<std::string> args = {"--headless", "--drive=A:" + tray.string()};
      args.insert(args.end(), step.args.begin(), step.args.end());
      const e2e::RunResult r = e2e::RunFloppysetBeside(args, work, t.path());
      EXPECT_EQ(r.status, step.status) << r.err;
      for (const std::string& line : step.told) {
        EXPECT_NE(("\n" + r.err).find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                              << r.err;
      }
      const Files after = e2e::FilesOf(work), expected = step.after();
      EXPECT_TRUE(after == expected) << r.err;
      for (const auto& [name, bytes] : after) {
        if (!expected.count(name)) {
          ADD_FAILURE() << "left: " << name;
        } else if (bytes != expected.at(name)) {
          ADD_FAILURE() << name << ": " << bytes.size() << " bytes, not "
                        << expected.at(name).size();
        }
      }
      for (const auto& [name, bytes] : expected) {
        if (!after.count(name)) ADD_FAILURE() << "missing: " << name;
      }
    }
    EXPECT_TRUE(e2e::FilesOf(tray) == disks) << "a disk was written";
  }
}

// The last disk a stopped backup wrote may still hold the drive check's
// probe file, which sorts before the file the disk continues: that file is
// still the one written incomplete, whether the pattern takes the probe
// file or not.
TEST(FirstDiskProbe, TheProbeFileIsNoneOfTheSetsFiles) {
  e2e::TempDir t;
  const fs::path tray = t.path() / "tray", work = t.path() / "work";
  fs::create_directories(tray);
  fs::create_directories(work);
  const std::string head = testing_support::Bytes(3000, 1), tail = testing_support::Bytes(2000, 2);
  testing_support::Mformat(tray / "disk-1.img", 360, "DISK1");
  testing_support::Mput(tray / "disk-1.img", "M.DAT", head);
  testing_support::Mformat(tray / "disk-2.img", 360, "DISK2");
  testing_support::Mput(tray / "disk-2.img", "LIKE-WOW.MAN", "");
  testing_support::Mput(tray / "disk-2.img", "M.DAT", tail);
  struct Row {
    const char* pattern;
    Files after;
  } rows[] = {
      {"*.*", {{"LIKE-WOW.MAN", ""}, {"M.DAT.incomplete", tail}}},
      {"*.DAT", {{"M.DAT.incomplete", tail}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    fs::remove_all(work);
    fs::create_directories(work);
    const e2e::RunResult r =
        e2e::RunFloppysetBeside({"--headless", "--drive=A:" + tray.string(), "--first-disk=2",
                                 "--keys={Enter}{next A}{Enter}{Ctrl-C}", "A", "R", row.pattern},
                                work, t.path());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("floppyset: restore stopped after disk 2: M.DAT continues on disk 3 and "
                         "is incomplete; restore started at disk 2: disk 2 read; M.DAT continues "
                         "from disk 1, which was not read, and is incomplete\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(e2e::FilesOf(work), row.after) << r.err;
  }
}

}  // namespace
