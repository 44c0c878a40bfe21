// What the real program writes on stderr cannot be forged, and every end is
// told: its exit status and every line of its errors for names, words and
// options that hold line ends and escapes, for a code page letter in a
// pattern, for reports into a closed pipe, and for a termination signal in
// the middle of a restore.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadAll;
using e2e::WriteFile;
using testing_support::Mformat;
using testing_support::Mput;

// text with every "@" replaced by root's path.
std::string At(std::string text, const fs::path& root) {
  for (size_t at = 0; (at = text.find('@', at)) != std::string::npos;) {
    text.replace(at, 1, root.string());
    at += root.string().size();
  }
  return text;
}

// A set of one disk, LAST1, holding A.DAT, made as image (under a plain
// name first: the name itself may be the crafted part).
void OneDiskSet(const fs::path& image) {
  const fs::path plain = image.parent_path() / "plain.img";
  Mformat(plain, 1440, "LAST1");
  Mput(plain, "A.DAT", "aaa");
  fs::rename(plain, image);
}

const char* const kTryHelp = "Try 'floppyset --help' for more information.\n";
const char* const kUsage =
    "Usage: floppyset [MACHINE OPTION]... [--] DRIVE OPERATION PATTERN [/B]\n";

struct Case {
  const char* name;
  // Makes what the run needs under root (the working directory root/work
  // is there) and answers the arguments; "@" in them stands for root.
  std::function<std::vector<std::string>(const fs::path& root)> setup;
  int status;
  std::string err;  // all of stderr, "@" for root
};

TEST(Reports, EveryLineOnStderrShowsNamesWordsAndOptionsEscapedWithinIt) {
  const std::string tray = "--drive=A:@/tray";
  const Case cases[] = {
      {"a line end in an image's name",
       [](const fs::path& root) {
         OneDiskSet(root / "set\nDrive A: forged.img");
         return std::vector<std::string>{"--drive=A:@/set\nDrive A: forged.img", "--keys={Enter}",
                                         "A", "R", "*.DAT"};
       },
       0, "Drive A: @/set\\x0aDrive A: forged.img LAST1\n"},
      {"an escape in the name of a tray's image",
       [&](const fs::path& root) {
         fs::create_directories(root / "tray");
         OneDiskSet(root / "tray" / "\x1b]0;owned\x07.img");
         return std::vector<std::string>{tray, "--keys={Enter}", "A", "R", "*.DAT"};
       },
       0, "Drive A: tray @/tray: \\x1b]0;owned\\x07.img LAST1\n"},
      {"a line end and an escape in files a tray does not take",
       [&](const fs::path& root) {
         fs::create_directories(root / "tray");
         OneDiskSet(root / "tray" / "disk-1.img");
         WriteFile(root / "tray" / "notes\nfloppyset: forged.txt", "n");
         WriteFile(root / "tray" / "\x1b[2J.txt", "e");
         return std::vector<std::string>{tray, "--keys={Enter}", "A", "R", "*.DAT"};
       },
       0,
       "floppyset: tray @/tray: not taken (a tray takes *.img, *.ima, *.vfd and *.flp): "
       "\\x1b[2J.txt, notes\\x0afloppyset: forged.txt\n"
       "Drive A: tray @/tray: disk-1.img LAST1\n"},
      {"a line end and an escape in a tray folder the backup makes",
       [](const fs::path&) {
         return std::vector<std::string>{"--drive=A:@/new\n\x1b[1mtray", "--keys={Enter}", "A", "B",
                                         "*.DAT"};
       },
       4,
       "floppyset: no file matches *.DAT\n"
       "floppyset: made the tray folder @/new\\x0a\\x1b[1mtray for drive A:\n"
       "Drive A: tray @/new\\x0a\\x1b[1mtray: no disk used\n"},
      {"a line end and an escape in a refused word",
       [&](const fs::path&) {
         return std::vector<std::string>{tray, "A", "X\nforged\x1b[2J", "*.DAT"};
       },
       2,
       std::string("floppyset: the operation X\\x0aFORGED\\x1b[2J is neither B (back up) nor R "
                   "(restore)\n") +
           kUsage + kTryHelp},
      {"a line end and an escape in a file name the shell expanded",
       [&](const fs::path& root) {
         WriteFile(root / "work" / "ONE.DAT", "1");
         WriteFile(root / "work" / "t\nwo\x1b[2J.DAT", "2");
         return std::vector<std::string>{tray, "A", "X", "ONE.DAT", "t\nwo\x1b[2J.DAT"};
       },
       2,
       [] {
         const std::string warning =
             "floppyset: warning: the words after 'X' look like 2 file names (ONE.DAT, "
             "t\\x0awo\\x1b[2J.DAT) that the shell made from an unquoted pattern; only 'ONE.DAT' "
             "is taken as the pattern. Quote the pattern, for example:\n"
             "  floppyset A X '*.DAT' --headless --drive=A:@/tray\n";
         return warning + "floppyset: the operation X is neither B (back up) nor R (restore)\n" +
                kUsage + kTryHelp;
       }()},
      {"an escape in an unknown option",
       [](const fs::path&) {
         return std::vector<std::string>{"--\x1b]0;x\x07", "A", "B", "*.DAT"};
       },
       2, std::string("floppyset: unknown option '--\\x1b]0;x\\x07'\n") + kTryHelp},
      {"a line end in an unknown option",
       [](const fs::path&) {
         return std::vector<std::string>{"--a\nfloppyset: forged", "A", "B", "*.DAT"};
       },
       2, std::string("floppyset: unknown option '--a\\x0afloppyset: forged'\n") + kTryHelp},
      {"an escape as an unknown short option",
       [](const fs::path&) {
         return std::vector<std::string>{"-\x1b", "A", "B", "*.DAT"};
       },
       2,
       std::string(
           "floppyset: unknown option '-\\x1b' (the machine options are long options, --name)\n") +
           kTryHelp},
      {"an escape in a --drive value",
       [](const fs::path&) {
         return std::vector<std::string>{"--drive=\x1b[2J", "A", "B", "*.DAT"};
       },
       2,
       std::string("floppyset: --drive=\\x1b[2J: write the drive as L:PATH[,PATH...], for "
                   "example --drive=A:/tmp/tray\n") +
           kTryHelp},
      {"an escape in an --adapter value",
       [](const fs::path&) {
         return std::vector<std::string>{"--adapter=\x1b[2J", "A", "B", "*.DAT"};
       },
       2,
       std::string("floppyset: --adapter=\\x1b[2J: unknown adapter; give a code from 1 to 11 or "
                   "one of mda, hercules, cga, ega-mono, ega, vga-mono, vga, mcga-mono, mcga, "
                   "ega-std, vga-mono-colour\n") +
           kTryHelp},
      {"a line end in a --pointer value",
       [](const fs::path&) {
         return std::vector<std::string>{"--pointer=a\nb", "A", "B", "*.DAT"};
       },
       2, std::string("floppyset: --pointer=a\\x0ab: give none, driver or mute\n") + kTryHelp},
      {"a line end and an escape in a --keys-file path",
       [](const fs::path&) {
         return std::vector<std::string>{"--keys-file=@/no\n\x1b[2Jkeys", "A", "B", "*.DAT"};
       },
       2, std::string("floppyset: --keys-file: cannot read @/no\\x0a\\x1b[2Jkeys\n") + kTryHelp},
      {"a code page letter in a pattern that matches nothing",
       [&](const fs::path& root) {
         WriteFile(root / "work" / "A.DAT", "a");
         return std::vector<std::string>{tray, "--keys={Enter}", "A", "B", "\xC3\xA9*.DAT"};
       },
       4,
       "floppyset: no file matches \xC3\xA9*.DAT\n"
       "floppyset: made the tray folder @/tray for drive A:\n"
       "Drive A: tray @/tray: no disk used\n"},
  };
  for (const Case& c : cases) {
    e2e::TempDir t;
    const fs::path work = t.path() / "work";
    fs::create_directories(work);
    std::vector<std::string> args = {"--headless"};
    for (const std::string& a : c.setup(t.path())) args.push_back(At(a, t.path()));
    const e2e::RunResult r = e2e::RunFloppyset(args, work);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, At(c.err, t.path())) << c.name;
  }
}

// floppyset-disk's errors and reports: the same escaping, every line one line.
TEST(Reports, FloppysetDiskShowsWordsAndPathsEscapedWithinTheirLines) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string output;  // standard output and errors together
  };
  const std::string tryHelp = "Try 'floppyset-disk --help' for more information.\n";
  const Row rows[] = {
      {"an unknown option of compare",
       {"compare", "--x\x1b[2J\ny"},
       2,
       "floppyset-disk: unknown option --x\\x1b[2J\\x0ay\nUsage: floppyset-disk compare "
       "IMAGE|TRAY|DEVICE... [--dir DIR] [--pattern PATTERN]\n" +
           tryHelp},
      {"an unknown option",
       {"--x\x1b[2J\ny"},
       2,
       "floppyset-disk: unknown option --x\\x1b[2J\\x0ay\n" + tryHelp},
      {"an unknown command",
       {"f\x1b[2J\nx"},
       2,
       "floppyset-disk: unknown command f\\x1b[2J\\x0ax\n" + tryHelp},
      {"a missing image checked",
       {"check", "/nowhere/no\nSet complete\x1b[1m.img"},
       1,
       "\nProblem: /nowhere/no\\x0aSet complete\\x1b[1m.img: no such image\n"
       "Problem: no image is a disk of a backup set\n"
       "Set NOT complete: 0 disks, 0 files, 0 bytes; 2 problems\n"},
  };
  for (const Row& row : rows) {
    std::string line = fattest::Quote(fattest::DiskTool());
    for (const std::string& a : row.args) line += " " + fattest::Quote(a);
    const fattest::CommandResult r = fattest::Shell(line);
    EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.output;
    EXPECT_EQ(r.output, row.output) << row.name;
  }
}

// Reports written into a pipe that no one reads any more (floppyset ... |
// head, the reader gone): lost, and the run ends as it would have, with
// its own status, not killed by SIGPIPE.
TEST(Reports, AClosedPipeNeitherKillsTheRunNorChangesItsStatus) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int fd;  // the descriptor that is the closed pipe
    int status;
  };
  const Row rows[] = {
      {"the help into a closed standard output", {"--help"}, 1, 0},
      {"the version into a closed standard output", {"--version"}, 1, 0},
      {"a backup's reports into a closed standard error",
       {"--headless", "--keys={Enter}", "A", "B", "*.DAT"},
       2,
       4},
      {"a usage error into a closed standard error", {"--bogus"}, 2, 2},
  };
  for (const Row& row : rows) {
    e2e::TempDir t;
    const e2e::RunResult r = e2e::RunFloppysetIntoClosedPipe(row.args, t.path(), row.fd);
    EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.err;
    EXPECT_EQ(row.fd == 1 ? r.out : r.err, "") << row.name;
  }
}

// SIGTERM while a restore waits for disk 2 of the set, with a file continued
// there: the run stops as Ctrl-C stops it, says that the file is incomplete
// and where its bytes are (the old file of its name kept), and leaves the
// terminal as it was.
TEST(Reports, SigtermInTheMiddleOfARestoreTellsWhatIsIncomplete) {
  e2e::TempDir t;
  const fs::path work = t.path() / "work";
  fs::create_directories(work);
  e2e::TmuxSession tmux(work, 100, 30);
  if (!tmux.ok()) GTEST_SKIP() << "tmux cannot start here";
  Mformat(t.path() / "1.img", 1440, "DISK1");
  Mput(t.path() / "1.img", "A.DAT", "aaa");
  Mput(t.path() / "1.img", "BIG.DAT", "first part ");
  Mformat(t.path() / "2.img", 1440, "LAST2");
  Mput(t.path() / "2.img", "BIG.DAT", "second part");
  WriteFile(work / "BIG.DAT", "the old BIG.DAT");
  const auto into = [&](const char* file) {
    return e2e::TmuxSession::Into((t.path() / file).string());
  };
  tmux.Type("stty -a" + into("before.txt"));
  ASSERT_TRUE(tmux.WaitForFile(t.path() / "before.txt"));
  const std::string drive =
      "--drive=A:" + (t.path() / "1.img").string() + "," + (t.path() / "2.img").string();
  tmux.Type("sh -c \"echo \\$\\$" + into("pid.txt") + "; exec " + std::string(FLOPPYSET_BINARY) +
            " " + fattest::Quote(drive) + " A R '*.DAT' 2> ../err.txt\"; echo \"status=$?\"" +
            into("status.txt") + "; stty -a" + into("after.txt"));
  ASSERT_TRUE(tmux.WaitForText("Press any key to continue...")) << tmux.Capture();
  tmux.Type("x", false);
  ASSERT_TRUE(tmux.WaitForText("Insert disk 2 of the backup set")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitForFile(t.path() / "pid.txt"));
  const int pid = std::stoi(ReadAll(t.path() / "pid.txt"));
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(tmux.WaitForFile(t.path() / "after.txt")) << tmux.Capture();
  EXPECT_EQ(ReadAll(t.path() / "status.txt"), "status=4\n");
  EXPECT_EQ(ReadAll(t.path() / "err.txt"),
            "floppyset: restore stopped after disk 1: BIG.DAT continues on disk 2 and is "
            "incomplete (SIGTERM stopped the run)\n"
            "floppyset: BIG.DAT was not restored whole: the file there is kept as it was, and "
            "the bytes restored of it so far are in BIG.DAT.incomplete\n"
            "Drive A: " +
                (t.path() / "1.img").string() + " DISK1\n");
  EXPECT_EQ(ReadAll(t.path() / "after.txt"), ReadAll(t.path() / "before.txt"))
      << "the terminal's modes changed";
  EXPECT_EQ(ReadAll(work / "A.DAT"), "aaa");
  EXPECT_EQ(ReadAll(work / "BIG.DAT"), "the old BIG.DAT");
  EXPECT_EQ(ReadAll(work / "BIG.DAT.incomplete"), "first part ") << "disk 1's part";
}

}  // namespace
