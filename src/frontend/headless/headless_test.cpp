#include "frontend/headless/headless.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace {

using pc::DriveAction;
using pc::Key;

// A machine with a headless front end whose machine actions and notes told
// are logged into the same list as the keys the program reads.
class HeadlessTest : public ::testing::Test {
 protected:
  void Start(const std::string& script, pc::ScreenSeries screens = {}) {
    front_ = std::make_unique<pc::HeadlessFrontEnd>(
        pc::ParseKeyScript(script), std::move(screens),
        [this](const DriveAction& a) { log_ += pc::Describe(a); },
        [this](const std::string& note) { log_ += "<" + note + ">"; });
    machine_.SetFrontEnd(front_.get());
  }
  // The program reads a key with a wait.
  void Wait() { log_ += static_cast<char>(machine_.WaitKey().ch); }
  // The program polls; a key seen goes into the log.
  void Poll() {
    Key k;
    if (machine_.PollKey(k)) log_ += static_cast<char>(k.ch);
  }

  pc::Machine machine_;
  std::unique_ptr<pc::HeadlessFrontEnd> front_;
  std::string log_;
};

TEST_F(HeadlessTest, KeysAreTypedOnePerWait) {
  Start("ab{Enter}");
  Wait();
  EXPECT_EQ(log_, "a");
  EXPECT_FALSE(machine_.KeyWaiting()) << "no key is typed ahead";
  Wait();
  Wait();
  EXPECT_EQ(log_, "ab\r");
  EXPECT_THROW(machine_.WaitKey(), pc::KeysExhausted);
}

TEST_F(HeadlessTest, PollsSeeNothingWithoutACount) {
  Start("ab");
  for (int i = 0; i < 5; ++i) Poll();
  EXPECT_EQ(log_, "");
  Wait();
  EXPECT_EQ(log_, "a");
}

TEST_F(HeadlessTest, ActionsAreDoneWhenTheScriptReachesThem) {
  Start("x{next A}{eject B}y{protect A}");
  Wait();
  EXPECT_EQ(log_, "x") << "the actions after x wait for the next wait";
  Poll();
  EXPECT_EQ(log_, "x");
  Wait();
  EXPECT_EQ(log_, "x{next A}{eject B}y");
  EXPECT_THROW(machine_.WaitKey(), pc::KeysExhausted);
  EXPECT_EQ(log_, "x{next A}{eject B}y{protect A}")
      << "trailing actions are done before running out";
}

TEST_F(HeadlessTest, TheNthPollFromThereTakesTheStep) {
  // The first poll finds "a", which has no count, and is not counted for "b" either. After the
  // wait takes "a", three polls give "b", the count restarts, one poll does the action and two
  // more give "c".
  Start("a{polls 3}b{polls 1}{next A}{polls 2}c");
  Poll();  // before a: the count of b has not started
  Wait();
  EXPECT_EQ(log_, "a");
  Poll();
  Poll();
  EXPECT_EQ(log_, "a");
  Poll();
  EXPECT_EQ(log_, "ab");
  Poll();
  EXPECT_EQ(log_, "ab{next A}");
  Poll();
  EXPECT_EQ(log_, "ab{next A}");
  Poll();
  EXPECT_EQ(log_, "ab{next A}c");
  EXPECT_EQ(front_->StepsLeft(), 0u);
}

TEST_F(HeadlessTest, AnEarlierWaitTakesACountedStep) {
  // A wait does the next step whatever its count, so Ctrl-C (character 3) arrives after one poll
  // instead of five.
  Start("{polls 5}{Ctrl-C}z");
  Poll();
  Wait();
  EXPECT_EQ(log_, "\x03");
  Wait();
  EXPECT_EQ(log_, "\x03z");
}

// A note is told once, at the wait for the key that answers the question it
// explains, before the steps of that wait; polls and timed waits keep it.
TEST_F(HeadlessTest, ANoteIsToldAtTheNextWaitBeforeItsKey) {
  Start("{next A}ab");
  machine_.SetNote("this is disk 1");
  Poll();
  machine_.TimedWait(10);
  EXPECT_EQ(log_, "");
  Wait();
  EXPECT_EQ(log_, "<this is disk 1>{next A}a");
  Wait();
  EXPECT_EQ(log_, "<this is disk 1>{next A}ab") << "a note is told once";
  EXPECT_EQ(machine_.TakeNote(), "");
}

// Done on the machine's own drives, an action a drive would not do is told
// as a note, as the status line tells it in a terminal.
TEST(Headless, AnActionADriveWouldNotDoIsTold) {
  pc::Machine machine;
  std::string told;
  pc::HeadlessFrontEnd front(pc::ParseKeyScript("{next A}x"), {}, {},
                             [&](const std::string& note) { told += note + "\n"; });
  machine.SetFrontEnd(&front);
  EXPECT_EQ(machine.WaitKey().ch, 'x');
  EXPECT_EQ(told, "{next A} was not done: A: is no floppy drive\n");
}

TEST_F(HeadlessTest, TimedWaitsReturnAtOnceAndTypeNothing) {
  Start("a");
  machine_.TimedWait(2000);
  EXPECT_FALSE(machine_.KeyWaiting());
  EXPECT_EQ(front_->StepsLeft(), 1u);
}

class ScreenDumpTest : public HeadlessTest {
 protected:
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  e2e::TempDir temp_;
  // Refers into temp_, so it has to be declared after it.
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(ScreenDumpTest, TextAndAttributesOfTheDisplayedPage) {
  machine_.SetColor(15, 1);
  machine_.Locate(1, 1);
  machine_.Print("Hi\xB0", false);
  machine_.Locate(25, 79);
  machine_.Print("x", false);  // the last column is left, so nothing scrolls
  // Each cell is a word with the character in the low byte and the attribute in the high byte, so
  // offset 2 * 5 is the sixth column, here with character 0 and attribute 4E.
  machine_.PokeWord(machine_.DisplaySegment(), 2 * 5, 0x4E00);  // code 0 at column 6
  std::vector<std::string> text = Lines(pc::ScreenText(machine_));
  std::vector<std::string> attrs = Lines(pc::ScreenAttributes(machine_));
  ASSERT_EQ(text.size(), 25u);
  ASSERT_EQ(attrs.size(), 25u);
  // Code B0 is a shaded block in CP437 and takes three bytes in UTF-8. Three characters and 77
  // blanks fill the 80 columns, so character 0 at column 6 must appear as a blank.
  EXPECT_EQ(text[0], "Hi\xE2\x96\x91" + std::string(77, ' '));
  EXPECT_EQ(text[1], std::string(80, ' ')) << "trailing blanks are kept";
  // Two hex digits per cell: three cells of colour 15 on 1 (1F), two untouched cells (07), then
  // the poked 4E.
  EXPECT_EQ(attrs[0].substr(0, 12), "1F1F1F07074E");
  std::string grey;
  for (int i = 0; i < 80; ++i) grey += "07";
  EXPECT_EQ(attrs[1], grey);
  // 154 is 2 * 77, the start of column 78, so the three cells are columns 78 to 80 with the "x" in
  // the middle.
  EXPECT_EQ(attrs[24].substr(154), "071F07");
  EXPECT_EQ(text[24].substr(77), " x ");
}

TEST_F(ScreenDumpTest, FortyColumns) {
  pc::MachineConfig config;
  config.columns = 40;
  pc::Machine narrow(config);
  std::vector<std::string> text = Lines(pc::ScreenText(narrow));
  ASSERT_EQ(text.size(), 25u);
  EXPECT_EQ(text[0].size(), 40u);
  // 40 cells with two hex digits each.
  EXPECT_EQ(Lines(pc::ScreenAttributes(narrow))[0].size(), 80u);
}

TEST_F(ScreenDumpTest, EveryWaitWritesTheNextScreenAlsoWhenTheKeysRunOut) {
  Start("a", pc::ScreenSeries(dir_ / "shots"));
  machine_.Print("first", false);
  Wait();
  machine_.ClearScreen();
  machine_.Print("second", false);
  EXPECT_THROW(machine_.WaitKey(), pc::KeysExhausted);
  // The second wait throws, yet its screen counts, because WaitForKey writes before it looks for a
  // step.
  EXPECT_EQ(front_->screens().written(), 2);
  EXPECT_EQ(Read(dir_ / "shots" / "0001.txt").substr(0, 5), "first");
  EXPECT_EQ(Read(dir_ / "shots" / "0002.txt").substr(0, 6), "second");
  EXPECT_EQ(Lines(Read(dir_ / "shots" / "0002.attr")).size(), 25u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "shots" / "0003.txt"));
}

TEST_F(ScreenDumpTest, AFolderThatCannotBeMadeIsAClearError) {
  std::ofstream(dir_ / "file") << "x";
  try {
    // "file" is a regular file, so no folder can be made below it.
    pc::ScreenSeries series(dir_ / "file" / "sub");
    ADD_FAILURE() << "made a folder under a file";
  } catch (const pc::FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("file/sub"), std::string::npos) << e.what();
  }
}

}  // namespace
