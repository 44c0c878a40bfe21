#include "runner/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using pc::CommandLine;
using testsupport::ScopedEnv;
using Args = std::vector<std::string>;

TEST(CommandLine, OptionsAndWords) {
  struct Case {
    const char* name;
    Args args;
    std::function<void(const CommandLine&)> check;
  };
  const Case cases[] = {
      {"words only",
       {"A", "B", "*.DAT"},
       [](const CommandLine& c) {
         EXPECT_EQ(c.words, (Args{"A", "B", "*.DAT"}));
         EXPECT_FALSE(c.headless);
         EXPECT_EQ(c.adapter, 0);
         EXPECT_EQ(c.diskSize, "1.44M");
         EXPECT_EQ(c.dosVersion, 6);
         EXPECT_EQ(c.columns, 80);
         EXPECT_EQ(c.pointer, pc::PointerKind::Driver);
         EXPECT_EQ(c.firstDisk, 0);
         EXPECT_FALSE(c.skipUnmatched);
       }},
      {"no words", {"--headless"}, [](const CommandLine& c) { EXPECT_TRUE(c.words.empty()); }},
      {"options after the words",
       {"A", "B", "*.DAT", "--drive=A:/tmp/x"},
       [](const CommandLine& c) {
         EXPECT_EQ(c.words, (Args{"A", "B", "*.DAT"}));
         ASSERT_EQ(c.drives.size(), 1u);
         EXPECT_EQ(c.drives[0].paths, std::vector<std::filesystem::path>{"/tmp/x"});
       }},
      {"options among the words, the words kept in order",
       {"A", "--headless", "B", "/B", "--adapter", "cga", "*.DAT", "-"},
       [](const CommandLine& c) {
         EXPECT_EQ(c.words, (Args{"A", "B", "/B", "*.DAT", "-"}));
         EXPECT_TRUE(c.headless);
         EXPECT_EQ(c.adapter, 3);
         EXPECT_EQ(c.options, (Args{"--headless", "--adapter", "cga"}));
       }},
      {"-- ends the options",
       {"--headless", "A", "--", "--help", "-h", "--x", "B"},
       [](const CommandLine& c) {
         EXPECT_TRUE(c.headless);
         EXPECT_FALSE(c.help);
         EXPECT_EQ(c.words, (Args{"A", "--help", "-h", "--x", "B"}));
         EXPECT_EQ(c.options, Args{"--headless"});
       }},
      {"a second -- is a word",
       {"--", "A", "--"},
       [](const CommandLine& c) {
         EXPECT_EQ(c.words, (Args{"A", "--"}));
       }},
      {"adapter by name, number and case",
       {"--adapter=CGA"},
       [](const CommandLine& c) { EXPECT_EQ(c.adapter, 3); }},
      {"adapter as the next argument",
       {"--adapter", "10", "A"},
       [](const CommandLine& c) {
         EXPECT_EQ(c.adapter, 10);
         EXPECT_EQ(c.words, Args{"A"});
       }},
      {"pointer",
       {"--pointer=mute"},
       [](const CommandLine& c) { EXPECT_EQ(c.pointer, pc::PointerKind::Mute); }},
      {"no pointer",
       {"--pointer=none"},
       [](const CommandLine& c) { EXPECT_EQ(c.pointer, pc::PointerKind::None); }},
      {"dos version",
       {"--dos-version=2"},
       [](const CommandLine& c) { EXPECT_EQ(c.dosVersion, 2); }},
      {"first disk",
       {"A", "R", "--first-disk=4", "*.DAT"},
       [](const CommandLine& c) {
         EXPECT_EQ(c.firstDisk, 4);
         EXPECT_EQ(c.words, (Args{"A", "R", "*.DAT"}));
       }},
      {"skip unmatched",
       {"A", "R", "--skip-unmatched", "*.DAT"},
       [](const CommandLine& c) {
         EXPECT_TRUE(c.skipUnmatched);
         EXPECT_EQ(c.words, (Args{"A", "R", "*.DAT"}));
       }},
      {"forty columns", {"--columns=40"}, [](const CommandLine& c) { EXPECT_EQ(c.columns, 40); }},
      {"a unique prefix",
       {"--head", "--vers"},
       [](const CommandLine& c) {
         EXPECT_TRUE(c.headless);
         EXPECT_TRUE(c.version);
       }},
      {"an exact name wins over longer ones",
       {"--screen=s", "--screens=d", "--screen-attrs=a"},
       [](const CommandLine& c) {
         EXPECT_EQ(c.screen, "s");
         EXPECT_EQ(c.screens, "d");
         EXPECT_EQ(c.screenAttrs, "a");
       }},
      {"drives",
       {"--drive=a:/t/tray", "--drive=B:one.img,two.img", "--disk-size=720K"},
       [](const CommandLine& c) {
         ASSERT_EQ(c.drives.size(), 2u);
         EXPECT_EQ(c.drives[0].letter, 'A');
         EXPECT_EQ(c.drives[0].paths, std::vector<std::filesystem::path>{"/t/tray"});
         EXPECT_EQ(c.drives[1].letter, 'B');
         EXPECT_EQ(c.drives[1].paths, (std::vector<std::filesystem::path>{"one.img", "two.img"}));
         EXPECT_EQ(c.diskSize, "720K");
       }},
      {"keys",
       {"--keys=x{Enter}"},
       [](const CommandLine& c) {
         EXPECT_TRUE(c.haveKeys);
         EXPECT_EQ(c.keys, "x{Enter}");
       }},
      {"empty keys are keys", {"--keys="}, [](const CommandLine& c) { EXPECT_TRUE(c.haveKeys); }},
      {"help", {"-h"}, [](const CommandLine& c) { EXPECT_TRUE(c.help); }},
      {"help after the words", {"A", "-h"}, [](const CommandLine& c) { EXPECT_TRUE(c.help); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine cl;
    ASSERT_NO_THROW(cl = pc::ParseCommandLine(c.args));
    c.check(cl);
  }
}

TEST(CommandLine, BadOptionsAreClearErrors) {
  struct Case {
    Args args;
    const char* message;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x", "A"}, "unknown option '-x'"},
      {{"--s=1"}, "ambiguous"},
      {{"--key=1"}, "ambiguous: --keys, --keys-file"},
      {{"--adapter=foo"}, "unknown adapter"},
      {{"--adapter"}, "needs a value"},
      {{"--pointer=mouse"}, "none, driver or mute"},
      {{"--dos-version=1"}, "from 2 to 255"},
      {{"--dos-version=six"}, "from 2 to 255"},
      {{"--columns=60"}, "40 or 80"},
      {{"--first-disk=0"}, "--first-disk=0: give a whole number from 1 to 32767"},
      {{"--first-disk=-3"}, "from 1 to 32767"},
      {{"--first-disk=four"}, "from 1 to 32767"},
      {{"--first-disk=4x"}, "from 1 to 32767"},
      {{"--first-disk="}, "from 1 to 32767"},
      {{"--first-disk"}, "option '--first-disk' needs a value"},
      {{"--headless=yes"}, "takes no value"},
      {{"--drive=C:/x"}, "C: is the working directory"},
      {{"--drive=A"}, "L:PATH"},
      {{"--drive=1:/x"}, "L:PATH"},
      {{"--drive=A:/x,,/y"}, "empty path"},
      {{"--drive=A:/x", "--drive=a:/y"}, "given twice"},
      {{"--keys=x", "--keys-file=y"}, "not both"},
      {{"--screen="}, "name the file"},
      {{"A", "B", "--bogus"}, "unknown option '--bogus'"},
      {{"A", "B", "--adapter"}, "option '--adapter' needs a value"},
      {{"-hx"}, "unknown option '-x'"},
      {{"A", "-hx"}, "unknown option '-x'"},
      {{"--headless", "-hx"}, "unknown option '-x'"},
      {{"--drive=A:/t", "-h\xff", ""}, "unknown option '-\xff'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    try {
      pc::ParseCommandLine(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const pc::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(CommandLine, TheTailIsTheWordsInCodePage437) {
  EXPECT_EQ(pc::CommandTail({}), "");
  EXPECT_EQ(pc::CommandTail({"a", "b", "*.dat"}), "a b *.dat");
  EXPECT_EQ(pc::CommandTail({"two words", "x"}), "two words x");
  EXPECT_EQ(pc::CommandTail({"caf\xC3\xA9"}), "caf\x82");
  EXPECT_EQ(pc::CommandTail({std::string(126, 'x')}).size(), 126u);
  EXPECT_EQ(pc::CommandTail({std::string(62, 'x'), std::string(63, 'y')}).size(), 126u);
  struct Case {
    const char* name;
    Args words;
    const char* message;
  };
  const Case bad[] = {
      {"127 bytes",
       {std::string(63, 'x'), std::string(63, 'y')},
       "127 bytes; DOS takes at most 126"},
      {"not in the code page", {"\xE2\x82\xAC"}, "cannot carry"},
      {"a carriage return", {"a\rb"}, "cannot carry"},
      {"not UTF-8", {"\xFF"}, "not UTF-8"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    try {
      pc::CommandTail(c.words);
      ADD_FAILURE() << "accepted";
    } catch (const pc::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

class ExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"a.dat", "b.dat", "c.dat", "d.dat", "notes.txt"}) temp_.Write(n, "x");
  }
  e2e::TempDir temp_;
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(ExpansionTest, WordsThatLookLikeAnExpandedPattern) {
  struct Case {
    const char* name;
    Args words;
    const char* quoted;  // nullptr: no warning
    Args options = {};   // as the user typed them
  };
  const Case cases[] = {
      {"names with one extension", {"A", "B", "a.dat", "b.dat"}, "floppyset A B '*.dat'\n"},
      {"many names", {"a", "r", "a.dat", "b.dat", "c.dat", "d.dat"}, "floppyset a r '*.dat'\n"},
      {"mixed extensions", {"A", "B", "a.dat", "notes.txt"}, "floppyset A B '*'\n"},
      {"the switch is kept", {"A", "B", "a.dat", "b.dat", "/B"}, "floppyset A B '*.dat' /B\n"},
      {"the user's options are kept",
       {"A", "B", "a.dat", "b.dat", "/B"},
       "floppyset A B '*.dat' /B '--drive=A:/tmp/my tray' --adapter cga\n",
       {"--drive=A:/tmp/my tray", "--adapter", "cga"}},
      {"a word like an option puts the options before --",
       {"-A", "B", "a.dat", "b.dat"},
       "floppyset --headless -- -A B '*.dat'\n",
       {"--headless"}},
      {"a quoted pattern", {"A", "B", "*.dat"}, nullptr},
      {"one name", {"A", "B", "a.dat"}, nullptr},
      {"one name and the switch", {"A", "B", "a.dat", "/B"}, nullptr},
      {"a word that is no file", {"A", "B", "a.dat", "nothing.dat"}, nullptr},
      {"too few words", {"A"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string warning = pc::ExpansionWarning(c.words, dir_, c.options);
    if (!c.quoted) {
      EXPECT_EQ(warning, "");
      continue;
    }
    EXPECT_NE(warning.find("unquoted pattern"), std::string::npos) << warning;
    EXPECT_NE(warning.find("only '" + c.words[2] + "' is taken"), std::string::npos) << warning;
    EXPECT_EQ(warning.substr(warning.size() - std::string(c.quoted).size()), c.quoted) << warning;
  }
}

TEST(CommandLine, OptionsAmongTheWordsEvenWithPosixlyCorrect) {
  ScopedEnv posix("POSIXLY_CORRECT", "1");
  CommandLine cl = pc::ParseCommandLine({"A", "B", "*.DAT", "--headless"});
  EXPECT_TRUE(cl.headless);
  EXPECT_EQ(cl.words, (Args{"A", "B", "*.DAT"}));
}

TEST(CommandLine, ATildeStartsADrivePathInTheHomeFolder) {
  ScopedEnv home("HOME", "/home/someone");
  struct Case {
    const char* name;
    const char* option;
    std::vector<std::filesystem::path> paths;
  };
  const Case cases[] = {
      {"a tray", "--drive=A:~/tray", {"/home/someone/tray"}},
      {"every image of a list",
       "--drive=B:~/one.img,~/two.img,/x/three.img",
       {"/home/someone/one.img", "/home/someone/two.img", "/x/three.img"}},
      {"the home folder itself", "--drive=A:~", {"/home/someone"}},
      {"another user's folder is left alone", "--drive=A:~other/tray", {"~other/tray"}},
      {"a tilde inside a path is left alone", "--drive=A:/x/~/tray", {"/x/~/tray"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine cl = pc::ParseCommandLine({c.option, "A", "B", "X"});
    ASSERT_EQ(cl.drives.size(), 1u);
    EXPECT_EQ(cl.drives[0].paths, c.paths);
  }
}

TEST(CommandLine, DefaultTrayFolder) {
  std::string savedXdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_DATA_HOME", "/data/here", 1);
  EXPECT_EQ(pc::DefaultTrayFolder(), "/data/here/floppyset/trays");
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(pc::DefaultTrayFolder(), "/home/someone/.local/share/floppyset/trays")
      << "a relative XDG_DATA_HOME is ignored";
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(pc::DefaultTrayFolder(), "/home/someone/.local/share/floppyset/trays");
  EXPECT_NE(pc::HelpText().find("/home/someone/.local/share/floppyset/trays/A"), std::string::npos);
  if (savedXdg.empty()) {
    unsetenv("XDG_DATA_HOME");
  } else {
    setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  }
  setenv("HOME", savedHome.c_str(), 1);
}

TEST(CommandLine, TheHelpTellsTheTraysAndActionsAsTheyAre) {
  const std::string help = pc::HelpText();
  for (const char* told : {"*.img *.ima *.vfd *.flp", "natural order", "{next A} {prev A}",
                           "{bad A:FIRST-LAST}", "b (back to the previous disk)"}) {
    EXPECT_NE(help.find(told), std::string::npos) << told;
  }
  EXPECT_EQ(help.find("name order"), std::string::npos);
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("/floppyset/trays") != std::string::npos) continue;  // the folder's own length
    EXPECT_LE(line.size(), 80u) << line;
  }
}

TEST(CommandLine, TheRunsDrive) {
  EXPECT_EQ(pc::RunDrive({"b", "B", "x"}), 'B');
  EXPECT_EQ(pc::RunDrive({"A:", "B", "x"}), 'A');
  EXPECT_EQ(pc::RunDrive({"d:"}), 'D');
  EXPECT_EQ(pc::RunDrive({"3826"}), 'A');
  EXPECT_EQ(pc::RunDrive({"/B", "B"}), 'A');
  EXPECT_EQ(pc::RunDrive({}), 'A');
}

}  // namespace
