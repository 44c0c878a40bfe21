// The message file supplied with the system, and its compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/types.h"
#include "screen/mesfile.h"
#include "screen/notice.h"
#include "screen/screen_testing.h"
#include "screen/textbox.h"
#include "support/shell.h"

namespace {

using screen_testing::ScreenTest;

const std::string kBuildDir = FLOPPYSET_BUILD_DIR;

struct BoxSeen {
  int top = 0, left = 0, bottom = 0, right = 0;
  std::vector<std::string> lines;
};

class MessageFileTest : public ScreenTest {
 protected:
  // Shows box message m and records the frame corners and the text rows.
  BoxSeen ShowBox(int16_t m, const Text& drive, int16_t number, Text& hotKey) {
    BoxSeen seen;
    frontEnd_.atWait = [&] {
      for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
          if (Char(r, c) == 0xC9 && seen.top == 0) {
            seen.top = r;
            seen.left = c;
          }
          if (Char(r, c) == 0xBC) {
            seen.bottom = r;
            seen.right = c;
          }
        }
      }
      for (int r = seen.top + 1; r < seen.bottom; ++r) {
        std::string row;
        for (int c = seen.left + 1; c < seen.right; ++c) row += static_cast<char>(Char(r, c));
        seen.lines.push_back(row);
      }
    };
    Type('x');
    Text answer;
    ShowMessage(m, answer, drive, number, hotKey);
    frontEnd_.atWait = nullptr;
    return seen;
  }

  // Runs mescomp on a source; answers its exit status and what it wrote on
  // stderr.
  int Compile(const std::string& source, std::string& errors) {
    WriteBytes(root() / "source.txt", source);
    const fattest::CommandResult r = fattest::Shell(
        fattest::Quote(kBuildDir + "/mescomp") + " " + fattest::Quote(root() / "source.txt") + " " +
        fattest::Quote(work() / "Warn.mes") + " 2>" + fattest::Quote(root() / "errors.txt"));
    std::ifstream in(root() / "errors.txt");
    std::stringstream text;
    text << in.rdbuf();
    errors = text.str();
    return r.status;
  }
};

TEST_F(MessageFileTest, ShippedFileHoldsTwelveMessagesWithinTheirLimits) {
  pc::MachineConfig c;
  c.dataDirs = {kBuildDir + "/data"};
  Boot(c);
  ASSERT_TRUE(std::filesystem::exists(kBuildDir + "/data/Warn.mes"));
  {
    MessageFile file;
    for (int32_t m = 1; m <= 12; ++m) {
      SCOPED_TRACE("message " + std::to_string(m));
      MessageHeader h = ParseMessageHeader(ReadRecordText(file, m));
      EXPECT_GE(h.firstRecord, 13);
      EXPECT_GE(h.lineCount, 0);
      EXPECT_LE(h.lineCount, m <= 10 ? 19 : 21);
      bool hasCaret = false, hasTilde = false;
      for (int32_t r = h.firstRecord; r <= h.firstRecord + h.lineCount; ++r) {
        Text line = ReadRecordText(file, r);
        EXPECT_FALSE(line.empty() && r == h.firstRecord) << "record " << r;
        EXPECT_LE(line.size(), m <= 10 ? 74u : 77u) << "record " << r;
        hasCaret |= line.find('^') != Text::npos;
        hasTilde |= line.find('~') != Text::npos;
      }
      if (m <= 10) {
        int32_t colour = ReadDecimalNumber(ReadRecordText(file, h.firstRecord));
        EXPECT_GE(colour, 1);
        EXPECT_LE(colour, 127);
      }
      if (m == 4 || m == 7) {
        EXPECT_TRUE(hasCaret);
      }
      // Message 8 is shown with an empty drive text and the number 0.
      if (m == 8) {
        EXPECT_FALSE(hasCaret);
        EXPECT_FALSE(hasTilde);
      }
    }
  }

  for (int16_t m = 1; m <= 10; ++m) {
    SCOPED_TRACE("message " + std::to_string(m));
    Text hotKey;
    BoxSeen box = ShowBox(m, "A:", 32767, hotKey);
    // Only message 2 names a confirming key: any other quote would change it.
    EXPECT_EQ(hotKey, m == 2 ? "Y" : "");
    EXPECT_GE(box.top, 1);
    EXPECT_GE(box.left, 1);
    EXPECT_LE(box.bottom + 1, 25);
    EXPECT_LE(box.right + 2, 80);
    ASSERT_GE(box.lines.size(), 2u);
    // The prompt has a row of its own, and every marker has been filled in.
    std::string promptRow = box.lines[box.lines.size() - 2];
    EXPECT_EQ(promptRow.find_first_not_of(' '), promptRow.find("Press Ctrl-C to abort."));
    EXPECT_EQ(promptRow.find_last_not_of(' '), promptRow.find("Press Ctrl-C to abort.") + 21);
    for (const std::string& line : box.lines) {
      EXPECT_EQ(line.find_first_of("~^\""), std::string::npos) << line;
    }
  }

  Profile.attr5 = 31;
  for (int16_t m = 11; m <= 12; ++m) {
    SCOPED_TRACE("message " + std::to_string(m));
    Type('x');
    ShowNoticePage(m);
    EXPECT_NE(RowText(2).find("FLOPPYSET"), std::string::npos);
  }
  Profile = DisplayProfile{};
}

// A source of twelve small messages that mescomp accepts.
std::string ValidSource() {
  std::string s = "# test source\n";
  for (int m = 1; m <= 10; ++m) {
    s += "@box " + std::to_string(m) + " 79\n|Message " + std::to_string(m) + " for drive ~:\n|\n";
  }
  s += "@page 11\n|Backing up.\n@page 12\n|Restoring.\n";
  return s;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST_F(MessageFileTest, CompilerOutputIsReadByTheMessageBox) {
  std::string source = Replace(ValidSource(), "|Message 2 for drive ~:\n",
                               "|Erase drive ~:? Press \"Y\" to erase.\n");
  std::string errors;
  ASSERT_EQ(Compile(source, errors), 0) << errors;
  EXPECT_EQ(std::filesystem::file_size(work() / "Warn.mes") % 82, 0u);
  Text hotKey;
  BoxSeen box = ShowBox(2, "B", 1, hotKey);
  EXPECT_EQ(hotKey, "Y");
  ASSERT_EQ(box.lines.size(), 4u);
  EXPECT_NE(box.lines[1].find("Erase drive B:? Press Y to erase."), std::string::npos);

  Profile.attr5 = 31;
  Type('x');
  ShowNoticePage(12);
  EXPECT_EQ(RowText(2).substr(2, 11), "Restoring. ");
  Profile = DisplayProfile{};
}

TEST_F(MessageFileTest, CompilerRefusesSourcesThatBreakTheLimits) {
  const std::string valid = ValidSource();
  std::string twentyLines, twentyThreeLines;
  for (int i = 0; i < 19; ++i) twentyLines += "|line\n";
  twentyLines += "|\n";
  for (int i = 0; i < 23; ++i) twentyThreeLines += "|line\n";
  struct Row {
    const char* name;
    std::string source;
    const char* error;  // a piece of the message on stderr
  } rows[] = {
      {"missing message", Replace(valid, "@box 7 79\n|Message 7 for drive ~:\n|\n", ""),
       "message 7 is missing"},
      {"message twice", valid + "@box 3 79\n|\n", "defined twice"},
      {"message 13", valid + "@box 13 79\n|\n", "1 to 12"},
      {"colour 0", Replace(valid, "@box 4 79", "@box 4 0"), "1 to 127"},
      {"colour 128", Replace(valid, "@box 4 79", "@box 4 128"), "1 to 127"},
      {"colour missing", Replace(valid, "@box 4 79", "@box 4"), "usage"},
      {"box for a page", Replace(valid, "@page 11", "@box 11 79"), "notice page"},
      {"page for a box", Replace(valid, "@box 5 79", "@page 5"), "is a box"},
      {"twenty box lines", Replace(valid, "|Message 3 for drive ~:\n|\n", twentyLines),
       "at most 19"},
      {"box line of 75",
       Replace(valid, "|Message 3 for drive ~:\n", "|" + std::string(75, 'x') + "\n"),
       "at most 74"},
      {"caret widens past 74",
       Replace(valid, "|Message 3 for drive ~:\n", "|" + std::string(69, 'x') + "^\n"),
       "at most 74"},
      {"last box line not empty", Replace(valid, "|Message 6 for drive ~:\n|\n", "|Last\n"),
       "Press Ctrl-C to abort."},
      {"page of 23 lines", Replace(valid, "|Backing up.\n", twentyThreeLines), "at most 22"},
      {"page line of 78", Replace(valid, "|Backing up.\n", "|" + std::string(78, 'p') + "\n"),
       "at most 77"},
      {"empty page", Replace(valid, "|Backing up.\n", ""), "at least one line"},
      {"text before a message", "|stray\n" + valid, "before the first"},
      {"unknown directive", valid + "@message 2\n", "expected @box"},
      {"non-ASCII text", Replace(valid, "Backing up.", "Sauvegarde \xC3\xA0 faire"), "ASCII"},
      {"tab in text", Replace(valid, "Backing up.", "Backing\tup."), "ASCII"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string errors;
    EXPECT_EQ(Compile(row.source, errors), 1);
    EXPECT_NE(errors.find(row.error), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(work() / "Warn.mes"));
  }
  // The valid source itself compiles; at exactly 74 characters with the
  // widest number, a line is accepted.
  std::string errors;
  EXPECT_EQ(Compile(Replace(valid, "|Message 3 for drive ~:\n", "|" + std::string(68, 'x') + "^\n"),
                    errors),
            0)
      << errors;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The first record as the shape check sees it: a length field and the text
// stored after it (at most 80 characters; the rest of the record 0).
std::vector<uint8_t> FirstRecord(size_t length, const std::string& text) {
  std::vector<uint8_t> record(kMessageRecordLength, 0);
  record[0] = static_cast<uint8_t>(length);
  record[1] = static_cast<uint8_t>(length >> 8);
  const size_t stored = std::min<size_t>(text.size(), kMessageRecordLength - 2);
  std::copy_n(text.begin(), stored, record.begin() + 2);
  return record;
}

// Every first record that the reading of a message file takes as the header
// of message 1 has the shape: the reading skips tabs, line feeds and carriage
// returns, and any code page character may stand in a record's text.
TEST(MessageFileShapeTest, FirstRecordsThatTheReadingTakes) {
  struct Row {
    const char* name;
    std::vector<uint8_t> record;
    bool fits;
  } rows[] = {
      {"as mescomp writes it", FirstRecord(6, "  4 13"), true},
      {"a tab for a blank", FirstRecord(6, "\t 4 13"), true},
      {"line feed and carriage return", FirstRecord(7, "\n\r4 13 "), true},
      {"byte 80h between the fields", FirstRecord(7, "  4\x80 13"), true},
      {"byte FFh", FirstRecord(7, "  4\xFF 13"), true},
      {"a box-drawing character", FirstRecord(8, "\xCD 4  13\xCD"), true},
      {"a code page glyph below 20h", FirstRecord(7, "  4\x01 13"), true},
      {"byte 7Fh", FirstRecord(7, "  4\x7F 13"), true},
      {"80 characters", FirstRecord(80, "  4" + std::string(74, '\xB0') + " 13"), true},
      {"one character", FirstRecord(1, "1"), true},
      {"length 0", FirstRecord(0, ""), false},
      {"length 81", FirstRecord(81, std::string(81, ' ')), false},
      {"a text file's first characters", FirstRecord(0x7244, "ive A: is"), false},
      {"a record cut short: code 0 in the text", FirstRecord(6, "  4"), false},
      {"a record of 81 bytes", std::vector<uint8_t>(81, 6), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HasMessageFileShape(row.record), row.fits) << row.name;
  }
}

// A working directory's message file whose first header holds a tab or a
// code page letter is taken and shown, not refused.
TEST_F(MessageFileTest, AFirstHeaderWithATabOrACodePageLetterIsTaken) {
  const std::string genuine = ReadAll(kBuildDir + "/data/Warn.mes");
  ASSERT_GT(genuine.size(), 13u * 82);
  ASSERT_EQ(genuine.substr(0, 8), std::string("\x06\0  4 13", 8));
  auto withHeader = [&](const std::string& header) {
    std::string file = genuine;
    file[0] = static_cast<char>(header.size());
    file.replace(2, header.size(), header);
    return file;
  };
  struct Row {
    const char* name;
    std::string work;
  } rows[] = {
      {"tab", withHeader("\t 4 13")},
      {"byte 80h", withHeader("  4\x80 13")},
      {"byte FFh", withHeader("  4\xFF 13")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(work());
    std::filesystem::create_directories(work());
    pc::MachineConfig c;
    c.dataDirs = {root() / "share"};
    Boot(c);
    frontEnd_.keys.clear();
    // The installed file is none, so a box shows that the working
    // directory's was taken.
    WriteBytes(root() / "share" / "Warn.mes", "Drive A: is not ready.\n");
    WriteBytes(work() / "WARN.MES", row.work);
    Text hotKey;
    BoxSeen box = ShowBox(1, "A:", 1, hotKey);
    ASSERT_GE(box.lines.size(), 2u);
    EXPECT_NE(box.lines[1].find("is not ready"), std::string::npos) << box.lines[1];
  }
}

// A file named like the message file that is not one is refused with a
// message that says so; a genuine file, even cut short after its first
// record, keeps the record rules. The installed file sits in a data
// directory, as it does for users.
TEST_F(MessageFileTest, AFileOfTheNameThatIsNotOneIsRefusedAndSaysSo) {
  const std::string genuine = ReadAll(kBuildDir + "/data/Warn.mes");
  ASSERT_GT(genuine.size(), 13u * 82);
  std::string badLength = genuine;
  badLength[13 * 82] = 81;  // record 14: the first text line of message 1
  const std::string text = "Drive A: is not ready.\nInsert disk 1.\n";
  enum class End { Shown, BadRecord, NotOne };
  struct Row {
    const char* name;
    std::optional<std::string> work;  // the working directory's WARN.MES, if any
    std::string share;                // the installed Warn.mes
    End end;
  } rows[] = {
      {"genuine file", genuine, genuine, End::Shown},
      {"genuine file cut after its first record", genuine.substr(0, 82 + 40), genuine, End::Shown},
      {"bad record of a genuine file", badLength, genuine, End::BadRecord},
      {"empty file", "", genuine, End::NotOne},
      {"text file", text, genuine, End::NotOne},
      {"genuine file cut inside its first record", genuine.substr(0, 5), genuine, End::NotOne},
      {"file of zeros", std::string(4096, '\0'), genuine, End::NotOne},
      {"installed file that is not one", std::nullopt, text, End::NotOne},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(work());
    std::filesystem::create_directories(work());
    pc::MachineConfig c;
    c.dataDirs = {root() / "share"};
    Boot(c);
    frontEnd_.keys.clear();
    WriteBytes(root() / "share" / "Warn.mes", row.share);
    if (row.work) WriteBytes(work() / "WARN.MES", *row.work);
    Text hotKey;
    if (row.end == End::Shown) {
      // The whole file shows its text; one cut short shows empty lines.
      BoxSeen box = ShowBox(1, "A:", 1, hotKey);
      ASSERT_GE(box.lines.size(), 2u);
      EXPECT_NE(box.lines[box.lines.size() - 2].find("Press Ctrl-C to abort."), std::string::npos);
      bool whole = row.work == genuine;
      EXPECT_EQ(box.lines[1].find("is not ready") != std::string::npos, whole) << box.lines[1];
      continue;
    }
    std::string what;
    try {
      ShowBox(1, "A:", 1, hotKey);
      ADD_FAILURE() << "no fatal error";
    } catch (const pc::FatalError& e) {
      what = e.what();
    }
    frontEnd_.keys.clear();
    if (row.end == End::BadRecord) {
      EXPECT_EQ(what.rfind("Bad record length", 0), 0u) << what;
      continue;
    }
    EXPECT_NE(what.find("is not floppyset's message file"), std::string::npos) << what;
    if (!row.work) {
      EXPECT_NE(what.find((root() / "share" / "Warn.mes").string()), std::string::npos) << what;
      EXPECT_NE(what.find("install floppyset again"), std::string::npos) << what;
      continue;
    }
    EXPECT_EQ(what.rfind("The file WARN.MES in the working directory (" +
                             (work() / "WARN.MES").string() + ") is not",
                         0),
              0u)
        << what;
    EXPECT_NE(what.find("remove or rename it, so that the installed one is used"),
              std::string::npos)
        << what;
    EXPECT_EQ(ReadAll(work() / "WARN.MES"), *row.work) << "the file is left as it was";
    // Done as the message says, the installed file is used.
    std::filesystem::rename(work() / "WARN.MES", work() / "WARN.OLD");
    BoxSeen box = ShowBox(1, "A:", 1, hotKey);
    ASSERT_GE(box.lines.size(), 2u);
    EXPECT_NE(box.lines[1].find("is not ready"), std::string::npos) << box.lines[1];
  }
}

}  // namespace
