// floppyset in a real terminal (tmux): the screen is shown and the keys
// read, and the terminal is back in its normal mode after every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/shared/signals.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/run_fixture.h"

namespace {

using fattest::Quote;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = std::make_unique<e2e::TmuxSession>(dir_.path(), 100, 30);
    if (!tmux_->ok()) GTEST_SKIP() << "tmux cannot start here";
    // The terminal's modes before the program, to compare with after.
    tmux_->Type("stty -a" + e2e::TmuxSession::Into("before.txt"));
    ASSERT_TRUE(tmux_->WaitForFile(dir_.path() / "before.txt"));
  }

  // Starts floppyset with words in the pane; its status and the terminal's
  // modes after it are written to files.
  void Start(const std::string& words) {
    tmux_->Type("sh -c \"echo \\$\\$" + e2e::TmuxSession::Into("pid.txt") + "; exec " +
                std::string(FLOPPYSET_BINARY) + " " + words +
                "\"; echo \"status=$?\" > status.txt; stty -a" + e2e::TmuxSession::Into("after.txt"));
  }
  // Gives the pane another size, and takes the terminal's modes afresh.
  void ResizeFirst(int width, int height) {
    tmux_->Resize(width, height);
    std::filesystem::remove(dir_.path() / "before.txt");
    tmux_->Type("stty -a" + e2e::TmuxSession::Into("before.txt"));
    ASSERT_TRUE(tmux_->WaitForFile(dir_.path() / "before.txt"));
  }
  // Waits for the end; answers the exit status.
  int Finish() {
    EXPECT_TRUE(tmux_->WaitForFile(dir_.path() / "after.txt")) << tmux_->Capture();
    std::string status = e2e::ReadAll(dir_.path() / "status.txt");
    return status.rfind("status=", 0) == 0 ? std::stoi(status.substr(7)) : -1;
  }
  // size: the terminal has the size it had before; else it may differ.
  void ExpectTerminalRestored(bool size = true) {
    std::string before = e2e::ReadAll(dir_.path() / "before.txt");
    std::string after = e2e::ReadAll(dir_.path() / "after.txt");
    if (!size) {
      before.erase(0, before.find('\n'));
      after.erase(0, after.find('\n'));
    }
    EXPECT_NE(after.find(" icanon"), std::string::npos) << after;
    EXPECT_NE(after.find(" echo "), std::string::npos) << after;
    EXPECT_EQ(after, before) << "the terminal's modes changed";
  }
  // The drive status line under the screen; empty when none is shown.
  std::string StatusLine() {
    std::string screen = tmux_->Capture();
    size_t at = screen.find("\n A: ");
    if (at == std::string::npos) return "";
    size_t end = screen.find('\n', at + 1);
    return screen.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  }
  // Waits until the status line holds text; answers whether it did.
  bool WaitForStatus(const std::string& text) {
    if (!tmux_->WaitForText(text)) return false;
    return StatusLine().find(text) != std::string::npos;
  }
  // What the pane shows with the lines that the terminal wrapped joined again.
  std::string Unwrapped() { return tmux_->CaptureJoined(); }
  std::string TrayImage(const char* name) const {
    return (dir_.path() / ".xdg" / "floppyset" / "trays" / "A" / name).string();
  }

  e2e::TempDir dir_;
  std::unique_ptr<e2e::TmuxSession> tmux_;
};

TEST_F(TerminalTest, TheMessageStaysAfterTheEndAndTheTerminalIsNormal) {
  Start("");
  EXPECT_EQ(Finish(), 2);
  EXPECT_TRUE(tmux_->WaitForText("Missing or in correct parameter.")) << tmux_->Capture();
  ExpectTerminalRestored();
}

TEST_F(TerminalTest, TheScreenIsShownAndCtrlCReachesTheProgram) {
  Start("A B " + Quote("*.DAT"));
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  std::string screen = tmux_->Capture();
  EXPECT_NE(screen.find("Ctrl-F4 next disk"), std::string::npos) << "the status line: " << screen;
  EXPECT_NE(screen.find("A: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2554"), std::string::npos)
      << "code page 437 frames as Unicode: " << screen;
  tmux_->Keys("C-c");
  EXPECT_EQ(Finish(), 4) << tmux_->Capture();
  ExpectTerminalRestored();
}

TEST_F(TerminalTest, MachineKeysChangeTheDisk) {
  Start("A B " + Quote("*.DAT"));
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  tmux_->Keys("C-]");
  ASSERT_TRUE(tmux_->WaitForText("n next disk")) << tmux_->Capture();
  tmux_->Keys("n");
  tmux_->Keys("Enter");
  EXPECT_TRUE(tmux_->WaitForText("disk-001.img")) << tmux_->Capture();
  EXPECT_TRUE(std::filesystem::exists(TrayImage("disk-001.img")));
  tmux_->Keys("C-F4");
  EXPECT_TRUE(tmux_->WaitForText("disk-002.img")) << tmux_->Capture();
  EXPECT_TRUE(std::filesystem::exists(TrayImage("disk-002.img")));
  EXPECT_NE(tmux_->Capture().find("Press any key to continue..."), std::string::npos)
      << "the program did not take the machine keys";
  tmux_->Keys("C-c");
  EXPECT_EQ(Finish(), 4);
  ExpectTerminalRestored();
}

TEST_F(TerminalTest, ATooSmallTerminalGetsANoteAndGoesOnWhenResized) {
  Start("A B " + Quote("*.DAT"));
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  tmux_->Resize(60, 20);
  EXPECT_TRUE(tmux_->WaitForText("needs a terminal of at least 80 x 25")) << tmux_->Capture();
  EXPECT_NE(tmux_->Capture().find("At 80 x 26 or more, a status line"), std::string::npos)
      << tmux_->Capture();
  tmux_->Resize(100, 30);
  EXPECT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  tmux_->Keys("C-c");
  EXPECT_EQ(Finish(), 4);
  ExpectTerminalRestored();
}

// The pane's rows.
std::vector<std::string> Rows(const std::string& screen) {
  std::istringstream pane(screen);
  std::vector<std::string> rows;
  for (std::string line; std::getline(pane, line);) rows.push_back(line);
  return rows;
}

TEST_F(TerminalTest, EightyByTwentySixShowsTheWholeScreenAndTheStatusLine) {
  ResizeFirst(80, 26);
  Start("A B " + Quote("*.DAT"));
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  ASSERT_TRUE(tmux_->WaitForText(" A: empty")) << tmux_->Capture();
  auto rows = Rows(tmux_->Capture());
  ASSERT_GE(rows.size(), 26u) << tmux_->Capture();
  EXPECT_EQ(rows[0].rfind("\u2554", 0), 0u) << rows[0];
  EXPECT_EQ(rows[24].rfind("\u255a", 0), 0u) << rows[24];
  EXPECT_EQ(rows[25], " A: empty   B: empty   Ctrl-F4 next disk \u00b7 Ctrl-] disk keys");
  // The run's drive with a disk in, and the note of what was done beside it.
  tmux_->Keys("C-F4");
  ASSERT_TRUE(tmux_->WaitForText("new blank")) << tmux_->Capture();
  rows = Rows(tmux_->Capture());
  ASSERT_GE(rows.size(), 26u);
  EXPECT_EQ(rows[24].rfind("\u255a", 0), 0u) << rows[24];
  EXPECT_EQ(rows[25],
            " A: image 1 of 1 in tray \u00b7 disk-001.img \u00b7 1.44M   A: new blank "
            "disk-001.img");
  tmux_->Keys("C-c");
  EXPECT_EQ(Finish(), 4);
  ExpectTerminalRestored();
}

TEST_F(TerminalTest, AtEightyByTwentyFiveTheDiskKeysNeverCoverTheLastRow) {
  std::ofstream(dir_.path() / "A.DAT") << "a";
  ResizeFirst(80, 25);
  Start("A B " + Quote("*.DAT"));
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  auto rows = Rows(tmux_->Capture());
  ASSERT_GE(rows.size(), 25u);
  EXPECT_EQ(rows[0].rfind("\u2554", 0), 0u) << rows[0];
  const std::string last = rows[24];
  EXPECT_EQ(last.rfind("\u255a", 0), 0u) << last;
  EXPECT_EQ(tmux_->Cursor(), "0,0 shown") << "the emulated cursor stands at the top left";
  // A key that is no disk key ends the prompt; the next key goes to the program.
  tmux_->Keys("C-]");
  tmux_->Keys("x");
  tmux_->Keys("Enter");
  ASSERT_TRUE(tmux_->WaitForText("is not ready")) << tmux_->Capture();
  rows = Rows(tmux_->Capture());
  ASSERT_GE(rows.size(), 25u);
  EXPECT_EQ(rows[24], last) << "no prompt or note over the last row";
  // The disk keys work as ever, unseen.
  tmux_->Keys("C-]");
  tmux_->Keys("n");
  tmux_->Keys("Enter");
  EXPECT_TRUE(tmux_->WaitForFile(TrayImage("disk-001.img"))) << tmux_->Capture();
  rows = Rows(tmux_->Capture());
  ASSERT_GE(rows.size(), 25u);
  EXPECT_EQ(rows[24], last) << "no note over the last row";
  EXPECT_EQ(tmux_->Capture().find("disk-001.img"), std::string::npos) << tmux_->Capture();
  tmux_->Keys("C-c");
  EXPECT_EQ(Finish(), 4);
  ExpectTerminalRestored();
}

TEST_F(TerminalTest, KeysTypedWhileTheTerminalIsTooSmallDoNotReachTheProgram) {
  std::ofstream(dir_.path() / "A.DAT") << "a";
  Start("A B " + fattest::Quote("*.DAT"));
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  EXPECT_EQ(tmux_->Cursor(), "10,2 shown") << "at the emulated cursor, the screen's top left";
  tmux_->Resize(70, 20);
  ASSERT_TRUE(tmux_->WaitForText("needs a terminal of at least 80 x 25")) << tmux_->Capture();
  EXPECT_NE(tmux_->Capture().find("the keys you type are not given to the program"),
            std::string::npos)
      << tmux_->Capture();
  EXPECT_EQ(tmux_->Cursor().substr(tmux_->Cursor().find(' ')), " hidden");
  tmux_->Keys("Enter");
  tmux_->Keys("y");
  tmux_->Keys("C-F4");
  tmux_->Keys("C-]");
  tmux_->Keys("n");
  ASSERT_TRUE(tmux_->WaitForText("5 keys were not given.")) << tmux_->Capture();
  tmux_->Resize(100, 30);
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  EXPECT_TRUE(WaitForStatus("A: empty")) << "no disk was put in: " << tmux_->Capture();
  EXPECT_EQ(tmux_->Cursor(), "10,2 shown");
  EXPECT_FALSE(std::filesystem::exists(TrayImage("disk-001.img")));
  // Seen again, the screen takes keys as before.
  tmux_->Keys("Enter");
  ASSERT_TRUE(tmux_->WaitForText("is not ready")) << tmux_->Capture();
  // Ctrl-C still stops the program when the screen cannot be seen.
  tmux_->Resize(70, 20);
  ASSERT_TRUE(tmux_->WaitForText("needs a terminal of at least 80 x 25")) << tmux_->Capture();
  tmux_->Keys("C-c");
  EXPECT_GE(Finish(), 0) << "Ctrl-C ended the run: " << tmux_->Capture();
  ExpectTerminalRestored(false);
}

TEST_F(TerminalTest, ATerminationSignalRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(dir_.path() / "after.txt");
    std::filesystem::remove(dir_.path() / "pid.txt");
    Start("A B " + Quote("*.DAT"));
    ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
    ASSERT_TRUE(tmux_->WaitForFile(dir_.path() / "pid.txt"));
    int pid = std::stoi(e2e::ReadAll(dir_.path() / "pid.txt"));
    ASSERT_GT(pid, 1);
    kill(pid, sig);
    // Stopped as Ctrl-C stops it at the notice page.
    EXPECT_EQ(Finish(), 4);
    EXPECT_TRUE(tmux_->WaitForText("floppyset: backup stopped: no disk of the set was written (" +
                                   std::string(pc::SignalName(sig)) + " stopped the run)"))
        << tmux_->Capture();
    ExpectTerminalRestored();
    tmux_->Type("clear");
  }
}

TEST_F(TerminalTest, ABackupOfThreeDisksWithCtrlF4AndTheMachineKey) {
  std::ofstream(dir_.path() / "A.DAT") << "a";
  std::ofstream(dir_.path() / "B.DAT") << testing_support::Bytes(2000000, 1);
  std::ofstream(dir_.path() / "C.DAT") << testing_support::Bytes(1200000, 2);
  Start("A B " + Quote("*.DAT"));
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  EXPECT_TRUE(WaitForStatus("A: empty")) << tmux_->Capture();
  EXPECT_NE(StatusLine().find("Ctrl-F4 next disk"), std::string::npos) << StatusLine();
  // The 80 x 25 screen and its status line stand in the middle of the 100 x 30 pane.
  std::istringstream pane(tmux_->Capture());
  std::vector<std::string> rows;
  for (std::string line; std::getline(pane, line);) rows.push_back(line);
  ASSERT_GE(rows.size(), 28u);
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2].find("\u2554"), 10u) << rows[2];
  EXPECT_EQ(rows[27].rfind(" A: ", 0), 0u) << rows[27];
  tmux_->Keys("Enter");
  ASSERT_TRUE(tmux_->WaitForText("is not ready")) << tmux_->Capture();

  // Disk 1 by Ctrl-F4: a new blank disk, then labelled by the backup.
  tmux_->Keys("C-F4");
  EXPECT_TRUE(WaitForStatus("A: image 1 of 1 in tray \u00b7 disk-001.img \u00b7 1.44M")) << tmux_->Capture();
  tmux_->Keys("Enter");
  ASSERT_TRUE(tmux_->WaitForText("Insert disk 2 of the backup set")) << tmux_->Capture();
  EXPECT_TRUE(WaitForStatus("disk-001.img \u00b7 1.44M \u00b7 DISK1")) << tmux_->Capture();

  // Disk 2 by Ctrl-] n and Enter for the run's drive.
  tmux_->Keys("C-]");
  ASSERT_TRUE(tmux_->WaitForText("n next disk")) << tmux_->Capture();
  tmux_->Keys("n");
  tmux_->Keys("Enter");
  EXPECT_TRUE(WaitForStatus("A: image 2 of 2 in tray \u00b7 disk-002.img")) << tmux_->Capture();
  tmux_->Keys("Enter");
  ASSERT_TRUE(tmux_->WaitForText("Insert disk 3 of the backup set")) << tmux_->Capture();
  EXPECT_TRUE(WaitForStatus("disk-002.img \u00b7 1.44M \u00b7 DISK2")) << tmux_->Capture();

  tmux_->Keys("C-F4");
  EXPECT_TRUE(WaitForStatus("A: image 3 of 3 in tray \u00b7 disk-003.img")) << tmux_->Capture();
  tmux_->Keys("Enter");
  EXPECT_EQ(Finish(), 0) << tmux_->Capture();
  EXPECT_TRUE(tmux_->WaitForText("BACK UP SUCCESSFUL")) << tmux_->Capture();
  const std::string tray = (dir_.path() / ".xdg" / "floppyset" / "trays" / "A").string();
  EXPECT_NE(Unwrapped().find("Drive A: tray " + tray +
                             ": disk-001.img DISK1, disk-002.img DISK2, disk-003.img LAST3"),
            std::string::npos)
      << "said after the terminal is back: " << Unwrapped();
  EXPECT_EQ(testing_support::Mlabel(TrayImage("disk-003.img")), "LAST3");
  ExpectTerminalRestored();
}

// Told once, after the screen is gone, where the screen does not cover it.
TEST_F(TerminalTest, AnExpandedPatternIsPointedOutOnceAfterTheScreen) {
  for (const char* n : {"ONE.DAT", "TWO.DAT"}) std::ofstream(dir_.path() / n) << "x";
  Start("A B *.DAT");
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  tmux_->Keys("C-c");
  EXPECT_EQ(Finish(), 4) << tmux_->Capture();
  const std::string hint = "floppyset A B '*.DAT'";
  ASSERT_TRUE(tmux_->WaitForText(hint)) << tmux_->Capture();
  std::string shown = Unwrapped();
  const size_t first = shown.find(hint);
  EXPECT_EQ(shown.find(hint, first + 1), std::string::npos) << "said once: " << shown;
  ExpectTerminalRestored();
}

TEST_F(TerminalTest, NoColorGivesTheMonochromeAdapter) {
  struct Case {
    const char* env;
    const char* attr;  // of the notice page's first cell
  };
  const Case cases[] = {{"", "1F"}, {"NO_COLOR=1", "0F"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    std::filesystem::remove(dir_.path() / "after.txt");
    std::filesystem::remove_all(dir_.path() / "shots");
    tmux_->Type(std::string("export ") + (*c.env ? c.env : "NO_COLOR="));
    Start("--screens=shots A B " + Quote("*.DAT"));
    ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
    tmux_->Keys("C-c");
    EXPECT_EQ(Finish(), 4) << tmux_->Capture();
    e2e::Screen first =
        e2e::ReadScreen(dir_.path() / "shots" / "0001.txt", dir_.path() / "shots" / "0001.attr");
    ASSERT_EQ(first.attrs.size(), 25u);
    EXPECT_EQ(first.Attr(1, 1), c.attr);
    tmux_->Type("clear");
  }
}

}  // namespace
