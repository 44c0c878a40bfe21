#include "control/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/machine.h"
#include "screen/video.h"
#include "support/temp_dir.h"

namespace {

// A machine of one adapter with its own empty working directory, and the
// module data of start-up and video as at program start.
class StartUpTest : public ::testing::Test {
 protected:
  void TearDown() override { machine_.reset(); }

  pc::Machine& Boot(int adapter, const std::string& tail,
                    pc::PointerKind pointer = pc::PointerKind::Driver) {
    // One machine at a time: the old one is gone before the next is made.
    machine_.reset();
    pc::MachineConfig config;
    config.adapter = adapter;
    config.pointer = pointer;
    config.workDir = dir_.path();
    machine_ = std::make_unique<pc::Machine>(config);
    ResetVideoState();
    ResetStartUp();
    EXPECT_TRUE(machine_->SetCommandTail(tail));
    return *machine_;
  }

  // Runs the program entry; answers the exit code of the end it took, -1
  // for a fatal error and -3 for a wait for a key that never came.
  static int Run() {
    try {
      ProgramEntry();
    } catch (const pc::ProgramEnd& end) {
      return end.code;
    } catch (const pc::FatalError&) {
      return -1;
    } catch (const pc::KeysExhausted&) {
      return -3;
    }
    return -2;
  }

  // Characters of one row of the displayed page.
  std::string Row(int row) const {
    std::string text;
    for (int col = 1; col <= machine_->Columns(); ++col) {
      text += static_cast<char>(machine_->Cell(row, col) & 0xFF);
    }
    return text;
  }

  // True when every cell from (row, col) to the end of the page is a blank in
  // light grey on black.
  bool BlankFrom(int row, int col) const {
    for (int r = row; r <= pc::Machine::kRows; ++r) {
      for (int c = (r == row ? col : 1); c <= machine_->Columns(); ++c) {
        if (machine_->Cell(r, c) != 0x0720) return false;
      }
    }
    return true;
  }

  // Fills the displayed page with a pattern, as a previous program leaves it.
  void Scribble() {
    uint16_t seg = machine_->DisplaySegment();
    for (uint16_t i = 0; i < 2000; ++i)
      machine_->PokeWord(seg, static_cast<uint16_t>(2 * i), 0x4E58);
  }

  e2e::TempDir dir_;
  std::unique_ptr<pc::Machine> machine_;
};

TEST_F(StartUpTest, ProfileForEveryAdapterCode) {
  struct Expect {
    int code;
    bool colour;
    int16_t cursorValue;
  };
  const Expect table[] = {
      {1, false, 12}, {2, false, 12}, {3, true, 7},  {4, false, 7},   {5, true, 7},   {6, true, 12},
      {7, true, 12},  {8, true, 12},  {9, true, 12}, {10, false, 12}, {11, true, 12},
  };
  for (const Expect& e : table) {
    SCOPED_TRACE("adapter " + std::to_string(e.code));
    Boot(e.code, "A X *.DAT");
    EXPECT_EQ(Run(), kExitRefused);
    EXPECT_EQ(Profile.adapterCode, e.code);
    EXPECT_EQ(StartUp.colour, e.colour);
    EXPECT_EQ(Profile.cursorValue, e.cursorValue);
    if (e.colour) {
      EXPECT_EQ(Profile.attr1, 48);
      EXPECT_EQ(Profile.attr2, 49);
      EXPECT_EQ(Profile.attr3, 48);
      EXPECT_EQ(Profile.attr4, 52);
      EXPECT_EQ(Profile.attr5, 31);
      EXPECT_EQ(Profile.attr6, 64);
      EXPECT_EQ(Profile.attr7, 30);
    } else {
      EXPECT_EQ(Profile.attr1, 112);
      EXPECT_EQ(Profile.attr2, 112);
      EXPECT_EQ(Profile.attr3, 112);
      EXPECT_EQ(Profile.attr4, 112);
      EXPECT_EQ(Profile.attr5, 15);
      EXPECT_EQ(Profile.attr6, 112);
      EXPECT_EQ(Profile.attr7, 7);
    }
  }
}

TEST_F(StartUpTest, PointerAnswerIsKept) {
  struct Case {
    const char* name;
    pc::PointerKind kind;
    int16_t present;
  };
  const Case cases[] = {{"driver", pc::PointerKind::Driver, -1},
                        {"no vector", pc::PointerKind::None, 0},
                        {"handler that leaves AX", pc::PointerKind::Mute, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot(7, "A X Y", c.kind);
    StartUp.pointerPresent = 55;
    EXPECT_EQ(Run(), kExitRefused);
    EXPECT_EQ(StartUp.pointerPresent, c.present);
  }
}

TEST_F(StartUpTest, SlashBSelectsTheMonochromeSet) {
  struct Case {
    const char* name;
    const char* tail;
  };
  const Case cases[] = {
      {"as a fourth word", "A X *.DAT /B"},
      {"inside the pattern", "A X DATA/B.DAT"},
      {"in lower case", "A X *.DAT /b"},
      {"glued to a word", "A/B X *.DAT"},
      {"alone", "/B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot(7, c.tail);
    Run();
    EXPECT_FALSE(StartUp.colour);
    EXPECT_EQ(Profile.attr1, 112);
    EXPECT_EQ(Profile.attr5, 15);
    EXPECT_EQ(Profile.cursorValue, 12);
  }
  Boot(7, "A X B");
  Run();
  EXPECT_TRUE(StartUp.colour) << "a lone B is not the switch";
}

TEST_F(StartUpTest, DispatchOnTheOperationWord) {
  struct Case {
    const char* name;
    const char* tail;
    char run;
  };
  const Case cases[] = {
      {"R restores", "A R *.DAT", 'R'},
      {"B backs up", "A B *.DAT", 'B'},
      {"lower-case r", "a r *.dat", 'R'},
      {"lower-case b", "a b *.dat", 'B'},
      {"a fourth word is ignored", "A B *.DAT EXTRA", 'B'},
      {"/B before the words shifts them", "/B A B *.DAT", 0},
      {"/B before a drive letter that reads as B", "/B B R *.DAT", 'B'},
      {"a longer word matches neither", "A RESTORE *.DAT", 0},
      {"another letter", "A X *.DAT", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot(7, c.tail);
    Run();
    EXPECT_EQ(StartUp.run, c.run);
  }
}

TEST_F(StartUpTest, AnotherOperationEndsSilentlyOnAClearedScreen) {
  Boot(7, "A X *.DAT");
  Scribble();
  EXPECT_EQ(Run(), kExitRefused);
  EXPECT_TRUE(BlankFrom(1, 1));
  EXPECT_EQ(machine_->CursorRow(), 1);
  EXPECT_EQ(machine_->CursorCol(), 1);
  EXPECT_EQ(StartUp.run, 0);
}

TEST_F(StartUpTest, FewerThanThreeWordsReportAMissingParameter) {
  const char* tails[] = {"", "   ", "A", "A B", "\t A \t B \t"};
  for (const char* tail : tails) {
    SCOPED_TRACE(std::string("tail '") + tail + "'");
    Boot(7, tail);
    Scribble();
    EXPECT_EQ(Run(), kExitRefused);
    const std::string message = "Missing or in correct parameter.";
    EXPECT_EQ(Row(1).substr(0, message.size()), message);
    for (int col = 1; col <= static_cast<int>(message.size()); ++col) {
      EXPECT_EQ(machine_->Cell(1, col) >> 8, 0x07) << "column " << col;
    }
    EXPECT_TRUE(BlankFrom(1, static_cast<int>(message.size()) + 1));
    EXPECT_EQ(StartUp.run, 0);
  }
}

TEST_F(StartUpTest, HiddenNoticeComesBeforeTheCountTest) {
  const char* tails[] = {"3826", "3826 R *.DAT", "   3826 B", "3826 B *.DAT"};
  for (const char* tail : tails) {
    SCOPED_TRACE(tail);
    Boot(3, tail);
    Scribble();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(StartUp.run, 0);
    EXPECT_EQ(Row(1).substr(0, 15), "floppyset 1.0.0");
    // 124 characters with no line end: the cursor stands after the 44th
    // character of row 2, and the rest of the screen is cleared.
    EXPECT_EQ(machine_->CursorRow(), 2);
    EXPECT_EQ(machine_->CursorCol(), 45);
    EXPECT_TRUE(BlankFrom(2, 45));
    EXPECT_EQ(Row(1).find("Missing"), std::string::npos);
  }
  Boot(3, "38261 X Y");
  Run();
  EXPECT_NE(Row(1).substr(0, 15), "floppyset 1.0.0") << "only the whole word counts";
}

TEST_F(StartUpTest, HiddenNoticeIsWrittenInTheCurrentColours) {
  Boot(7, "");
  machine_->SetColor(14, 1);
  try {
    ShowHiddenNotice();
  } catch (const pc::ProgramEnd& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_EQ(machine_->Cell(1, 1), 0x1E00 | 'f');
  EXPECT_EQ(machine_->Cell(2, 44) >> 8, 0x1E);
}

TEST_F(StartUpTest, AbortRunClearsInLightGreyAndEndsAsIncomplete) {
  Boot(7, "");
  Scribble();
  machine_->SetColor(15, 4);
  machine_->Locate(10, 10);
  RunIncomplete = "backup stopped: the set has no LAST disk (disk 1 written)";
  int code = -1;
  std::string told;
  try {
    AbortRun();
  } catch (const pc::ProgramEnd& end) {
    code = end.code;
    told = end.incomplete;
  }
  EXPECT_EQ(code, kExitIncomplete);
  EXPECT_EQ(told, "backup stopped: the set has no LAST disk (disk 1 written)");
  EXPECT_EQ(machine_->ConsoleAttribute(), 0x07);
  EXPECT_TRUE(BlankFrom(1, 1));
}

TEST_F(StartUpTest, ResetPutsTheModuleDataBack) {
  Boot(7, "A X Y");
  Run();
  ASSERT_EQ(Profile.attr1, 48);
  ResetStartUp();
  EXPECT_EQ(Profile.adapterCode, 0);
  EXPECT_EQ(Profile.attr1, 0);
  EXPECT_EQ(StartUp.pointerPresent, 0);
  EXPECT_FALSE(StartUp.colour);
  EXPECT_EQ(StartUp.run, 0);
}

}  // namespace
