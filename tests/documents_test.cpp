// What a user asks and finds in the documents: the restore's opening page
// says what is true of protected disks, and --help and the manual page
// answer how to restore some files, what a restore does to files that
// exist, what a set does not carry, where fsck.fat is, what the hidden
// notice is and what --columns does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/e2e_run.h"
#include "support/run_fixture.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A restore of a one-disk set whose disk is write-protected: the opening
// page does not ask for writable disks, and the disk is restored.
TEST(Documents, TheRestorePageSaysWhatIsTrueOfProtectedDisks) {
  e2e::TempDir t;
  const fs::path work = t.path() / "work", img = t.path() / "set.img";
  fs::create_directories(work);
  testing_support::Mformat(img, 1440, "LAST1");
  testing_support::Mput(img, "A.DAT", "aaa");
  const e2e::RunResult r =
      e2e::RunFloppyset({"--drive=A:" + img.string(), "--keys={protect A}{Enter}",
                         "--screens=" + (t.path() / "shots").string(), "A", "R", "*.DAT"},
                        work);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::ReadAll(work / "A.DAT"), "aaa");
  const e2e::Screen page =
      e2e::ReadScreen(t.path() / "shots" / "0001.txt", t.path() / "shots" / "0001.attr");
  ASSERT_EQ(page.text.size(), 25u);
  std::string text;
  for (int row = 1; row <= 25; ++row) text += page.Row(row) + "\n";
  EXPECT_NE(text.find("FLOPPYSET  -  RESTORE"), std::string::npos) << text;
  EXPECT_EQ(text.find("must not be write-protected"), std::string::npos) << text;
  EXPECT_NE(text.find("* The disks of the set are only read: a write-protected disk is"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("restored like any other. Protect them to keep the set safe."),
            std::string::npos)
      << text;
}

// Each answer as --help and as the manual page (formatted by man, its lines
// joined) give it.
TEST(Documents, HelpAndTheManualPageAnswerWhatUsersAsk) {
  const e2e::RunResult help = e2e::RunFloppyset({"--help"}, fs::temp_directory_path());
  ASSERT_EQ(help.status, 0);
  const fattest::CommandResult man =
      fattest::Shell("MANWIDTH=2000 man -l " +
                     fattest::Quote(std::string(FLOPPYSET_SOURCE_DIR) + "/docs/floppyset.1") +
                     " 2>&1 | tr -s ' '");
  ASSERT_EQ(man.status, 0) << man.output;
  // Both texts with their line ends and runs of blanks made single blanks.
  auto joined = [](std::string text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') c = ' ';
      if (c == ' ' && !out.empty() && out.back() == ' ') continue;
      out += c;
    }
    return out;
  };
  const std::string helpText = joined(help.out), manText = joined(man.output);
  struct Row {
    const char* name;
    std::string help, man;  // what each says
  };
  const Row rows[] = {
      {"how to restore some files",
       "floppyset A R 'REPORT.DAT' restores only the files of the set that match",
       "floppyset A R 'REPORT.DAT' restores only the files of the set that match the pattern"},
      {"one file out of a set",
       "floppyset --skip-unmatched A R 'REPORT.DAT' takes one file out of a set",
       "does not hold it, give --skip-unmatched: floppyset --skip-unmatched A R 'REPORT.DAT'"},
      {"what a restore does to files that exist",
       "A file of the same name in the working directory is replaced once its copy is whole",
       "renamed over the file of its name once its last part is in"},
      {"what a set does not carry",
       "no subfolders, no hidden files (names that begin with a point), no modification times",
       "no subfolders (a folder the pattern matches is named after the backup), no hidden files"},
      {"modification times", "a restored file has the time of its restore",
       "The set holds no modification times: a restored file has the time of its restore."},
      {"where fsck.fat is", "/usr/sbin/fsck.fat -n disk-001.img checks an image",
       "installed as /usr/sbin/fsck.fat, which a user's PATH may lack"},
      {"the hidden notice",
       "the hidden notice: the program's name, version and credits, which floppyset 3826 shows",
       "the hidden notice: floppyset 3826 shows the program's name, its version and a line of "
       "credit"},
      {"--columns", "--columns=40|80 the emulated screen's width: 40 columns",
       "--columns=40|80 The emulated screen's width: 40 columns"},
      {"piped output and --headless", "Piped output still shows the screen on the terminal",
       "A run whose standard output or error is piped (| tee log) but that has a terminal shows "
       "its screen on the terminal"},
  };
  for (const Row& row : rows) {
    EXPECT_NE(helpText.find(row.help), std::string::npos) << row.name << " in --help";
    EXPECT_NE(manText.find(row.man), std::string::npos) << row.name << " in the manual page";
  }
  EXPECT_NE(e2e::ReadAll(std::string(FLOPPYSET_SOURCE_DIR) + "/README.md").find("--columns=40"),
            std::string::npos)
      << "--columns in the README";
}

}  // namespace
