// What a restore does to the files that stand in the working directory: the
// real program, headless, with its exit status, its lines on stderr, every
// file of the folders afterwards and the disks it read unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/temporary.h"
#include "support/dead_pid.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/run_fixture.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadAll;
using e2e::WriteFile;
using testing_support::Bytes;
using testing_support::Mformat;
using testing_support::Mput;
using testsupport::DeadPid;

// Every file under dir (its path below dir) and its bytes.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = ReadAll(e.path());
  }
  return out;
}

struct Place {
  fs::path root, work, outside;
  fs::path Image(int n) const { return root / ("disk-" + std::to_string(n) + ".img"); }
};

TEST(RestoreWhole, ExistingFilesLinksAndDisks) {
  const std::string part1 = Bytes(10000, 3), part2 = Bytes(5000, 4), big = Bytes(200000, 5);
  const std::string good = Bytes(30000, 6);
  std::string deadTemporary;
  // A set of two disks whose BIG.DAT goes on from disk 1 onto disk 2.
  const auto twoDisks = [&](const Place& p) {
    Mformat(p.Image(1), 1440, "DISK1");
    Mput(p.Image(1), "A.DAT", "aaa");
    Mput(p.Image(1), "BIG.DAT", part1);
    Mformat(p.Image(2), 1440, "LAST2");
    Mput(p.Image(2), "BIG.DAT", part2);
  };
  const auto oneDisk = [&](const Place& p, const std::string& name, const std::string& bytes) {
    Mformat(p.Image(1), 1440, "LAST1");
    Mput(p.Image(1), name, bytes);
  };
  struct Case {
    const char* name;
    std::function<void(const Place&)> setup;
    std::string command;  // run in work; {drive} is the --drive option of the images
    int status;
    std::vector<std::string> told;                                          // lines on stderr
    std::function<std::map<std::string, std::string>(const Place&)> after;  // every file of root
  } cases[] = {
      {"a hard link to a file outside",
       [&](const Place& p) {
         oneDisk(p, "PRECIOUS.TXT", "restored");
         WriteFile(p.outside / "precious.txt", "precious");
         fs::create_hard_link(p.outside / "precious.txt", p.work / "PRECIOUS.TXT");
       },
       "{drive} --keys={Enter} A R '*.TXT'",
       0,
       {},
       [&](const Place&) {
         return std::map<std::string, std::string>{{"disk-1.img", ""},
                                                   {"outside/precious.txt", "precious"},
                                                   {"work/PRECIOUS.TXT", "restored"}};
       }},
      {"stopped at message 7 over an existing good file",
       [&](const Place& p) {
         twoDisks(p);
         WriteFile(p.work / "BIG.DAT", good);
       },
       "{drive} --keys={Enter}{Ctrl-C} A R '*.DAT'",
       4,
       {"floppyset: restore stopped after disk 1: BIG.DAT continues on disk 2 and is incomplete",
        "floppyset: BIG.DAT was not restored whole: the file there is kept as it was, and the "
        "bytes restored of it so far are in BIG.DAT.incomplete"},
       [&](const Place&) {
         return std::map<std::string, std::string>{{"disk-1.img", ""},
                                                   {"disk-2.img", ""},
                                                   {"work/A.DAT", "aaa"},
                                                   {"work/BIG.DAT", good},
                                                   {"work/BIG.DAT.incomplete", part1}};
       }},
      {"stopped at message 7 over no file",
       [&](const Place& p) { twoDisks(p); },
       "{drive} --keys={Enter}{Ctrl-C} A R '*.DAT'",
       4,
       {"floppyset: restore stopped after disk 1: BIG.DAT continues on disk 2 and is incomplete",
        "floppyset: BIG.DAT is incomplete: the bytes restored of it so far stand under its name"},
       [&](const Place&) {
         return std::map<std::string, std::string>{{"disk-1.img", ""},
                                                   {"disk-2.img", ""},
                                                   {"work/A.DAT", "aaa"},
                                                   {"work/BIG.DAT", part1}};
       }},
      // BIG.DAT fills the disk's data area from sector 33; sector 325 is
      // in its eighth piece of 20000 bytes, so seven are in when it fails.
      {"a worn sector in mid-file over an existing file",
       [&](const Place& p) {
         oneDisk(p, "BIG.DAT", big);
         WriteFile(p.work / "BIG.DAT", good);
       },
       "{drive} '--keys={bad A:325-325}{Enter}' A R '*.DAT'",
       1,
       {"sector 325 of disk-1.img cannot be read: the disk is worn there",
        "floppyset: BIG.DAT was not restored whole: the file there is kept as it was, and the "
        "bytes restored of it so far are in BIG.DAT.incomplete"},
       [&](const Place&) {
         return std::map<std::string, std::string>{
             {"disk-1.img", ""},
             {"work/BIG.DAT", good},
             {"work/BIG.DAT.incomplete", big.substr(0, 140000)}};
       }},
      {"no room (a file size limit) over an existing file",
       [&](const Place& p) {
         oneDisk(p, "BIG.DAT", big);
         WriteFile(p.work / "BIG.DAT", good);
       },
       "ulimit -f 100; exec {binary} {drive} --keys={Enter} A R '*.DAT'",
       1,
       {"/BIG.DAT): no room (the disk is full, or a file size limit "
        "such as ulimit -f is reached); the file there was kept as it was"},
       [&](const Place&) {
         return std::map<std::string, std::string>{{"disk-1.img", ""}, {"work/BIG.DAT", good}};
       }},
      {"a read-only existing file",
       [&](const Place& p) {
         oneDisk(p, "A.DAT", "new");
         WriteFile(p.work / "A.DAT", "old");
         fs::permissions(p.work / "A.DAT", fs::perms::owner_read | fs::perms::group_read);
       },
       "{drive} --keys={Enter} A R '*.DAT'",
       1,
       {"/A.DAT): it is read-only"},
       [&](const Place&) {
         return std::map<std::string, std::string>{{"disk-1.img", ""}, {"work/A.DAT", "old"}};
       }},
      {"the tray is the working directory",
       [&](const Place& p) {
         Mformat(p.work / "disk-001.img", 1440, "LAST1");
         Mput(p.work / "disk-001.img", "DISK-001.IMG", "not an image");
       },
       "--drive=A:. --keys={Enter} A R '*.IMG'",
       2,
       {"is the working directory: a run never writes its files among its own disks; give a "
        "tray folder of its own"},
       [&](const Place&) {
         return std::map<std::string, std::string>{{"work/disk-001.img", ""}};
       }},
      {"a tray image hard-linked into the working directory under a name of the set",
       [&](const Place& p) {
         fs::create_directories(p.root / "tray");
         Mformat(p.root / "tray" / "disk-001.img", 1440, "LAST1");
         Mput(p.root / "tray" / "disk-001.img", "SET.DAT", "set");
         fs::create_hard_link(p.root / "tray" / "disk-001.img", p.work / "SET.DAT");
       },
       "--drive=A:../tray --keys={Enter} A R '*.DAT'",
       1,
       {"floppyset: the working file SET.DAT is the disk ../tray/disk-001.img of drive A: (the "
        "same file), which the run never writes; nothing was written to it"},
       [&](const Place&) {
         return std::map<std::string, std::string>{{"tray/disk-001.img", ""}, {"work/SET.DAT", ""}};
       }},
      {"an image inserted from elsewhere and taken out again, hard-linked under a name of the "
       "set",
       [&](const Place& p) {
         oneDisk(p, "SET.DAT", "set");
         Mformat(p.outside / "other.img", 1440, "OTHER");
         fs::create_hard_link(p.outside / "other.img", p.work / "SET.DAT");
       },
       "{drive} '--keys={insert A:../outside/other.img}{next A}{Enter}' A R '*.DAT'",
       1,
       {"floppyset: the working file SET.DAT is the disk ../outside/other.img of drive A: (the "
        "same file), which the run never writes; nothing was written to it"},
       [&](const Place&) {
         return std::map<std::string, std::string>{
             {"disk-1.img", ""}, {"outside/other.img", ""}, {"work/SET.DAT", ""}};
       }},
      {"a killed restore's temporary, removed by the next run",
       [&](const Place& p) {
         oneDisk(p, "A.DAT", "aaa");
         deadTemporary = "." + std::string("A.DAT.") + std::to_string(DeadPid()) + ".part";
         WriteFile(p.work / deadTemporary, "half");
         // One of a writer that lives (this test) stays.
         WriteFile(p.work / pc::temporary::NameFor("B.DAT"), "mine");
       },
       "{drive} --keys={Enter} A R '*.DAT'",
       0,
       {},
       [&](const Place&) {
         return std::map<std::string, std::string>{
             {"disk-1.img", ""},
             {"work/A.DAT", "aaa"},
             {"work/" + pc::temporary::NameFor("B.DAT"), "mine"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir t;
    const Place p{t.path(), t.path() / "work", t.path() / "outside"};
    fs::create_directories(p.work);
    fs::create_directories(p.outside);
    c.setup(p);
    // The disks as they were: every image must be unchanged.
    std::map<std::string, std::string> before = Files(p.root);
    std::string drive = "--drive=A:" + fattest::Quote(p.Image(1).string());
    if (fs::exists(p.Image(2))) drive += "," + fattest::Quote(p.Image(2).string());
    std::string command = c.command;
    if (command.find("{binary}") == std::string::npos) command = "exec {binary} " + command;
    command.replace(command.find("{binary}"), 8, fattest::Quote(FLOPPYSET_BINARY) + " --headless");
    if (const size_t at = command.find("{drive}"); at != std::string::npos)
      command.replace(at, 7, drive);
    const fattest::CommandResult run = fattest::Shell(
        "cd " + fattest::Quote(p.work.string()) + " && HOME=" + fattest::Quote(p.root.string()) +
        " XDG_DATA_HOME=" + fattest::Quote(p.root.string()) + " sh -c " + fattest::Quote(command) +
        " 2>" + fattest::Quote((p.root / "err.txt").string()));
    const std::string err = ReadAll(p.root / "err.txt");
    fs::remove(p.root / "err.txt");
    EXPECT_EQ(run.status, c.status) << err;
    for (const std::string& line : c.told) {
      EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    }
    std::map<std::string, std::string> expected = c.after(p);
    // An image (given empty) stays as it was.
    for (auto& [name, bytes] : expected) {
      if (bytes.empty() && before.count(name)) bytes = before[name];
    }
    EXPECT_TRUE(Files(p.root) == expected) << err;
    for (const auto& [name, bytes] : Files(p.root)) {
      EXPECT_TRUE(expected.count(name)) << "left: " << name;
    }
  }
}

// A restore in a real terminal (tmux), over a good BIG.DAT, that goes away
// while it waits at message 7 for disk 2: BIG.DAT's new copy holds disk 1's
// part then.
class InATerminal : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work);
    Mformat(Image(1), 1440, "DISK1");
    Mput(Image(1), "A.DAT", "aaa");
    Mput(Image(1), "BIG.DAT", part1);
    Mformat(Image(2), 1440, "LAST2");
    Mput(Image(2), "BIG.DAT", part2);
    WriteFile(work / "BIG.DAT", good);
    disks = ReadAll(Image(1)) + ReadAll(Image(2));
    tmux = std::make_unique<e2e::TmuxSession>(t.path(), 100, 30);
    if (!tmux->ok()) GTEST_SKIP() << "tmux cannot start here";
  }
  fs::path Image(int n) const { return t.path() / ("disk-" + std::to_string(n) + ".img"); }
  // Starts the restore in work through sh -c script, where {run} stands
  // for the program and its words (its stderr into err.txt); the shell's
  // status after it goes into status.txt. Returns at message 7.
  void StartToMessage7(const std::string& script) {
    std::string run = fattest::Quote(FLOPPYSET_BINARY) +
                      " --drive=A:" + fattest::Quote(Image(1).string()) + "," +
                      fattest::Quote(Image(2).string()) + " A R '*.DAT' 2>../err.txt";
    std::string command = script;
    command.replace(command.find("{run}"), 5, run);
    tmux->Type("cd work && sh -c " + fattest::Quote(command) + "; echo $?" +
               e2e::TmuxSession::Into("../status.txt"));
    ASSERT_TRUE(tmux->WaitForText("Press any key to continue...")) << tmux->Capture();
    tmux->Keys("Enter");
    ASSERT_TRUE(tmux->WaitForText("Insert disk 2 of the backup set")) << tmux->Capture();
  }
  // The disks stay as they were.
  void ExpectDisksUnchanged() {
    EXPECT_TRUE(ReadAll(Image(1)) + ReadAll(Image(2)) == disks) << "a disk was written";
  }

  e2e::TempDir t;
  const fs::path work = t.path() / "work";
  const std::string part1 = Bytes(10000, 3), part2 = Bytes(5000, 4), good = Bytes(30000, 6);
  std::string disks;
  std::unique_ptr<e2e::TmuxSession> tmux;
};

// The terminal closed: SIGHUP stops the run as Ctrl-C does, and the old
// file stays whole with the bytes restored of it beside it, named on stderr.
TEST_F(InATerminal, AClosedTerminalAtMessage7KeepsTheOldFileWhole) {
  // The shell that waits for the program outlives the hangup to tell its status.
  StartToMessage7("trap : HUP; {run}; echo $? > ../run.part && mv ../run.part ../run.txt");
  tmux->Close();
  ASSERT_TRUE(tmux->WaitForFile(t.path() / "run.txt"));
  EXPECT_EQ(ReadAll(t.path() / "run.txt"), "4\n");
  const std::string err = ReadAll(t.path() / "err.txt");
  for (const char* line :
       {"floppyset: restore stopped after disk 1: BIG.DAT continues on disk 2 and is incomplete "
        "(SIGHUP stopped the run)",
        "floppyset: BIG.DAT was not restored whole: the file there is kept as it was, and the "
        "bytes restored of it so far are in BIG.DAT.incomplete"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
  EXPECT_TRUE(Files(work) ==
              (std::map<std::string, std::string>{
                  {"A.DAT", "aaa"}, {"BIG.DAT", good}, {"BIG.DAT.incomplete", part1}}))
      << err;
  ExpectDisksUnchanged();
}

// Killed outright, the run leaves BIG.DAT's new copy under its temporary
// name and the old file whole; the next run in the folder finds its writer
// dead and removes it.
TEST_F(InATerminal, AKilledRestoresTemporaryIsRemovedByTheNextRun) {
  StartToMessage7("echo $$ > ../pid.part && mv ../pid.part ../pid.txt && exec {run}");
  ASSERT_TRUE(tmux->WaitForFile(t.path() / "pid.txt"));
  const pid_t pid = std::stoi(ReadAll(t.path() / "pid.txt"));
  ASSERT_GT(pid, 1);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The status is told once the shell has reaped the program.
  ASSERT_TRUE(tmux->WaitForFile(t.path() / "status.txt"));
  EXPECT_EQ(ReadAll(t.path() / "status.txt"), std::to_string(128 + SIGKILL) + "\n");
  const std::string leftover = "." + std::string("BIG.DAT.") + std::to_string(pid) + ".part";
  EXPECT_TRUE(Files(work) == (std::map<std::string, std::string>{
                                 {"A.DAT", "aaa"}, {"BIG.DAT", good}, {leftover, part1}}));
  // The next run restores the whole set, and the leftover is gone.
  const e2e::RunResult next =
      e2e::RunFloppyset({"--headless", "--drive=A:" + Image(1).string() + "," + Image(2).string(),
                         "--keys={Enter}{next A}{Enter}", "A", "R", "*.DAT"},
                        work);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(Files(work) ==
              (std::map<std::string, std::string>{{"A.DAT", "aaa"}, {"BIG.DAT", part1 + part2}}))
      << next.err;
  ExpectDisksUnchanged();
}

// A set that holds a message file: the restore puts it in the working
// directory and says so; the next run there takes its texts from it and
// names it.
TEST(RestoreWhole, AMessageFileFromTheSetIsTold) {
  e2e::TempDir t;
  const fs::path work = t.path() / "work", img = t.path() / "set.img";
  fs::create_directories(work);
  std::string mes = ReadAll(fs::path(FLOPPYSET_BINARY).parent_path() / "data" / "Warn.mes");
  ASSERT_GT(mes.size(), 200u);
  mes[mes.size() - 3] = mes[mes.size() - 3] == 'x' ? 'y' : 'x';  // a text of its own
  Mformat(img, 1440, "LAST1");
  Mput(img, "WARN.MES", mes);
  const e2e::RunResult restore = e2e::RunFloppyset(
      {"--headless", "--drive=A:" + img.string(), "--keys={Enter}", "A", "R", "*.MES"}, work);
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_NE(restore.err.find("floppyset: the working directory now holds the message file "
                             "WARN.MES from the set: later runs there take their texts from it"),
            std::string::npos)
      << restore.err;
  EXPECT_EQ(ReadAll(work / "WARN.MES"), mes);
  fs::create_directories(work / "tray");
  const e2e::RunResult backup = e2e::RunFloppyset(
      {"--headless", "--drive=A:" + (t.path() / "tray").string(), "A", "B", "*.DAT"}, work);
  EXPECT_NE(
      backup.err.find("floppyset: the run took its texts from " + (work / "WARN.MES").string() +
                      " in the working directory, not from the installed message file"),
      std::string::npos)
      << backup.err;
}

}  // namespace
