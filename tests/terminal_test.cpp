// floppyset in a real terminal (tmux): the screen is shown and the keys
// read, and the terminal is back in its normal mode after every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "support/e2e_run.h"
#include "support/e2e_tmux.h"

namespace {

using e2e::Quoted;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = std::make_unique<e2e::TmuxSession>(dir_.path(), 100, 30);
    if (!tmux_->ok()) GTEST_SKIP() << "tmux cannot start here";
    // The terminal's modes before the program, to compare with after.
    tmux_->Type("stty -a > before.txt");
    ASSERT_TRUE(tmux_->WaitForFile(dir_.path() / "before.txt"));
  }

  // Starts floppyset with words in the pane; its status and the terminal's
  // modes after it are written to files.
  void Start(const std::string& words) {
    tmux_->Type("sh -c \"echo \\$\\$ > pid.txt; exec " + std::string(FLOPPYSET_BINARY) + " " +
                words + "\"; echo \"status=$?\" > status.txt; stty -a > after.txt");
  }
  // Waits for the end; answers the exit status.
  int Finish() {
    EXPECT_TRUE(tmux_->WaitForFile(dir_.path() / "after.txt")) << tmux_->Capture();
    std::string status = e2e::ReadAll(dir_.path() / "status.txt");
    return status.rfind("status=", 0) == 0 ? std::stoi(status.substr(7)) : -1;
  }
  void ExpectTerminalRestored() {
    std::string before = e2e::ReadAll(dir_.path() / "before.txt");
    std::string after = e2e::ReadAll(dir_.path() / "after.txt");
    EXPECT_NE(after.find(" icanon"), std::string::npos) << after;
    EXPECT_NE(after.find(" echo "), std::string::npos) << after;
    EXPECT_EQ(after, before) << "the terminal's modes changed";
  }
  std::string TrayImage(const char* name) const {
    return (dir_.path() / ".xdg" / "floppyset" / "trays" / "A" / name).string();
  }

  e2e::TempDir dir_;
  std::unique_ptr<e2e::TmuxSession> tmux_;
};

TEST_F(TerminalTest, TheMessageStaysAfterTheEndAndTheTerminalIsNormal) {
  Start("");
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(tmux_->WaitForText("Missing or in correct parameter.")) << tmux_->Capture();
  ExpectTerminalRestored();
}

TEST_F(TerminalTest, TheScreenIsShownAndCtrlCReachesTheProgram) {
  Start("A B " + Quoted("*.DAT"));
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  std::string screen = tmux_->Capture();
  EXPECT_NE(screen.find("Ctrl-F4: next disk"), std::string::npos) << "the status line: " << screen;
  EXPECT_NE(screen.find("A: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2554"), std::string::npos)
      << "code page 437 frames as Unicode: " << screen;
  tmux_->Keys("C-c");
  EXPECT_EQ(Finish(), 0) << tmux_->Capture();
  ExpectTerminalRestored();
}

TEST_F(TerminalTest, MachineKeysChangeTheDisk) {
  Start("A B " + Quoted("*.DAT"));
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
  EXPECT_EQ(Finish(), 0);
  ExpectTerminalRestored();
}

TEST_F(TerminalTest, ATooSmallTerminalGetsANoteAndGoesOnWhenResized) {
  Start("A B " + Quoted("*.DAT"));
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  tmux_->Resize(60, 20);
  EXPECT_TRUE(tmux_->WaitForText("needs a terminal of at least 80 x 25")) << tmux_->Capture();
  tmux_->Resize(100, 30);
  EXPECT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
  tmux_->Keys("C-c");
  EXPECT_EQ(Finish(), 0);
  ExpectTerminalRestored();
}

TEST_F(TerminalTest, ATerminationSignalRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(dir_.path() / "after.txt");
    std::filesystem::remove(dir_.path() / "pid.txt");
    Start("A B " + Quoted("*.DAT"));
    ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << tmux_->Capture();
    ASSERT_TRUE(tmux_->WaitForFile(dir_.path() / "pid.txt"));
    int pid = std::stoi(e2e::ReadAll(dir_.path() / "pid.txt"));
    ASSERT_GT(pid, 1);
    kill(pid, sig);
    EXPECT_EQ(Finish(), 1);
    EXPECT_TRUE(tmux_->WaitForText("floppyset: terminated by signal SIG")) << tmux_->Capture();
    ExpectTerminalRestored();
    tmux_->Type("clear");
  }
}

}  // namespace
