// Restoring some files of a set: the real program, headless, on a four-disk
// set whose disk 3 holds the end of C.DAT (begun on disk 2) and the whole
// of D.DAT. With --skip-unmatched the disks without a file of the pattern
// are passed over; without it the first of them is asked for again until
// Ctrl-C, and the line after the run names the option. Each run's exit
// status, its lines on stderr, the screen the user saw last, and every
// file of the working directory afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/run_fixture.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadAll;

using Files = std::map<std::string, std::string>;

// The text of the last screen a run with --screens=dir waited at; empty
// when it wrote none.
std::string LastWaitScreen(const fs::path& dir) {
  std::string last;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".txt" && name > last) last = name;
  }
  return last.empty() ? "" : ReadAll(dir / last);
}

class SkipUnmatched : public testing::Test {
 protected:
  // One backup makes the set on four 360K disks.
  static void SetUpTestSuite() {
    set_ = new e2e::TempDir;
    const e2e::MadeSet made =
        e2e::MakeSet(set_->path(), {200000, 300000, 300000, 100000, 250000, 30000}, 11, "360K", 4);
    ASSERT_EQ(made.backup.status, 0) << made.backup.err;
    *sources_ = made.sources;
  }
  static void TearDownTestSuite() {
    delete set_;
    set_ = nullptr;
  }

  void SetUp() override {
    const std::vector<fs::path> images = e2e::TrayImages(set_->path() / "tray");
    ASSERT_EQ(images.size(), 4u);
    // The layout the cases rely on: C.DAT on disks 2 and 3, D.DAT on disk
    // 3 only, disk 3 ending with E.DAT.
    const std::vector<std::vector<std::string>> layout = {
        {"A.DAT", "B.DAT"}, {"B.DAT", "C.DAT"}, {"C.DAT", "D.DAT", "E.DAT"}, {"E.DAT", "F.DAT"}};
    for (size_t k = 0; k < images.size(); ++k) {
      ASSERT_EQ(testing_support::Mnames(images[k]), layout[k]) << "disk " << k + 1;
    }
    fs::create_directories(tray);
    for (const fs::path& image : images) fs::copy_file(image, tray / image.filename());
  }

  static std::string Source(const std::string& name) { return e2e::SourceBytes(*sources_, name); }

  static e2e::TempDir* set_;
  static std::vector<e2e::SourceFile>* sources_;

  e2e::TempDir t;
  const fs::path tray = t.path() / "tray", work = t.path() / "work", screens = t.path() / "screens";
};

e2e::TempDir* SkipUnmatched::set_ = nullptr;
std::vector<e2e::SourceFile>* SkipUnmatched::sources_ = new std::vector<e2e::SourceFile>;

TEST_F(SkipUnmatched, RestoringSomeFilesOfASet) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tray)> setup;  // on the tray of the whole set
    std::vector<std::string> args;                    // after --headless --drive=A:TRAY
    int status;
    std::vector<std::string> told;  // whole lines on stderr
    std::string seen;               // on the last screen the run waited at; empty: nothing
    bool success;                   // the success line on the screen at the end
    std::function<Files()> after;   // the working directory's files
  };
  // The notice page, then each disk in turn after the prompt for it.
  const std::string allDisks = "--keys={Enter}{next A}{Enter}{next A}{Enter}{next A}{Enter}";
  const std::string message10 = "Disk 1 in drive A: holds none of the files to restore.";
  const std::string usage = "Try 'floppyset --help' for more information.";
  const Case cases[] = {
      {"a file of disk 3 only, passing over disks 1, 2 and 4",
       [](const fs::path&) {},
       {"--skip-unmatched", allDisks, "A", "R", "D.DAT"},
       0,
       {},
       "Insert disk 4",
       true,
       [] {
         return Files{{"D.DAT", Source("D.DAT")}};
       }},
      {"a file continued from disk 2 to disk 3, passing over disks 1 and 4",
       [](const fs::path&) {},
       {"--skip-unmatched", allDisks, "A", "R", "C.DAT"},
       0,
       {},
       "Insert disk 4",
       true,
       [] {
         return Files{{"C.DAT", Source("C.DAT")}};
       }},
      {"a file of disk 3 only, without the option: disk 1 asked for again until Ctrl-C",
       [](const fs::path&) {},
       {"--keys={Enter}{Enter}{Ctrl-C}", "A", "R", "D.DAT"},
       4,
       {"floppyset: restore stopped before disk 1: nothing was restored; disk 1 holds no file "
        "that matches D.DAT; --skip-unmatched passes over the disks of a set that hold none"},
       message10,
       false,
       [] { return Files{}; }},
      {"a file continued from disk 2 to disk 3, without the option",
       [](const fs::path&) {},
       {"--keys={Enter}{Ctrl-C}", "A", "R", "C.DAT"},
       4,
       {"floppyset: restore stopped before disk 1: nothing was restored; disk 1 holds no file "
        "that matches C.DAT; --skip-unmatched passes over the disks of a set that hold none"},
       message10,
       false,
       [] { return Files{}; }},
      {"no file of the set matches: every disk passed over up to LAST",
       [](const fs::path&) {},
       {"--skip-unmatched", allDisks, "A", "R", "X.DAT"},
       4,
       {"floppyset: no file of the set matches X.DAT: disks 1 to 4 hold none of it, and nothing "
        "was restored"},
       "Insert disk 4",
       false,
       [] { return Files{}; }},
      {"a disk 3 without the rest of C.DAT is never passed over",
       [](const fs::path& tray) {
         const fattest::CommandResult del = fattest::Shell(
             "mdel -i " + fattest::Quote(e2e::TrayImages(tray)[2]) + " ::C.DAT 2>&1");
         ASSERT_EQ(del.status, 0) << del.output;
       },
       {"--skip-unmatched", "--keys={Enter}{next A}{Enter}{next A}{Enter}{Enter}{Ctrl-C}", "A", "R",
        "C.DAT"},
       4,
       {"floppyset: restore stopped after disk 2: C.DAT continues on disk 3 and is incomplete; "
        "disk 3 holds no part of C.DAT, which disk 2 ended with: it is not the next disk of that "
        "set",
        "floppyset: C.DAT is incomplete: the bytes restored of it so far stand under its name"},
       "Disk 3 in drive A: holds none of the files to restore.",
       false,
       [] {
         const fs::path disk2 = e2e::TrayImages(set_->path() / "tray")[1];
         return Files{{"C.DAT", testing_support::Mget(disk2, "C.DAT").value_or("?")}};
       }},
      {"stopped after a disk whose last file is not of the pattern: every file restored is "
       "whole and replaces the old one",
       [this](const fs::path&) { e2e::WriteFile(work / "A.DAT", "the old A.DAT"); },
       {"--keys={Enter}{Ctrl-C}", "A", "R", "A.DAT"},
       4,
       {"floppyset: restore stopped after disk 1: its files were restored whole, and the disks "
        "after it were not read"},
       "Insert disk 2",
       false,
       [] {
         return Files{{"A.DAT", Source("A.DAT")}};
       }},
      {"stopped after a disk whose last file is of the pattern: it goes on on the next disk",
       [this](const fs::path&) { e2e::WriteFile(work / "B.DAT", "the old B.DAT"); },
       {"--keys={Enter}{Ctrl-C}", "A", "R", "B.DAT"},
       4,
       {"floppyset: restore stopped after disk 1: B.DAT continues on disk 2 and is incomplete"},
       "Insert disk 2",
       false,
       [this] {
         const fs::path disk1 = e2e::TrayImages(tray)[0];
         return Files{{"B.DAT", "the old B.DAT"},
                      {"B.DAT.incomplete", testing_support::Mget(disk1, "B.DAT").value_or("?")}};
       }},
      {"refused for a backup",
       [](const fs::path&) {},
       {"--skip-unmatched", "--keys={Enter}", "A", "B", "*.DAT"},
       2,
       {"floppyset: --skip-unmatched: a backup takes every disk it is given; the option is for a "
        "restore",
        usage},
       "",
       false,
       [] { return Files{}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work);
    fs::remove_all(screens);
    fs::create_directories(work);
    fs::create_directories(screens);
    const Files before = e2e::FilesOf(tray);
    c.setup(tray);
    const Files disks = e2e::FilesOf(tray);
    std::vector<std::string> args = {"--headless", "--drive=A:" + tray.string(),
                                     "--screens=" + screens.string(),
                                     "--screen=" + (t.path() / "end.txt").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    fs::remove(t.path() / "end.txt");
    const e2e::RunResult r = e2e::RunFloppysetBeside(args, work, t.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& line : c.told) {
      EXPECT_NE(("\n" + r.err).find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                            << r.err;
    }
    if (!c.seen.empty()) {
      EXPECT_NE(LastWaitScreen(screens).find(c.seen), std::string::npos) << c.seen << "\n"
                                                                         << LastWaitScreen(screens);
    }
    EXPECT_EQ(ReadAll(t.path() / "end.txt").find("RESTORE SUCCESSFUL") != std::string::npos,
              c.success)
        << r.err;
    const Files after = e2e::FilesOf(work), expected = c.after();
    for (const auto& [name, bytes] : after) {
      if (!expected.count(name)) {
        ADD_FAILURE() << "left: " << name;
      } else if (bytes != expected.at(name)) {
        ADD_FAILURE() << name << ": " << bytes.size() << " bytes, not " << expected.at(name).size();
      }
    }
    for (const auto& [name, bytes] : expected) {
      if (!after.count(name)) ADD_FAILURE() << "missing: " << name;
    }
    EXPECT_TRUE(e2e::FilesOf(tray) == disks) << "a disk was written";
    // The next case starts from the whole set.
    for (const auto& [name, bytes] : before) e2e::WriteFile(tray / name, bytes);
  }
}

// A disk whose root directory is full ends with a whole file: the backup
// began the next file on the next disk. A restore stopped after such a disk
// has restored its last file whole, and --skip-unmatched passes over the
// next disk when it holds nothing of the pattern.
TEST(RootFull, ADiskWhoseRootIsFullEndsWithAWholeFile) {
  e2e::TempDir t;
  const fs::path sources = t.path() / "sources", tray = t.path() / "tray";
  fs::create_directories(sources);
  fs::create_directories(tray);
  // 70 files of 100 bytes: a 160K disk's root takes its label and 63 of them.
  for (int i = 0; i < 70; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.DAT", i);
    e2e::WriteFile(sources / name, std::string(100, static_cast<char>('a' + i % 26)));
  }
  const e2e::RunResult backup =
      e2e::RunFloppysetBeside({"--headless", "--drive=A:" + tray.string(), "--disk-size=160K",
                               "--keys={Enter}{next A}{Enter}{next A}{Enter}", "A", "B", "*.DAT"},
                              sources, t.path());
  ASSERT_EQ(backup.status, 0) << backup.err;
  const std::vector<fs::path> images = e2e::TrayImages(tray);
  ASSERT_EQ(images.size(), 2u);
  const std::vector<std::string> first = testing_support::Mnames(images[0]);
  ASSERT_EQ(first.size(), 63u);
  ASSERT_EQ(first.back(), "F062.DAT");
  ASSERT_EQ(testing_support::Mnames(images[1]).front(), "F063.DAT") << "no file continues";
  const std::string last = ReadAll(sources / "F062.DAT");

  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string told;  // a whole line on stderr; empty: none asked for
  } rows[] = {
      {"every file, stopped at the prompt for disk 2 over an old copy of the last",
       {"--keys={Enter}{Ctrl-C}", "A", "R", "*.DAT"},
       4,
       "floppyset: restore stopped after disk 1: its files were restored whole, and the disks "
       "after it were not read"},
      {"the last file alone, the next disk passed over",
       {"--skip-unmatched", "--keys={Enter}{next A}{Enter}", "A", "R", "F062.DAT"},
       0,
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path work = t.path() / "work";
    fs::remove_all(work);
    fs::create_directories(work);
    e2e::WriteFile(work / "F062.DAT", "the old F062.DAT");
    std::vector<std::string> args = {"--headless", "--drive=A:" + tray.string()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const e2e::RunResult r = e2e::RunFloppysetBeside(args, work, t.path());
    EXPECT_EQ(r.status, row.status) << r.err;
    if (!row.told.empty()) {
      EXPECT_NE(("\n" + r.err).find("\n" + row.told + "\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadAll(work / "F062.DAT"), last);
    EXPECT_FALSE(fs::exists(work / "F062.DAT.incomplete"));
  }
}

}  // namespace
