// What the real program says when a run cannot go on, as the user sees it
// on standard error: the working file by its DOS name and its host path with
// the host's cause, a worn sector in words with what to do, and what the
// disk tool's compare and dir say of a set, and a name spelled as the disk
// spells it in the runs' reports as in the tool's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Mformat;
using testing_support::Mput;

// A user without rights on root's files, for the rows that need one.
constexpr const char* kOtherUser = "nobody";

// The first line of err that starts with "floppyset: ".
std::string Reported(const std::string& err) {
  const size_t at = err.find("floppyset: ");
  if (at == std::string::npos) return {};
  return err.substr(at, err.find('\n', at) - at);
}

struct RefusedRow {
  const char* name;
  std::function<void(const fs::path& work)> arrange;
  bool otherUser;  // run as kOtherUser (needs root to start it so)
  // The report after "floppyset: Cannot create C:\A.DAT (WORK/A.DAT): ";
  // {work} stands for the working directory.
  std::string cause;
};

TEST(Messages, ARefusedWorkingFileIsNamedByItsHostPathWithTheHostsCause) {
  const RefusedRow rows[] = {
      {"a folder of the name", [](const fs::path& w) { fs::create_directory(w / "A.DAT"); }, false,
       "it is a folder"},
      {"a read-only file",
       [](const fs::path& w) {
         e2e::WriteFile(w / "A.DAT", "old");
         fs::permissions(w / "A.DAT", fs::perms::owner_read | fs::perms::group_read);
       },
       false, "it is read-only"},
      {"another user's file",
       [](const fs::path& w) {
         e2e::WriteFile(w / "A.DAT", "old");
         fs::permissions(w, fs::perms::all);
       },
       true, std::string("user ") + kOtherUser + " may not write it"},
      {"a folder the user may not write in", [](const fs::path&) {}, true,
       std::string("user ") + kOtherUser + " may not make files in the folder {work}"},
  };
  for (const RefusedRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.otherUser && geteuid() != 0) {
      std::cout << "skipped: " << row.name << " (starting a run as another user needs root)\n";
      continue;
    }
    e2e::TempDir t;
    const fs::path work = t / "work", tray = t / "tray";
    fs::create_directories(work);
    fs::create_directories(tray);
    Mformat(tray / "disk-001.img", 1440, "LAST1");
    Mput(tray / "disk-001.img", "A.DAT", "new");
    row.arrange(work);
    std::string err;
    int status = -1;
    if (row.otherUser) {
      // The other user reaches the tray and the working directory; the
      // images are its to lock.
      fs::permissions(t.path(), fs::perms::all);
      fs::permissions(tray, fs::perms::all);
      fs::permissions(tray / "disk-001.img", fs::perms::all);
      const auto r = fattest::Shell(
          "cd " + fattest::Quote(work) + " && setpriv --reuid=" + kOtherUser + " --regid=$(id -g " +
          kOtherUser + ") --clear-groups env HOME=" + fattest::Quote(t.path()) + " " +
          fattest::Quote(std::string(FLOPPYSET_BINARY)) + " --headless --drive=A:" +
          fattest::Quote(tray) + " --keys={Enter} A R '*.DAT' 2>&1 >/dev/null");
      status = r.status;
      err = r.output;
    } else {
      const auto r = e2e::RunFloppyset(
          {"--headless", "--drive=A:" + tray.string(), "--keys={Enter}", "A", "R", "*.DAT"}, work);
      status = r.status;
      err = r.err;
    }
    std::string cause = row.cause;
    if (const size_t at = cause.find("{work}"); at != std::string::npos) {
      cause.replace(at, 6, work.string());
    }
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(Reported(err),
              "floppyset: Cannot create C:\\A.DAT (" + (work / "A.DAT").string() + "): " + cause)
        << err;
    // The hint of a full directory is for a disk whose directory is full.
    EXPECT_EQ(err.find("the directory is full"), std::string::npos) << err;
  }
}

TEST(Messages, AWornSectorIsToldOnceInWordsWithWhatToDo) {
  e2e::TempDir t;
  const fs::path work = t / "work", tray = t / "tray";
  fs::create_directories(work);
  fs::create_directories(tray);
  e2e::WriteFile(work / "A.DAT", std::string(1000000, 'a'));
  e2e::WriteFile(work / "B.DAT", std::string(1000000, 'b'));
  const auto r = e2e::RunFloppyset(
      {"--headless", "--drive=A:" + tray.string(),
       "--keys={Enter}{next A}{Enter}{next A}{bad A:100-100}{Enter}", "A", "B", "*.DAT"},
      work);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Reported(r.err),
            "floppyset: Drive A: sector 100 of disk-002.img cannot be written: the disk is worn "
            "there; use another disk (while writing A:\\B.DAT)")
      << r.err;
  EXPECT_EQ(r.err.find("sector not found"), std::string::npos) << r.err;
}

TEST(Messages, CompareAndDirSayWhatTheSetHoldsInTheUsersWords) {
  e2e::TempDir t;
  const fs::path work = t / "work", tray = t / "tray";
  fs::create_directories(work);
  fs::create_directories(tray);
  // BIG.DAT begins on disk 1 and ends on disk 2; café.dat keeps its case.
  const std::string big(5000, 'x');
  Mformat(tray / "disk-001.img", 1440, "DISK1");
  Mformat(tray / "disk-002.img", 1440, "LAST2");
  Mput(tray / "disk-001.img", "BIG.DAT", big.substr(0, 3000));
  Mput(tray / "disk-002.img", "BIG.DAT", big.substr(3000));
  Mput(tray / "disk-002.img", "caf\xc3\xa9.dat", "hi");
  e2e::WriteFile(work / "BIG.DAT", big);

  const auto tool = fattest::Quote(fattest::DiskTool());
  const auto onlyTwo = fattest::Shell("cd " + fattest::Quote(work) + " && " + tool + " compare " +
                                      fattest::Quote(tray / "disk-002.img"));
  EXPECT_EQ(onlyTwo.status, 1) << onlyTwo.output;
  EXPECT_NE(onlyTwo.output.find("BIG.DAT is incomplete: disk 1 is missing (the file may begin "
                                "there)"),
            std::string::npos)
      << onlyTwo.output;
  EXPECT_NE(onlyTwo.output.find("caf\xc3\xa9.dat is not in " + work.string() + "\n"),
            std::string::npos)
      << onlyTwo.output;
  EXPECT_EQ(onlyTwo.output.find("differs at byte 0"), std::string::npos) << onlyTwo.output;
  EXPECT_EQ(onlyTwo.output.find(" in ."), std::string::npos) << onlyTwo.output;

  // One spelling of the name in check and dir.
  const auto check = fattest::Shell(tool + " check " + fattest::Quote(tray));
  EXPECT_NE(check.output.find("caf\xc3\xa9.dat "), std::string::npos) << check.output;
  const auto dir = fattest::Shell(tool + " dir " + fattest::Quote(tray / "disk-002.img"));
  EXPECT_NE(dir.output.find("caf\xc3\xa9     dat "), std::string::npos) << dir.output;
}

TEST(Messages, TheRunsReportsSpellANameAsTheDiskDoes) {
  e2e::TempDir t;
  const fs::path tray = t / "tray";
  fs::create_directories(tray);
  // café.dat begins on disk 1 and ends on disk 2, in lower case as mtools
  // writes a lower-case name.
  const std::string cafe = "caf\xc3\xa9.dat", big(5000, 'x');
  Mformat(tray / "disk-001.img", 1440, "DISK1");
  Mformat(tray / "disk-002.img", 1440, "LAST2");
  Mput(tray / "disk-001.img", "A.DAT", "a");
  Mput(tray / "disk-001.img", cafe, big.substr(0, 3000));
  Mput(tray / "disk-002.img", cafe, big.substr(3000));

  const auto check =
      fattest::Shell(fattest::Quote(fattest::DiskTool()) + " check " + fattest::Quote(tray));
  EXPECT_NE(check.output.find(cafe + " "), std::string::npos) << check.output;

  const struct {
    const char* name;
    std::vector<std::string> args;  // before A R *.*
    std::string told;               // the line after the run
  } rows[] = {
      {"stopped after the disk the file goes on from",
       {"--keys={Enter}{Ctrl-C}"},
       "floppyset: restore stopped after disk 1: " + cafe +
           " continues on disk 2 and is incomplete"},
      {"started past the disk the file begins on",
       {"--first-disk=2", "--keys={Enter}{next A}{Enter}"},
       "floppyset: restore started at disk 2: disk 2 read; " + cafe +
           " continues from disk 1, which was not read, and is incomplete"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path work = t / "work";
    fs::remove_all(work);
    fs::create_directories(work);
    std::vector<std::string> args = {"--headless", "--drive=A:" + tray.string()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), {"A", "R", "*.*"});
    const e2e::RunResult r = e2e::RunFloppyset(args, work);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(Reported(r.err), row.told) << r.err;
    EXPECT_EQ(r.err.find("CAF"), std::string::npos) << r.err;
  }
}

}  // namespace
