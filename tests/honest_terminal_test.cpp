// Inputs that change while a message waits, with the real program in a real
// terminal (tmux): the test changes the working directory's file while the
// prompt is on the screen, then answers it. Each case ends in a fatal error
// that names the file, and leaves every disk clean and every file as the
// user left it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/temporary.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadAll;
using e2e::WriteFile;
using testing_support::Bytes;
using testing_support::FsckClean;
using testing_support::Mformat;
using testing_support::Mlabel;
using testing_support::Mput;

// The folders of one case: the working directory, and two images beside it
// that drive A: holds, the first one in the drive.
struct Place {
  fs::path root, work;
  fs::path Image(int n) const { return root / ("disk-" + std::to_string(n) + ".img"); }
};

struct Case {
  const char* name;
  // Makes the files and the two images.
  std::function<void(const Place&)> setup;
  std::string operation;  // B or R
  std::string prompt;     // on the screen when the file is changed
  std::function<void(const Place&)> change;
  std::string told;  // stderr's line, without its end
  bool imagesUntouched;
  std::vector<std::string> labels;               // of the two disks afterwards
  std::map<std::string, std::string> workAfter;  // the working directory afterwards
};

TEST(HonestTerminal, AFileChangedWhileAMessageWaitsEndsTheRunWithAFatalError) {
  if (!e2e::TmuxSession(fs::temp_directory_path(), 100, 30).ok()) {
    GTEST_SKIP() << "tmux cannot start here: the terminal cases are not run";
  }
  // A.DAT fills disk 1 and goes on onto disk 2 after message 4.
  const std::string a = Bytes(1500000, 8), rewritten = Bytes(1500000, 9);
  const std::string part1 = Bytes(10000, 3), part2 = Bytes(5000, 4);
  const auto blankDisks = [](const Place& p) {
    Mformat(p.Image(1), 1440);
    Mformat(p.Image(2), 1440);
  };
  const Case cases[] = {
      {"a source deleted at message 4",
       [&](const Place& p) {
         blankDisks(p);
         WriteFile(p.work / "A.DAT", a);
         WriteFile(p.work / "B.DAT", "bbb");
       },
       "B",
       "This disk is full.",
       [](const Place& p) { fs::remove(p.work / "B.DAT"); },
       "/B.DAT): it is not there (deleted, or another disk put in)",
       false,
       {"DISK1", "DISK2"},
       {{"A.DAT", a}}},
      {"a first part deleted at message 7",
       [&](const Place& p) {
         Mformat(p.Image(1), 1440, "DISK1");
         Mput(p.Image(1), "A.DAT", "aaa");
         Mput(p.Image(1), "B.DAT", part1);
         Mformat(p.Image(2), 1440, "LAST2");
         Mput(p.Image(2), "B.DAT", part2);
         Mput(p.Image(2), "C.DAT", "ccc");
       },
       "R",
       "Insert disk 2 of the backup set into drive A:",
       [](const Place& p) {
         // The new copy of B.DAT that disk 2 would continue.
         int removed = 0;
         for (const auto& e : fs::directory_iterator(p.work)) {
           std::string final;
           if (pc::temporary::Owner(e.path().filename().string(), &final) > 0 && final == "B.DAT") {
             removed += fs::remove(e.path()) ? 1 : 0;
           }
         }
         ASSERT_EQ(removed, 1);
       },
       "floppyset: the working file B.DAT is gone: its part from disk 1 cannot be continued from "
       "disk 2",
       true,
       {"DISK1", "LAST2"},
       {{"A.DAT", "aaa"}}},
      {"a source rewritten at the same size at message 4",
       [&](const Place& p) {
         blankDisks(p);
         WriteFile(p.work / "A.DAT", a);
         WriteFile(p.work / "B.DAT", "bbb");
       },
       "B",
       "This disk is full.",
       [&](const Place& p) {
         const fs::path file = p.work / "A.DAT";
         const auto was = fs::last_write_time(file);
         WriteFile(file, rewritten);
         fs::last_write_time(file, was + std::chrono::seconds(10));
       },
       "floppyset: the file A.DAT changed while it was being backed up",
       false,
       {"DISK1", "DISK2"},
       {{"A.DAT", rewritten}, {"B.DAT", "bbb"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir t;
    const Place p{t.path(), t.path() / "work"};
    fs::create_directories(p.work);
    c.setup(p);
    const std::string disk1 = ReadAll(p.Image(1)), disk2 = ReadAll(p.Image(2));
    e2e::TmuxSession tmux(p.root, 100, 30);
    ASSERT_TRUE(tmux.ok());
    tmux.Type("cd work; " + std::string(FLOPPYSET_BINARY) +
              " --drive=A:" + fattest::Quote(p.Image(1).string()) + "," +
              fattest::Quote(p.Image(2).string()) + " A " + c.operation + " " +
              fattest::Quote("*.DAT") + " 2> ../err.txt; echo \"status=$?\"" +
              e2e::TmuxSession::Into("../status.txt") + "; cd ..");
    ASSERT_TRUE(tmux.WaitForText("Press any key to continue...")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText(c.prompt)) << tmux.Capture();
    c.change(p);
    tmux.Keys("C-F4");
    ASSERT_TRUE(tmux.WaitForText("A: image 2 of 2 in list \u00b7 disk-2.img")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForFile(p.root / "status.txt")) << tmux.Capture();

    EXPECT_EQ(ReadAll(p.root / "status.txt"), "status=1\n");
    const std::string err = ReadAll(p.root / "err.txt");
    EXPECT_NE(err.find(c.told + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Drive A: " + p.Image(1).string() + " " + c.labels[0] + ", " +
                       p.Image(2).string() + " " + c.labels[1] + "\n"),
              std::string::npos)
        << "the disks the run used: " << err;
    EXPECT_EQ(tmux.Capture().find("SUCCESSFUL"), std::string::npos) << tmux.Capture();
    EXPECT_EQ(e2e::FilesOf(p.work), c.workAfter) << "the working directory: nothing re-created, "
                                                    "nothing emptied, nothing of zeros";
    for (int n : {1, 2}) {
      SCOPED_TRACE("disk " + std::to_string(n));
      std::string report;
      EXPECT_TRUE(FsckClean(p.Image(n), &report)) << report;
      EXPECT_EQ(Mlabel(p.Image(n)), c.labels[n - 1]) << "no LAST label after an error";
      if (c.imagesUntouched) {
        EXPECT_TRUE(ReadAll(p.Image(n)) == (n == 1 ? disk1 : disk2)) << "the restore wrote it";
      }
    }
  }
}

}  // namespace
