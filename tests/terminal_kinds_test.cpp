// The terminals people have: one that cannot place the cursor and an input
// that is not the terminal are refused at once in one line; output piped
// away from the terminal still leaves the screen on it; a run with no
// terminal at all is headless. The words are read as the program splits
// them, and the warning about an expanded pattern is told once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/run_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using e2e::WriteFile;
using fattest::Quote;

// Answers how often needle stands in text.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A folder with a working directory "work" holding ONE.DAT, and a tmux pane
// there; the program's status is written to status.txt.
class TerminalKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_);
    WriteFile(work_ / "ONE.DAT", "one");
    if (!NewPane()) GTEST_SKIP() << "tmux cannot start here";
  }
  // A pane of its own for the next run, so that nothing a run before left
  // on the screen is taken for what this one shows; false when tmux cannot
  // start.
  bool NewPane() {
    tmux_.reset();
    tmux_ = std::make_unique<e2e::TmuxSession>(work_, 100, 30);
    return tmux_->ok();
  }
  // Types the command line: before, then floppyset with a tray of its own
  // and words, then after; the status goes to status.txt.
  void Start(const std::string& before, const std::string& words, const std::string& after) {
    fs::remove(dir_.path() / "status.txt");
    tmux_->Type(before + std::string(FLOPPYSET_BINARY) + " --drive=A:" + Quote(tray_.string()) +
                " " + words + after + "; echo $?" + e2e::TmuxSession::Into("../status.txt"));
  }
  // Waits for the end; answers the exit status.
  int Finish() {
    EXPECT_TRUE(tmux_->WaitForFile(dir_.path() / "status.txt")) << tmux_->Capture();
    const std::string status = e2e::ReadAll(dir_.path() / "status.txt");
    return status.empty() ? -1 : std::stoi(status);
  }

  e2e::TempDir dir_;
  const fs::path work_ = dir_.path() / "work";
  const fs::path tray_ = dir_.path() / "tray";
  std::unique_ptr<e2e::TmuxSession> tmux_;
};

TEST_F(TerminalKinds, WhatCannotServeAsTheTerminalIsRefusedAtOnceInOneLine) {
  struct Row {
    const char* name;
    std::string before, after;  // around the command line
    std::string line;           // the one line on the terminal
  };
  const Row rows[] = {
      {"a terminal that cannot place the cursor", "TERM=dumb ", "",
       "floppyset: the terminal (TERM=dumb) cannot place the cursor, which the screen needs: set "
       "TERM to your terminal's type, or run with --headless and the keys in --keys=SCRIPT"},
      {"a terminal the terminal database does not know", "TERM=no-such-terminal ", "",
       "floppyset: the terminal (TERM=no-such-terminal) is not one the terminal database knows: "
       "set TERM to your terminal's type, or run with --headless and the keys in --keys=SCRIPT"},
      {"standard input from a file", "", " < /dev/null",
       "floppyset: standard input is not a terminal, and the keys come from the terminal: run "
       "floppyset from the terminal, or with --headless and the keys in --keys=SCRIPT or "
       "--keys-file=FILE"},
      {"standard input from a pipe", "echo x | ", "",
       "floppyset: standard input is not a terminal, and the keys come from the terminal: run "
       "floppyset from the terminal, or with --headless and the keys in --keys=SCRIPT or "
       "--keys-file=FILE"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(NewPane()) << row.name;
    Start(row.before, "A B '*.DAT'", row.after);
    EXPECT_EQ(Finish(), 1) << row.name;
    const std::string shown = tmux_->CaptureJoined();
    EXPECT_NE(shown.find("\n" + row.line + "\n"), std::string::npos) << row.name << "\n" << shown;
    EXPECT_EQ(Count(shown, "floppyset: "), 1u) << row.name << ": one line\n" << shown;
    EXPECT_EQ(shown.find("BACK UP"), std::string::npos) << row.name << ": no screen drawn";
    EXPECT_FALSE(fs::exists(tray_ / "disk-001.img")) << row.name;
  }
}

// Standard output, or it and standard error, piped away (| tee log): the
// screen and the keys are the terminal's, and what the run tells after it
// goes where it was sent. The drive and operation given as one word ('A B')
// are read as the program reads them, and the disks of the run told.
TEST_F(TerminalKinds, APipedRunStillShowsItsScreenOnTheTerminal) {
  struct Row {
    const char* name;
    std::string redirect;
    bool reportsInLog;  // standard error goes into the log too
  };
  const Row rows[] = {
      {"standard output into tee", " | tee ../log.txt", false},
      {"standard output and errors into cat", " 2>&1 | cat > ../log.txt", true},
  };
  for (const Row& row : rows) {
    fs::remove_all(tray_);
    fs::remove(dir_.path() / "log.txt");
    ASSERT_TRUE(NewPane()) << row.name;
    Start("", "'A B' '*.DAT'", row.redirect);
    ASSERT_TRUE(tmux_->WaitForText("Press any key to continue...")) << row.name << tmux_->Capture();
    tmux_->Keys("x");
    ASSERT_TRUE(tmux_->WaitForText("Insert disk 1")) << row.name << tmux_->Capture();
    tmux_->Keys("C-F4");
    ASSERT_TRUE(tmux_->WaitForText("disk-001.img")) << row.name << tmux_->Capture();
    tmux_->Keys("x");
    EXPECT_EQ(Finish(), 0) << row.name << tmux_->Capture();
    EXPECT_EQ(testing_support::Mlabel((tray_ / "disk-001.img").string()), "LAST1") << row.name;
    const std::string log = e2e::ReadAll(dir_.path() / "log.txt");
    EXPECT_NE(log.find("BACK UP SUCCESSFUL"), std::string::npos)
        << row.name << ": the screen left at the end\n"
        << log;
    const std::string disks = "Drive A: tray " + tray_.string() + ": disk-001.img LAST1\n";
    EXPECT_EQ(log.find(disks) != std::string::npos, row.reportsInLog) << row.name << "\n" << log;
    EXPECT_EQ(tmux_->CaptureJoined().find(disks) != std::string::npos, !row.reportsInLog)
        << row.name << tmux_->CaptureJoined();
  }
}

// Runs with no terminal at all, headless without asking.
class NoTerminal : public ::testing::Test {
 protected:
  e2e::TempDir dir_;
};

TEST_F(NoTerminal, AnExpandedPatternIsPointedOutOnceAndBeforeTheLengthError) {
  std::vector<std::string> args = {"A", "B"};
  for (int k = 1; k <= 19; ++k) {
    const std::string name = "FILE" + std::to_string(100 + k) + ".TXT";
    WriteFile(dir_.path() / name, "t");
    args.push_back(name);
  }
  const e2e::RunResult r = e2e::RunFloppyset(args, dir_.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "floppyset: warning: the words after 'B' look like 19 file names (FILE101.TXT, "
            "FILE102.TXT, FILE103.TXT, ...) that the shell made from an unquoted pattern; only "
            "'FILE101.TXT' is taken as the pattern. Quote the pattern, for example:\n"
            "  floppyset A B '*.TXT'\n"
            "floppyset: the words make a command line of 231 bytes; DOS takes at most 126\n"
            "Try 'floppyset --help' for more information.\n");
}

// Words that hold blanks: the reports read the drive and the pattern as the
// program does.
TEST_F(NoTerminal, TheReportsReadTheWordsAsTheProgramSplitsThem) {
  struct Row {
    const char* name;
    std::vector<std::string> words;
  };
  const Row rows[] = {
      {"the drive and the operation in one word", {"A B", "*.DAT"}},
      {"all three in one word", {"A B *.DAT"}},
      {"a tab between them", {"A\tB", "*.DAT"}},
      {"each its own word", {"A", "B", "*.DAT"}},
  };
  for (const Row& row : rows) {
    e2e::TempDir t;
    const fs::path work = t.path() / "work", tray = t.path() / "tray";
    fs::create_directories(work);
    WriteFile(work / "ONE.DAT", "one");
    WriteFile(work / "long name.dat", "left out");
    std::vector<std::string> args = {"--drive=A:" + tray.string(), "--keys={Enter}{next A}{Enter}"};
    args.insert(args.end(), row.words.begin(), row.words.end());
    const e2e::RunResult r = e2e::RunFloppyset(args, work);
    EXPECT_EQ(r.status, 4) << row.name << "\n" << r.err;
    EXPECT_NE(r.err.find("\n  long name.dat (not a valid 8.3 name)\n"), std::string::npos)
        << row.name << ": the file left out\n"
        << r.err;
    EXPECT_NE(r.err.find("Drive A: tray " + tray.string() + ": disk-001.img LAST1\n"),
              std::string::npos)
        << row.name << ": the disks of the run\n"
        << r.err;
  }
}

}  // namespace
