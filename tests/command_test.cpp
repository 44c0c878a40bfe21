// The floppyset command run for real, headless: start-up, dispatch, the
// machine options and the exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/unique_fd.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/run_fixture.h"

namespace {

using e2e::ReadScreen;
using e2e::RunFloppyset;
using e2e::Screen;

class CommandTest : public ::testing::Test {
 protected:
  // Runs headless with the screen files requested; answers the result.
  e2e::RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--headless", "--screen=s.txt", "--screen-attrs=s.attr"});
    return RunFloppyset(args, dir_.path());
  }
  Screen Shown() const { return ReadScreen(dir_.path() / "s.txt", dir_.path() / "s.attr"); }

  e2e::TempDir dir_;
};

const char kUsage[] =
    "Usage: floppyset [MACHINE OPTION]... [--] DRIVE OPERATION PATTERN [/B]\n"
    "Try 'floppyset --help' for more information.\n";

TEST_F(CommandTest, NoWordsReportAMissingParameter) {
  e2e::RunResult r = Run({});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err,
            "floppyset: missing or incorrect parameter: give the drive, B or R, and the file "
            "pattern\n" +
                std::string(kUsage));
  Screen s = Shown();
  ASSERT_EQ(s.text.size(), 25u);
  ASSERT_EQ(s.attrs.size(), 25u);
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(s.text[i].size(), 80u) << "line " << i + 1;
    EXPECT_EQ(s.attrs[i].size(), 160u) << "line " << i + 1;
  }
  const std::string message = "Missing or in correct parameter.";
  EXPECT_EQ(s.Row(1), message + std::string(80 - message.size(), ' '));
  for (int col = 1; col <= static_cast<int>(message.size()); ++col) EXPECT_EQ(s.Attr(1, col), "07");
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(s.Row(row), std::string(80, ' ')) << row;
}

TEST_F(CommandTest, TheHiddenNoticeStandsAtTheTopLeft) {
  for (const char* word : {"3826"}) {
    e2e::RunResult r = Run({word});
    EXPECT_EQ(r.status, 0) << r.err;
    Screen s = Shown();
    EXPECT_EQ(s.Row(1).substr(0, 16), "floppyset 1.0.0 ");
    EXPECT_EQ(s.Row(3), std::string(80, ' '));
  }
  e2e::RunResult r = Run({"3826", "A", "B", "*.DAT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Shown().Row(1).substr(0, 9), "floppyset") << "the notice comes before the runs";
}

const char kRefusedX[] = "floppyset: the operation X is neither B (back up) nor R (restore)\n";

TEST_F(CommandTest, AnotherOperationIsRefusedOnAClearedScreen) {
  e2e::RunResult r = Run({"A", "X", "*.DAT"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kRefusedX + std::string(kUsage)) << "after the screen, the usage line";
  EXPECT_TRUE(Shown().Blank());
}

TEST_F(CommandTest, LowerCaseWordsReachTheRuns) {
  struct Case {
    std::vector<std::string> lower, upper;
  };
  const Case cases[] = {{{"a", "r", "*.dat"}, {"A", "R", "*.DAT"}},
                        {{"a", "b", "*.dat"}, {"A", "B", "*.DAT"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upper[1]);
    e2e::RunResult lower = Run(c.lower);
    Screen lowerScreen = Shown();
    e2e::RunResult upper = Run(c.upper);
    Screen upperScreen = Shown();
    EXPECT_EQ(lower.status, upper.status);
    EXPECT_EQ(lowerScreen.text, upperScreen.text);
    EXPECT_EQ(lowerScreen.attrs, upperScreen.attrs);
    // The run's opening page waits for a key that the empty script does not have.
    EXPECT_EQ(upper.status, 3) << upper.err;
    EXPECT_FALSE(upperScreen.Blank());
  }
}

TEST_F(CommandTest, CtrlCAtTheFirstPromptAbortsWithStatusFour) {
  e2e::RunResult r = Run({"--keys={Ctrl-C}", "--screens=shots", "A", "B", "*.DAT"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.err.rfind("floppyset: backup stopped: no disk of the set was written\n", 0), 0u)
      << r.err;
  EXPECT_TRUE(Shown().Blank());
  Screen first =
      ReadScreen(dir_.path() / "shots" / "0001.txt", dir_.path() / "shots" / "0001.attr");
  EXPECT_EQ(first.text.size(), 25u);
  EXPECT_FALSE(first.Blank()) << "the first wait showed the run's opening page";
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "shots" / "0002.txt"));
}

TEST_F(CommandTest, AKeyScriptThatRunsOutEndsWithStatusThree) {
  e2e::RunResult r = Run({"--screens=shots", "A", "B", "*.DAT"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("key script ran out"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "shots" / "0001.txt"))
      << "screens are still written";
  EXPECT_FALSE(Shown().Blank()) << "the screen at exit is still written";
}

TEST_F(CommandTest, KeysFromAFile) {
  std::ofstream(dir_.path() / "keys.txt") << "{Ctrl-C}\n";
  e2e::RunResult r = Run({"--keys-file=keys.txt", "A", "B", "*.DAT"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_TRUE(Shown().Blank());
}

TEST_F(CommandTest, BadMachineOptionsEndWithStatusTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"unknown option", {"--frobnicate", "A", "B", "X"}, "unknown option '--frobnicate'"},
      {"bad adapter", {"--adapter=tga"}, "unknown adapter"},
      {"bad disk size", {"--disk-size=1.7M", "A", "B", "X"}, "--disk-size=1.7M"},
      {"bad key script", {"--keys={Nope}", "A", "B", "X"}, "unknown key {Nope}"},
      {"missing keys file", {"--keys-file=none.txt", "A", "B", "X"}, "cannot read none.txt"},
      {"an action on no floppy drive", {"--keys={next Q}", "A", "B", "X"}, "Q: is no floppy drive"},
      {"an image that is not there",
       {"--keys={insert A:gone.img}", "A", "B", "X"},
       "no such image"},
      {"an image list with a missing image",
       {"--drive=A:here.img,gone.img", "A", "B", "X"},
       "no such image gone.img"},
      {"a missing image", {"--drive=B:gone.IMG", "A", "B", "X"}, "no such image gone.IMG"},
      {"too long a command tail", {"A", "B", std::string(123, 'X')}, "DOS takes at most 126"},
  };
  std::ofstream(dir_.path() / "here.img") << "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path() / "s.txt");
    e2e::RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "s.txt")) << "nothing ran";
  }
  e2e::RunResult longest = Run({"A", "B", std::string(122, 'X')});
  EXPECT_EQ(longest.status, 3) << "126 bytes are taken: " << longest.err;
}

TEST_F(CommandTest, HelpAndVersion) {
  e2e::RunResult help = RunFloppyset({"--help"}, dir_.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: floppyset"), std::string::npos);
  EXPECT_NE(help.out.find((dir_.path() / ".xdg" / "floppyset" / "trays" / "A").string()),
            std::string::npos)
      << "--help names the default tray";
  e2e::RunResult version = RunFloppyset({"--version"}, dir_.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "floppyset 1.0.0\n");
}

TEST_F(CommandTest, AdapterAndColumnsReachTheMachine) {
  // The notice page is drawn in attr5: bright white on blue in colour, bright
  // white on black with the monochrome set.
  struct Case {
    std::vector<std::string> args;
    const char* attr;
  };
  const Case cases[] = {{{"--adapter=vga", "A", "B", "X"}, "1F"},
                        {{"--adapter=mda", "A", "B", "X"}, "0F"},
                        {{"--adapter=10", "A", "B", "X"}, "0F"},
                        {{"--adapter=cga", "A", "B", "X", "/B"}, "0F"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Run(c.args);
    EXPECT_EQ(Shown().Attr(1, 1), c.attr);
  }
  Run({"--columns=40", "3826"});
  Screen narrow = Shown();
  ASSERT_EQ(narrow.text.size(), 25u);
  EXPECT_EQ(narrow.text[0].size(), 40u);
  EXPECT_EQ(narrow.Row(1).substr(0, 9), "floppyset");
}

TEST_F(CommandTest, DefaultTraysAreMadeOnFirstUse) {
  const std::filesystem::path trays = dir_.path() / ".xdg" / "floppyset" / "trays";
  Run({"A", "X", "Y"});
  EXPECT_FALSE(std::filesystem::exists(trays)) << "no run, no tray";
  Run({"A", "B", "*.DAT"});
  EXPECT_TRUE(std::filesystem::is_directory(trays / "A"));
  EXPECT_TRUE(std::filesystem::is_directory(trays / "B"));
}

// Start-up comes first: the hidden notice and the missing parameter are
// shown whatever the drives hold, and a tray is made, refused or locked
// only when a run needs it.
TEST_F(CommandTest, StartUpComesBeforeTheDrives) {
  const std::filesystem::path missing = dir_.path() / "no-tray";
  const std::filesystem::path trays = dir_.path() / ".xdg" / "floppyset" / "trays";
  const std::string noTray = "--drive=A:" + missing.string();
  const std::string missingParameter =
      "floppyset: missing or incorrect parameter: give the drive, B or R, and the file "
      "pattern\n" +
      std::string(kUsage);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* row1;  // the start of the screen's first row
    std::string err;
  };
  const Case cases[] = {
      {"the hidden notice with a restore's tray missing",
       {noTray, "3826", "R", "*.DAT"},
       0,
       "floppyset ",
       ""},
      {"a restore's missing parameter with its tray missing",
       {noTray, "A", "R"},
       2,
       "Missing or in correct parameter.",
       missingParameter},
      {"a backup's missing parameter on a tray in use",
       {"A", "B"},
       2,
       "Missing or in correct parameter.",
       missingParameter},
      {"a missing parameter", {"A"}, 2, "Missing or in correct parameter.", missingParameter},
  };
  // This process holds drive A:'s default tray, as a backup into it does.
  std::filesystem::create_directories(trays / "A");
  const pc::UniqueFd held(::open((trays / "A").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(held.get(), 0);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path() / "s.txt");
    const e2e::RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Shown().Row(1).rfind(c.row1, 0), 0u) << Shown().Row(1);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "no tray made";
    EXPECT_FALSE(std::filesystem::exists(trays / "B")) << "no default tray made";
  }
  // A run needs its drive: the restore's missing tray is refused, and the
  // backup's tray in use.
  const e2e::RunResult restore = Run({noTray, "A", "R", "*.DAT"});
  EXPECT_EQ(restore.status, 2) << restore.err;
  EXPECT_NE(restore.err.find("there is nothing to restore"), std::string::npos) << restore.err;
  const e2e::RunResult backup = Run({"A", "B", "*.DAT"});
  EXPECT_EQ(backup.status, 1) << backup.err;
  EXPECT_NE(backup.err.find(" is in use by process "), std::string::npos) << backup.err;
}

TEST_F(CommandTest, AnExpandedPatternIsPointedOut) {
  for (const char* n : {"ONE.DAT", "TWO.DAT", "THREE.DAT"})
    std::ofstream(dir_.path() / n) << "data";
  e2e::RunResult r = Run({"A", "X", "ONE.DAT", "THREE.DAT", "TWO.DAT"});
  EXPECT_EQ(r.status, 2);
  const std::string hint = "floppyset A X '*.DAT'";
  size_t first = r.err.find(hint);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(hint, first + 1), std::string::npos) << "said once: " << r.err;
  EXPECT_EQ(r.err.rfind("floppyset: warning: ", 0), 0u) << "before the refusal: " << r.err;
  e2e::RunResult quoted = Run({"A", "X", "*.DAT"});
  EXPECT_EQ(quoted.err, kRefusedX + std::string(kUsage));
}

// Width and height of a PNG file from its header; 0 x 0 when it is none.
std::pair<int, int> PngSize(const std::filesystem::path& file) {
  std::string bytes = e2e::ReadAll(file);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    int n = 0;
    for (size_t i = 0; i < 4; ++i) n = n << 8 | static_cast<uint8_t>(bytes[at + i]);
    return n;
  };
  return {be32(16), be32(20)};
}

// The number of colours in a picture, as ImageMagick counts them; -1 when it cannot.
int Colours(const std::filesystem::path& png) {
  const fattest::CommandResult r = fattest::Shell("identify -format %k " + fattest::Quote(png));
  if (r.status != 0) return -1;
  return std::atoi(r.output.c_str());
}

TEST_F(CommandTest, PicturesAtEveryKeyWaitAndAtTheEnd) {
  std::ofstream(dir_.path() / "ONE.DAT") << "data";
  e2e::RunResult r = Run({"--keys=x{Ctrl-C}", "--screens=shots", "--screenshots=shots",
                          "--screenshot=end.png", "A", "B", "*.DAT"});
  ASSERT_EQ(r.status, 4) << r.err;
  const std::filesystem::path shots = dir_.path() / "shots";
  for (const char* n : {"0001", "0002"}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(std::filesystem::exists(shots / (std::string(n) + ".txt")));
    EXPECT_EQ(PngSize(shots / (std::string(n) + ".png")), std::make_pair(720, 400));
  }
  EXPECT_EQ(Colours(shots / "0001.png"), 2) << "the notice page, white on blue";
  EXPECT_GT(Colours(shots / "0002.png"), 4) << "a message box and the window over the page";
  EXPECT_FALSE(std::filesystem::exists(shots / "0003.png"))
      << "one picture a wait, like the screens";
  EXPECT_FALSE(std::filesystem::exists(shots / "0003.txt"));
  EXPECT_NE(e2e::ReadAll(shots / "0001.png"), e2e::ReadAll(shots / "0002.png"));
  EXPECT_TRUE(Shown().Blank());
  EXPECT_EQ(PngSize(dir_.path() / "end.png"), std::make_pair(720, 400));
  const std::string mean =
      fattest::Shell("identify -format '%[fx:mean]' " + fattest::Quote(dir_.path() / "end.png"))
          .output;
  EXPECT_LT(std::atof(mean.c_str()), 0.001)
      << mean << ": Ctrl-C left a cleared screen, black but for the cursor";
  EXPECT_EQ(Colours(dir_.path() / "end.png"), 2) << "black and the cursor";

  std::ofstream(dir_.path() / "taken") << "a file";
  e2e::RunResult bad = Run({"--screenshots=taken", "A", "B", "*.DAT"});
  EXPECT_EQ(bad.status, 2) << bad.err;
  EXPECT_NE(bad.err.find("--screenshots: cannot make the folder taken"), std::string::npos)
      << bad.err;
  e2e::RunResult unwritable = Run({"--screenshot=no/such/dir/end.png", "3826"});
  EXPECT_EQ(unwritable.status, 1) << unwritable.err;
  EXPECT_NE(unwritable.err.find("no/such/dir/end.png"), std::string::npos) << unwritable.err;
}

TEST_F(CommandTest, PicturesAreNeverWrittenThroughALinkOrOverAFolderOrPipe) {
  const std::filesystem::path d = dir_.path();
  std::ofstream(d / "precious.txt") << "precious";
  std::filesystem::create_symlink(d / "precious.txt", d / "link.png");
  ASSERT_EQ(mkfifo((d / "pipe.png").c_str(), 0600), 0);
  std::filesystem::create_directory(d / "folder.png");
  struct Case {
    const char* file;
    const char* says;
  };
  const Case cases[] = {{"link.png", "a symbolic link"},
                        {"pipe.png", "not a regular file"},
                        {"folder.png", "a folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove(d / "s.txt");
    e2e::RunResult r =
        Run({"--keys={Ctrl-C}", "A", "B", "*.DAT", std::string("--screenshot=") + c.file});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string("--screenshot: cannot write ") + c.file + ": it is " + c.says),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(d / "s.txt")) << "refused before the run";
  }
  EXPECT_EQ(e2e::ReadAll(d / "precious.txt"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(d / "link.png"));
  EXPECT_TRUE(std::filesystem::is_fifo(d / "pipe.png"));
  EXPECT_TRUE(std::filesystem::is_directory(d / "folder.png"));

  // A link standing where the series would write its next picture.
  std::ofstream(d / "ONE.DAT") << "data";
  std::filesystem::create_directory(d / "shots");
  std::filesystem::create_symlink(d / "precious.txt", d / "shots" / "0002.png");
  e2e::RunResult series = Run({"--keys=x{Ctrl-C}", "--screenshots=shots", "A", "B", "*.DAT"});
  EXPECT_EQ(series.status, 1) << series.err;
  EXPECT_NE(series.err.find("0002.png: it is a symbolic link"), std::string::npos) << series.err;
  EXPECT_EQ(e2e::ReadAll(d / "precious.txt"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(d / "shots" / "0002.png"));
}

TEST_F(CommandTest, OptionsAfterTheWordsAndAfterDoubleDash) {
  std::ofstream(dir_.path() / "ONE.DAT") << "data";
  const std::filesystem::path tray = dir_.path() / "mytray";
  std::filesystem::create_directory(tray);
  e2e::RunResult r = RunFloppyset(
      {"A", "B", "*.DAT", "--keys={Enter}{next A}{Enter}", "--drive=A:" + tray.string()},
      dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing_support::Mlabel((tray / "disk-001.img").string()), "LAST1") << r.err;
  EXPECT_FALSE(
      std::filesystem::exists(dir_.path() / ".xdg" / "floppyset" / "trays" / "A" / "disk-001.img"))
      << "nothing in the default tray";

  // After --, what looks like an option is a word of the command line.
  e2e::RunResult words = Run({"--keys={Ctrl-C}", "--", "A", "B", "--help"});
  EXPECT_EQ(words.err.find("Usage: floppyset"), std::string::npos) << words.err;
  EXPECT_EQ(words.out.find("Usage: floppyset"), std::string::npos) << words.out;
}

TEST_F(CommandTest, ThePatternHintRepeatsTheUsersOptions) {
  for (const char* n : {"ONE.DAT", "TWO.DAT"}) std::ofstream(dir_.path() / n) << "data";
  e2e::RunResult r = RunFloppyset(
      {"A", "X", "ONE.DAT", "TWO.DAT", "--adapter=mda", "--drive", "A:my tray"}, dir_.path());
  EXPECT_NE(r.err.find("floppyset A X '*.DAT' --adapter=mda --drive 'A:my tray'\n"),
            std::string::npos)
      << r.err;
}

TEST_F(CommandTest, AfterARunTheDisksOfItsDriveAreTold) {
  const std::filesystem::path work = dir_.path() / "work";
  std::filesystem::create_directories(work);
  std::ofstream(work / "BIG.DAT") << testing_support::Bytes(2000000, 7);
  const std::filesystem::path tray = work / ".xdg" / "floppyset" / "trays" / "A";
  const std::string told =
      "Drive A: tray " + tray.string() + ": disk-001.img DISK1, disk-002.img LAST2\n";

  e2e::RunResult backup =
      RunFloppyset({"--keys={Enter}{next A}{Enter}{next A}{Enter}", "A", "B", "*.DAT"}, work);
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(backup.err, told) << "the default tray of the README, and only the run's drive";
  EXPECT_EQ(backup.out, "");

  const std::filesystem::path back = dir_.path() / "back";
  std::filesystem::create_directories(back);
  e2e::RunResult restore = RunFloppyset(
      {"--drive=A:" + tray.string() + "/disk-001.img," + tray.string() + "/disk-002.img",
       "--keys={Enter}{Enter}{next A}{Enter}", "a:", "R", "*.DAT"},
      back);
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.err, "Drive A: " + tray.string() + "/disk-001.img DISK1, " + tray.string() +
                             "/disk-002.img LAST2\n")
      << "a list of images is told by their paths";

  e2e::RunResult stopped = RunFloppyset({"--keys={Ctrl-C}", "A", "B", "*.DAT"}, work);
  EXPECT_EQ(stopped.err, "floppyset: backup stopped: no disk of the set was written\nDrive A: tray " +
                            tray.string() + ": no disk used\n")
      << "a run that was stopped tells what is incomplete and which disks it used: none";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"A", "X", "*.DAT"}, {"3826"}, {}, {"C", "B", "*.DAT"}}) {
    SCOPED_TRACE(words.empty() ? "no words" : words[0] + " " + (words.size() > 1 ? words[1] : ""));
    std::vector<std::string> args{"--keys={Ctrl-C}"};
    args.insert(args.end(), words.begin(), words.end());
    e2e::RunResult none = RunFloppyset(args, work);
    EXPECT_EQ(none.err.find("Drive "), std::string::npos) << none.err;
  }
}

}  // namespace
