// The full-screen notice page.
#include "screen/notice.h"

#include <gtest/gtest.h>

#include "control/types.h"
#include "screen/screen_testing.h"

namespace {

using screen_testing::Expected;
using screen_testing::HeaderText;
using screen_testing::ScreenTest;

class NoticeTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    Profile = DisplayProfile{};
    Profile.attr5 = 31;
  }
  void TearDown() override {
    Profile = DisplayProfile{};
    ScreenTest::TearDown();
  }

  // Message 1 as a page of these lines (the first body record included).
  void WritePage(const std::vector<std::string>& lines) {
    std::vector<std::string> records = {HeaderText(static_cast<int>(lines.size()) - 1, 2)};
    records.insert(records.end(), lines.begin(), lines.end());
    WriteRecords(records);
  }

  // Shows message 1, capturing the screen at the key wait.
  void ShowPage(pc::Key key = {'\r', 0x1C}) {
    frontEnd_.atWait = [&] { atWait_ = Picture(1, 1, 25, 80); };
    Type(key);
    ShowNoticePage(1);
  }

  // Row r (from 1) of a picture of the whole screen.
  static std::string RowOf(const std::string& picture, int r) {
    size_t at = 0;
    for (int i = 1; i < r && at != std::string::npos; ++i) at = picture.find('\n', at) + 1;
    if (at == std::string::npos || at >= picture.size()) return "";
    return picture.substr(at, picture.find('\n', at) - at);
  }

  bool AllAttributes(uint8_t attr) {
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        if (Attr(r, c) != attr) return false;
      }
    }
    return true;
  }

  std::string atWait_;
};

TEST_F(NoticeTest, PageFillsTheFramedScreenAndKeepsItsLinesAsStored) {
  WritePage({"  Back up", "", "~ ^ \"Y\" stay as stored"});
  FillScreen();
  ShowPage();
  EXPECT_EQ(frontEnd_.waits, 1);
  EXPECT_EQ(Picture(1, 1, 6, 40), Expected(R"(
╔═══════════════════════════════════════|
║   Back up                             |
║                                       |
║ ~ ^ "Y" stay as stored                |
║                                       |
║                                       |
)"));
  EXPECT_EQ(Picture(1, 70, 2, 80), Expected(R"(
══════════╗|
          ║|
)"));
  EXPECT_EQ(Picture(24, 70, 25, 80), Expected(R"(
          ║|
══════════╝|
)"));
  EXPECT_TRUE(AllAttributes(0x1F));
}

TEST_F(NoticeTest, PromptStandsOnTheRowAfterTheLastLineAndIsBlankedAfterTheKey) {
  WritePage({"first", "second", "third"});
  ShowPage();
  EXPECT_EQ(RowOf(atWait_, 5),
            "║                            Press any key to continue...                      ║");
  EXPECT_EQ(Picture(2, 1, 5, 80), Expected(R"(
║ first                                                                        ║|
║ second                                                                       ║|
║ third                                                                        ║|
║                                                                              ║|
)"));
  EXPECT_TRUE(AllAttributes(0x1F));
}

TEST_F(NoticeTest, SingleRecordPageShowsItOnRow2AndThePromptOnRow3) {
  WritePage({"only line"});
  ShowPage();
  EXPECT_EQ(RowOf(atWait_, 2), "║ only line" + std::string(68, ' ') + "║");
  EXPECT_EQ(RowOf(atWait_, 3), "║" + std::string(28, ' ') + "Press any key to continue..." +
                                   std::string(22, ' ') + "║");
  EXPECT_EQ(RowOf(atWait_, 4), "║" + std::string(78, ' ') + "║");
}

TEST_F(NoticeTest, MonochromeProfileGivesBrightWhiteOnBlack) {
  Profile.attr5 = 15;
  WritePage({"mono"});
  ShowPage();
  EXPECT_TRUE(AllAttributes(0x0F));
}

TEST_F(NoticeTest, AnyKeyButCtrlCReturns) {
  WritePage({"line"});
  for (pc::Key key :
       {pc::Key{'\r', 0x1C}, pc::Key{27, 0x01}, pc::Key{0, 0x3B}, pc::Key{'c', 0x2E}}) {
    SCOPED_TRACE(key.ch);
    ShowPage(key);
    EXPECT_EQ(Picture(2, 1, 3, 8), "║ line  \n║       \n");
  }
}

TEST_F(NoticeTest, CtrlCEndsTheProgramOnAClearedScreen) {
  WritePage({"line"});
  FillScreen();
  machine().SetColor(14, 1);
  try {
    ShowPage({3, 0x2E});
    ADD_FAILURE() << "the page returned";
  } catch (const pc::ProgramEnd& end) {
    EXPECT_EQ(end.code, 4) << "a run stopped with Ctrl-C is incomplete";
  }
  EXPECT_NE(RowOf(atWait_, 2).find("line"), std::string::npos);
  for (int r = 1; r <= 25; ++r) ASSERT_EQ(RowText(r), "") << r;
  EXPECT_TRUE(AllAttributes(0x07));
}

TEST_F(NoticeTest, EveryFileIsClosedOnceTheLinesAreRead) {
  WritePage({"line"});
  frontEnd_.atWait = [&] {
    int file = pc::records::Open("Warn.mes", 82);
    EXPECT_EQ(file, 1);
    pc::records::Close(file);
  };
  Type('x');
  ShowNoticePage(1);
  EXPECT_EQ(frontEnd_.waits, 1);
}

TEST_F(NoticeTest, TallAndWidePagesAreClippedToTheFrameInterior) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 30; ++i) lines.push_back("line " + std::to_string(i));
  lines[0] = std::string(77, 'a') + "bcd";
  WritePage(lines);
  ShowPage();
  EXPECT_EQ(Picture(2, 77, 2, 80), "aaa║\n");
  EXPECT_EQ(RowOf(atWait_, 24), "║" + std::string(28, ' ') + "Press any key to continue..." +
                                    std::string(22, ' ') + "║");
  EXPECT_EQ(Picture(22, 1, 25, 12), Expected(R"(
║ line 21   |
║ line 22   |
║           |
╚═══════════|
)"));
}

TEST_F(NoticeTest, MissingMessageFileIsFatal) {
  EXPECT_THROW(ShowNoticePage(1), pc::FatalError);
  EXPECT_TRUE(std::filesystem::is_empty(work()));
}

}  // namespace
