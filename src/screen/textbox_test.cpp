// The message box and the message file reader.
#include "screen/textbox.h"

#include <gtest/gtest.h>

#include <climits>

#include "screen/mesfile.h"
#include "screen/region.h"
#include "screen/screen_testing.h"
#include "support/fatal_of.h"

namespace {

using screen_testing::Expected;
using screen_testing::HeaderText;
using screen_testing::ScreenTest;
using screen_testing::TestMessage;
using testsupport::FatalOf;

struct Box {
  int top = 0, left = 0, bottom = 0, right = 0;
};

// What the screen showed while the box waited for its key.
struct Shown {
  Text answer;
  Text hotKey;
  Box box;
  std::vector<std::string> lines;  // the interior rows, trimmed, top to bottom
  uint8_t attribute = 0;           // of the interior's first cell
  std::string picture;             // rows 1 to 25
};

class TextboxTest : public ScreenTest {
 protected:
  Box FindBox() {
    Box b;
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        if (Char(r, c) == 0xC9 && b.top == 0) b = {r, c, 0, 0};
        if (Char(r, c) == 0xBC) {
          b.bottom = r;
          b.right = c;
        }
      }
    }
    return b;
  }

  std::string Interior(int row, const Box& b) {
    std::string s;
    for (int c = b.left + 1; c < b.right; ++c) s += static_cast<char>(Char(row, c));
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
  }

  Shown Show(int16_t message, const Text& drive = "A", int16_t number = 1, pc::Key key = {'x', 0},
             const Text& hotKey = "?") {
    Shown shown;
    shown.hotKey = hotKey;
    frontEnd_.atWait = [&] {
      shown.box = FindBox();
      for (int r = shown.box.top + 1; r < shown.box.bottom; ++r) {
        shown.lines.push_back(Interior(r, shown.box));
      }
      shown.attribute = Attr(shown.box.top + 1, shown.box.left + 1);
      shown.picture = Picture(1, 1, 25, 80);
    };
    Type(key);
    ShowMessage(message, shown.answer, drive, number, shown.hotKey);
    frontEnd_.atWait = nullptr;
    return shown;
  }

  // One message of one text line between the blank interior rows.
  Shown ShowLine(const std::string& line, const Text& drive = "A", int16_t number = 1) {
    WriteMessages({{"31", {line, ""}}});
    return Show(1, drive, number);
  }
};

TEST_F(TextboxTest, WorkedExampleBoxShadowAndPrompt) {
  // W = 30, L = 4: frame rows 10 and 16, columns 23 and 56.
  WriteMessages({{"31", {"First line", "A line of exactly thirty chars", ""}}});
  frontEnd_.atWait = [&] {
    EXPECT_EQ(Picture(9, 22, 18, 60), Expected(R"(
                                       |
 ╔════════════════════════════════╗    |
 ║                                ║    |
 ║           First line           ║    |
 ║ A line of exactly thirty chars ║    |
 ║     Press Ctrl-C to abort.     ║    |
 ║                                ║    |
 ╚════════════════════════════════╝    |
                                       |
                                       |
)"));
    EXPECT_EQ(AttrMap(9, 22, 18, 60, {{0x07, '.'}, {0x1F, 'b'}, {0x08, 's'}}), Expected(R"(
.......................................|
.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb....|
.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbss..|
.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbss..|
.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbss..|
.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbss..|
.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbss..|
.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbss..|
..sssssssssssssssssssssssssssssssssss..|
.......................................|
)"));
  };
  Type('x');
  Text answer, hotKey;
  ShowMessage(1, answer, "A", 1, hotKey);
  EXPECT_EQ(frontEnd_.waits, 1);
  EXPECT_EQ(answer, "X");
}

TEST_F(TextboxTest, HalfWayPositionsGoToTheEvenNeighbour) {
  struct Row {
    int width, lines, left, top;
  } rows[] = {
      {23, 1, 26, 12}, {25, 3, 26, 10}, {24, 2, 26, 11}, {22, 4, 27, 10},
      {30, 0, 23, 12}, {21, 1, 27, 12}, {74, 19, 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("W " + std::to_string(row.width) + ", N " + std::to_string(row.lines));
    Boot({});
    TestMessage m{"31", {}};
    for (int i = 0; i < row.lines; ++i) m.lines.push_back(std::string(row.width, 'x'));
    if (row.lines == 0) m.colour = "31" + std::string(row.width - 3, ' ') + ".";
    WriteMessages({m});
    Box b = Show(1).box;
    EXPECT_EQ(b.left, row.left);
    EXPECT_EQ(b.top, row.top);
    EXPECT_EQ(b.right, row.left + std::max(row.width, 22) + 3);
    EXPECT_EQ(b.bottom, row.top + row.lines + 3);
  }
}

TEST_F(TextboxTest, BoxWithoutTextLinesShowsThePromptOnItsFirstInteriorRow) {
  WriteRecords({HeaderText(0, 2), "48"});
  frontEnd_.atWait = [&] {
    EXPECT_EQ(Picture(11, 26, 17, 55), Expected(R"(
                              |
 ╔════════════════════════╗   |
 ║ Press Ctrl-C to abort. ║   |
 ║                        ║   |
 ╚════════════════════════╝   |
                              |
                              |
)"));
    EXPECT_EQ(Attr(13, 30), 48);
  };
  Type('x');
  Text answer, hotKey = "k";
  ShowMessage(1, answer, "A", 1, hotKey);
  EXPECT_EQ(frontEnd_.waits, 1);
  EXPECT_EQ(hotKey, "k");
}

TEST_F(TextboxTest, MarkersAreFilledInTheirOrder) {
  struct Row {
    const char* name;
    std::string line;
    Text drive;
    int16_t number;
    std::string shown;
    Text hotKey;
  } rows[] = {
      {"one-letter drive", "Insert into ~:", "A", 1, "Insert into A:", "?"},
      {"two-letter drive keeps the length", "Insert into ~:", "AB", 1, "Insert into AB", "?"},
      {"drive cut at the line end", "~ and ~", "XYZ", 1, "XYZnd X", "?"},
      {"empty drive text", "drive ~~", "", 1, "drive ~~", "?"},
      {"adjacent carets", "Disk ^^", "A", 5, "Disk 5^", "?"},
      {"two separate carets", "Disk ^ of ^", "A", 5, "Disk 5 of 5", "?"},
      {"three carets", "^^^", "A", 7, "7^7", "?"},
      {"negative number", "Disk ^ now", "A", -3, "Disk -3 now", "?"},
      {"wide number", "[^]", "A", -32768, "[-32768]", "?"},
      {"first quote pair only", "Press \"Y\" or \"N\"", "A", 1, "Press Y or \"N\"", "Y"},
      {"lower-case hot key", "Press \"y\" now", "A", 1, "Press y now", "y"},
      {"quote at the line end", "ends with \"", "A", 1, "ends with", ""},
      {"quote before the last character", "key \"Q", "A", 1, "key Q", "Q"},
      {"drive, then quote, then number", "Drive ~ \"^\"", "B", 42, "Drive B 42", "^"},
      {"no quote leaves the hot key", "plain", "A", 1, "plain", "?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Boot({});
    Shown s = ShowLine(row.line, row.drive, row.number);
    ASSERT_EQ(s.lines.size(), 4u);
    EXPECT_EQ(s.lines[1], row.shown);
    EXPECT_EQ(s.hotKey, row.hotKey);
  }
}

TEST_F(TextboxTest, HotKeyComesFromTheLastLineWithAQuoteColourLineIncluded) {
  WriteMessages({{"31", {"\"A\" first", "then \"B\"", ""}}, {"31 \"C\"", {"none", ""}}});
  EXPECT_EQ(Show(1).hotKey, "B");
  Shown s = Show(2);
  EXPECT_EQ(s.hotKey, "C");
  EXPECT_EQ(s.attribute, 31);  // "31C" still reads as 31
}

TEST_F(TextboxTest, LinesAreTrimmedOfBlanksAndCentredOnTheScreen) {
  WriteMessages({{"31", {"   odd   ", "\tTab", "even", ""}}});
  frontEnd_.atWait = [&] {
    // "odd" (3): (80 - 3) / 2 = 38.5 goes to 38; "\tTab" (4) and "even" at 38.
    EXPECT_EQ(Char(12, 38), 'o');
    EXPECT_EQ(Char(13, 38), '\t');
    EXPECT_EQ(Char(14, 38), 'e');
  };
  Type('x');
  Text answer, hotKey;
  ShowMessage(1, answer, "A", 1, hotKey);
  EXPECT_EQ(frontEnd_.waits, 1);
}

TEST_F(TextboxTest, AnswerIsTheKeyUpperCased) {
  struct Row {
    const char* name;
    pc::Key key;
    Text answer;
  } rows[] = {
      {"lower-case letter", {'y', 0x15}, "Y"},
      {"capital", {'N', 0x31}, "N"},
      {"digit", {'1', 0x02}, "1"},
      {"Ctrl-C", {3, 0x2E}, "\x03"},
      {"Escape", {27, 0x01}, "\x1B"},
      {"code page 437 letter stays", {0x82, 0}, "\x82"},
      {"F1 is code 0 and its scan code", {0, 0x3B}, Text{'\0', '\x3B'}},
      {"cursor up", {0, 0x48}, Text{'\0', '\x48'}},
  };
  WriteMessages({{"31", {"Question?", ""}}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Show(1, "A", 1, row.key).answer, row.answer);
  }
}

TEST_F(TextboxTest, KeyAlreadyWaitingAnswersAtOnce) {
  WriteMessages({{"31", {"Question?", ""}}});
  machine().PushKey({'q', 0x10});
  Text answer, hotKey;
  ShowMessage(1, answer, "A", 1, hotKey);
  EXPECT_EQ(answer, "Q");
  EXPECT_EQ(frontEnd_.waits, 0);
}

TEST_F(TextboxTest, ScreenIsExactlyAsBeforeShadowIncluded) {
  WriteMessages({{"79", {"Something went wrong in drive ~:", "Disk ^", ""}}});
  FillScreen();
  std::vector<uint16_t> before = ScreenWords();
  Shown s = Show(1, "B", 4);
  EXPECT_NE(s.picture, "");
  EXPECT_EQ(s.lines[1], "Something went wrong in drive B:");
  EXPECT_EQ(ScreenWords(), before);
}

TEST_F(TextboxTest, PointerIsHiddenOnlyInsideThePrimitivesThatBracket) {
  int16_t present = 0;
  ResetPointer(present);
  ASSERT_EQ(present, -1);
  WriteMessages({{"31", {"Question?", ""}}});
  Show(1);
  // The save, the two shadow paints and the restore.
  EXPECT_EQ(machine().counters.pointerHides, 4u);
  EXPECT_EQ(machine().counters.pointerShows, 4u);
  EXPECT_EQ(machine().counters.pointerLevel, -1);
}

TEST_F(TextboxTest, ColourLineGivesTheAttribute) {
  struct Row {
    std::string colour;
    uint8_t attribute;
  } rows[] = {
      {"31", 31}, {"127", 127}, {"1", 1},      {"0", 7},     {"128", 7},       {"-5", 7},
      {"", 7},    {"abc", 7},   {" 4 8 ", 48}, {"2.5", 2},   {"3.5", 4},       {"126.6", 127},
      {"0.5", 7}, {"0.51", 1},  {"+64", 64},   {"64x9", 64}, {"\t\r\n79", 79},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("colour line \"" + row.colour + "\"");
    Boot({});
    WriteMessages({{row.colour, {"Text", ""}}});
    EXPECT_EQ(Show(1).attribute, row.attribute);
  }
}

TEST_F(TextboxTest, MissingColourLineAndBodyRecordsPastTheEndReadEmpty) {
  // Message 1 has two text lines, but the file ends after its header.
  WriteRecords({HeaderText(2, 2)});
  Shown s = Show(1);
  EXPECT_EQ(s.attribute, 7);
  EXPECT_EQ(s.lines, (std::vector<std::string>{"", "", "Press Ctrl-C to abort.", ""}));
}

TEST_F(TextboxTest, FileEndingInsideARecordReadsTheMissingBytesAsZero) {
  // Message 1 has two text lines; the file ends inside the first of them.
  std::string bytes = screen_testing::Record(HeaderText(2, 2)) + screen_testing::Record("31") +
                      screen_testing::Record("Hello there");
  bytes.resize(bytes.size() - 82 + 2 + 5);  // the last record ends after "Hello"
  WriteBytes(work() / "Warn.mes", bytes);
  frontEnd_.atWait = [&] {
    // "Hello" and six characters of code 0, centred as 11 characters.
    EXPECT_EQ(Char(13, 34), 'H');
    EXPECT_EQ(Char(13, 39), 0);
    EXPECT_EQ(Char(13, 44), 0);
    EXPECT_EQ(Char(13, 45), ' ');
  };
  Type('x');
  Text answer, hotKey;
  ShowMessage(1, answer, "A", 1, hotKey);
  EXPECT_EQ(frontEnd_.waits, 1);
}

TEST_F(TextboxTest, OversizedMessagesAreShortenedToFitTheScreen) {
  TestMessage tall{"31", {}};
  for (int i = 1; i <= 30; ++i) tall.lines.push_back("line " + std::to_string(i));
  TestMessage wide{"31", {std::string(60, 'w') + "^^^^^^^^", ""}};
  WriteMessages({tall, wide});
  // The first 19 text lines, the last of them under the prompt.
  Shown t = Show(1);
  EXPECT_EQ(t.box.top, 2);
  EXPECT_EQ(t.box.bottom, 2 + 19 + 3);
  ASSERT_EQ(t.lines.size(), 21u);
  EXPECT_EQ(t.lines[1], "line 1");
  EXPECT_EQ(t.lines[18], "line 18");
  EXPECT_EQ(t.lines[19], "Press Ctrl-C to abort.");
  // A line is cut after 74 characters.
  Shown w = Show(2, "A", 1000);
  EXPECT_EQ(w.box.left, 1);
  EXPECT_EQ(w.box.right, 78);
  EXPECT_EQ(w.lines[1].size(), 74u);
}

TEST_F(TextboxTest, NegativeLineCountShowsTheColourLineAlone) {
  WriteRecords({"-3  2", "48"});
  Shown s = Show(1);
  EXPECT_EQ(s.box.top, 12);
  EXPECT_EQ(s.box.bottom, 15);
  EXPECT_EQ(s.attribute, 48);
}

TEST_F(TextboxTest, MessageFileIsFoundWithoutRegardToCaseAndInTheDataDirectories) {
  WriteRecords({HeaderText(2, 2), "31", "from the work dir", ""}, "WARN.MES");
  EXPECT_EQ(Show(1).lines[1], "from the work dir");

  pc::MachineConfig c;
  c.dataDirs = {root() / "missing", root() / "share"};
  std::filesystem::remove(work() / "WARN.MES");
  std::string bytes;
  for (const char* t : {"  2  2", "31", "from the data dir"}) bytes += screen_testing::Record(t);
  WriteBytes(root() / "share" / "warn.mes", bytes);
  Boot(c);
  EXPECT_EQ(Show(1).lines[1], "from the data dir");
  // The working directory comes first.
  WriteRecords({HeaderText(2, 2), "31", "work again", ""});
  EXPECT_EQ(Show(1).lines[1], "work again");
}

TEST_F(TextboxTest, MissingMessageFileIsFatalNamesThePlacesAndCreatesNothing) {
  pc::MachineConfig c;
  c.dataDirs = {root() / "share"};
  Boot(c);
  Text answer, hotKey;
  std::string what = FatalOf([&] { ShowMessage(1, answer, "A", 1, hotKey); });
  EXPECT_NE(what.find("Warn.mes"), std::string::npos) << what;
  EXPECT_NE(what.find(work().string()), std::string::npos) << what;
  EXPECT_NE(what.find((root() / "share").string()), std::string::npos) << what;
  EXPECT_TRUE(std::filesystem::is_empty(work()));
  EXPECT_FALSE(std::filesystem::exists(root() / "share"));
}

TEST_F(TextboxTest, BadRecordsAreFatalAndLeaveTheFileClosed) {
  struct Row {
    const char* name;
    std::vector<std::string> records;
    int16_t message;
    const char* error;
  } rows[] = {
      {"message number 0", {HeaderText(0, 2), "31"}, 0, "Bad record number"},
      {"negative message number", {HeaderText(0, 2), "31"}, -2, "Bad record number"},
      {"first body record 0", {"  1  0", "31"}, 1, "Bad record number"},
      {"first body record negative", {"  1 -4", "31"}, 1, "Bad record number"},
      {"header past the end", {HeaderText(0, 2), "31"}, 5, "Bad record number"},
      {"header without a number", {"  1abc", "31"}, 1, "Bad record number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Boot({});
    WriteRecords(row.records);
    FillScreen();
    std::vector<uint16_t> before = ScreenWords();
    Text answer, hotKey;
    std::string what = FatalOf([&] { ShowMessage(row.message, answer, "A", 1, hotKey); });
    EXPECT_EQ(what.rfind(row.error, 0), 0u) << what;
    EXPECT_EQ(ScreenWords(), before);  // nothing is drawn before the file is read
    int file = pc::records::Open("Warn.mes", 82);
    EXPECT_EQ(file, 1);
    pc::records::Close(file);
  }
}

TEST_F(TextboxTest, RecordLengthAbove80IsFatal) {
  std::string bytes = screen_testing::Record(HeaderText(1, 2)) + screen_testing::Record("31");
  std::string bad = screen_testing::Record("");
  bad[0] = 81;
  WriteBytes(work() / "Warn.mes", bytes + bad);
  Text answer, hotKey;
  std::string what = FatalOf([&] { ShowMessage(1, answer, "A", 1, hotKey); });
  EXPECT_EQ(what.rfind("Bad record length", 0), 0u) << what;
}

TEST_F(TextboxTest, MessageFileIsClosedBeforeTheBoxIsDrawn) {
  WriteMessages({{"31", {"Question?", ""}}});
  frontEnd_.atWait = [&] {
    int file = pc::records::Open("Warn.mes", 82);
    EXPECT_EQ(file, 1);
    pc::records::Close(file);
  };
  Type('x');
  Text answer, hotKey;
  ShowMessage(1, answer, "A", 1, hotKey);
  EXPECT_EQ(frontEnd_.waits, 1);
}

TEST(ReadDecimalNumberTest, ReadsLikeTheMessageFileNumbers) {
  struct Row {
    std::string text;
    int32_t value;
  } rows[] = {
      {"", 0},
      {"  3", 3},
      {"1 2", 12},
      {"\t\n\r7", 7},
      {"-4", -4},
      {"+4", 4},
      {"- 4", -4},
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"2.51", 3},
      {"2.49", 2},
      {"0.5", 0},
      {".5", 0},
      {"1.5", 2},
      {"10.5", 10},
      {"11.5", 12},
      {"2.500001", 3},
      {"12a3", 12},
      {"1.2.3", 1},
      {"abc", 0},
      {"--1", 0},
      {"-", 0},
      {"1-2", 1},
      {"13 ", 13},
      {"0 1 3", 13},
      {"99999999999999", INT32_MAX},
      {"-99999999999999", INT32_MIN},
      {"4 . 5", 4},
      {"5 . 5", 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\"");
    EXPECT_EQ(ReadDecimalNumber(row.text), row.value);
  }
}

TEST(ParseMessageHeaderTest, TakesTheFirstAndLastThreeCharacters) {
  struct Row {
    std::string text;
    int32_t lineCount, firstRecord;
  } rows[] = {
      {"  3 13", 3, 13},  {"  3 message three 13", 3, 13},
      {"  5", 5, 5},      {"12", 12, 12},
      {"1234", 123, 234}, {" 2x 14", 2, 14},
      {"", 0, 0},         {"2.5 1 3", 2, 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\"");
    MessageHeader h = ParseMessageHeader(row.text);
    EXPECT_EQ(h.lineCount, row.lineCount);
    EXPECT_EQ(h.firstRecord, row.firstRecord);
  }
}

}  // namespace
