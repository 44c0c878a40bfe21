// Disks that are the runs' own, with the real program: the same disk taken
// out and put back between two files and in mid-file, in a backup and in
// a restore, goes on; a copy of it (the same serial) is refused; the full
// disk left in at the prompt for the next is never erased; another set's
// disk 2 at a restore is named with status 4; on a loop device, a tab moved
// while the floppy stays in counts at the next prompt. Each case checks the
// exit status, the whole of stderr and what every disk holds afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/backup_set.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/fat_tools.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;

fattest::CommandResult DiskTool(const std::string& args) {
  return Shell(Quote(fattest::DiskTool()) + " " + args);
}

void Format(const fs::path& image, const std::string& size = "1.44M") {
  const auto r = DiskTool("format " + Quote(image.string()) + " --size=" + size);
  ASSERT_EQ(r.status, 0) << r.output;
}

// What a disk holds as mtools reads it: "LABEL: NAME.EXT size, ...".
std::string Listing(const fs::path& image) {
  const auto label = Shell("mlabel -s -i " + Quote(image.string()) + " ::");
  std::string out = label.output;
  const std::string is = "Volume label is ";
  if (const size_t at = out.find(is); at != std::string::npos) {
    out = out.substr(at + is.size());
    out = out.substr(0, out.find_first_of(" \n"));
  } else {
    out = "(no label)";
  }
  out += ":";
  std::istringstream dir(Shell("mdir -i " + Quote(image.string()) + " ::").output);
  std::string line;
  bool first = true;
  while (std::getline(dir, line)) {
    if (line.empty() || line[0] == ' ') continue;
    std::istringstream words(line);
    std::string name, ext, size;
    words >> name >> ext >> size;
    if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos) continue;
    out += (first ? " " : ", ") + name + "." + ext + " " + size;
    first = false;
  }
  return out;
}

std::vector<std::string> Listings(const fs::path& tray) {
  std::vector<std::string> out;
  for (const fs::path& image : e2e::TrayImages(tray)) out.push_back(Listing(image));
  return out;
}

// Sets the date of the label entry of a FAT floppy image, found through
// its boot sector.
void SetLabelDate(const fs::path& image, uint16_t date) {
  std::vector<uint8_t> b = fattest::ReadBytes(image);
  const auto word = [&](size_t at) { return static_cast<size_t>(b[at] | (b[at + 1] << 8)); };
  const size_t root = (word(14) + b[16] * word(22)) * word(11);
  for (size_t i = 0; i < word(17); ++i) {
    const size_t at = root + i * 32;
    if (b[at] == 0) break;
    if (b[at] == 0xE5 || b[at + 11] != 0x08) continue;
    b[at + 24] = static_cast<uint8_t>(date & 0xFF);
    b[at + 25] = static_cast<uint8_t>(date >> 8);
    fattest::WriteBytes(image, b);
    return;
  }
  ADD_FAILURE() << "no label in " << image;
}

// A backup of the sources in work onto a tray whose first disk is a blank
// of the size: a file bigger than one disk goes on on a blank that {next A}
// makes. Answers the run.
e2e::RunResult BackUp(const fs::path& work, const fs::path& tray, const std::string& size) {
  Format(tray / "disk-001.img", size);
  return e2e::RunFloppyset({"--headless", "--drive=A:" + tray.string(), "--disk-size=" + size,
                            "--keys={Enter}{next A}{Enter}", "A", "B", "*.DAT"},
                           work);
}

// Restores the set of the tray into a fresh folder; answers whether every
// source came back equal, with what differs in why.
bool RestoresEqual(const fs::path& tray, const fs::path& into,
                   const std::vector<e2e::SourceFile>& sources, std::string& why) {
  fs::create_directories(into);
  const e2e::RunResult r =
      e2e::RunFloppyset({"--headless", "--drive=A:" + tray.string(),
                         "--keys={Enter}{next A}{Enter}{next A}{Enter}", "A", "R", "*.DAT"},
                        into);
  why = "restore status " + std::to_string(r.status) + ": " + r.err;
  if (r.status != 0) return false;
  for (const e2e::SourceFile& s : sources) {
    if (e2e::ReadAll(into / s.name) != s.bytes) {
      why = s.name + " restored unequal";
      return false;
    }
  }
  return true;
}

const std::string kChanged =
    "floppyset: the disk in drive A: was changed without being asked for: disk 1 of the set "
    "(labelled DISK1) is expected there; nothing was written on the disk now in the drive\n";
const std::string kOwnDisk = "floppyset: note: this is disk 1 of the set being written\n";

// A backup of A.DAT (one piece) and B.DAT (five): the first poll comes
// after A.DAT's last piece, the second after B.DAT's first.
TEST(OwnDisks, ABackupTakesItsDiskPutBackAndRefusesACopy) {
  struct Row {
    const char* name;
    std::string keys;  // after the notice page's key; DISK1 stands for disk 1, COPY for its copy
    int status;
    std::string err;  // the tray's summary line follows
    std::vector<std::string> disks;
  };
  const Row rows[] = {
      {"disk 1 put back after a file's last piece",
       "{polls 1}{insert A:DISK1}",
       0,
       "",
       {"LAST1: A.DAT 300, B.DAT 100000"}},
      {"disk 1 put back in mid-file",
       "{polls 2}{insert A:DISK1}",
       0,
       "",
       {"LAST1: A.DAT 300, B.DAT 100000"}},
      // The empty drive's free space reads as none: the run asks for disk 2,
      // disk 1 keeps the part written, and when it comes back it is told.
      {"disk 1 out in mid-file, back at the prompt that follows",
       "{polls 2}{eject A}{insert A:DISK1}{Enter}{next A}{Enter}",
       0,
       kOwnDisk,
       {"DISK1: A.DAT 300, B.DAT 20000", "LAST2: B.DAT 80000"}},
      {"a copy of blank disk 1 (the same serial) after a file's last piece",
       "{polls 1}{insert A:COPY}",
       1,
       kChanged,
       {"DISK1: A.DAT 300"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::TempDir t;
    const fs::path work = t / "work", tray = t / "tray", copy = t / "copy.img";
    fs::create_directories(work);
    fs::create_directories(tray);
    const fs::path disk1 = tray / "disk-001.img";
    Format(disk1);
    fs::copy_file(disk1, copy);
    const std::vector<uint8_t> copyBefore = fattest::ReadBytes(copy);
    const auto sources = e2e::WriteSourceFiles(work, {300, 100000}, 24);
    std::string keys = row.keys;
    for (const auto& [word, path] : {std::pair{"DISK1", disk1}, std::pair{"COPY", copy}}) {
      if (const size_t at = keys.find(word); at != std::string::npos)
        keys.replace(at, std::string(word).size(), path.string());
    }

    const e2e::RunResult r =
        e2e::RunFloppyset({"--headless", "--drive=A:" + tray.string(), "--keys={Enter}" + keys,
                           "--screen=" + (t / "screen.txt").string(), "A", "B", "*.DAT"},
                          work);

    std::string summary = "Drive A: tray " + tray.string() + ":";
    for (size_t i = 0; i < row.disks.size(); ++i) {
      summary += std::string(i == 0 ? " " : ", ") + "disk-00" + std::to_string(i + 1) + ".img " +
                 row.disks[i].substr(0, row.disks[i].find(':'));
    }
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.err, row.err + summary + "\n");
    EXPECT_EQ(Listings(tray), row.disks);
    EXPECT_TRUE(fattest::ReadBytes(copy) == copyBefore) << "the copy was written";
    const bool success =
        e2e::ReadAll(t / "screen.txt").find("BACK UP SUCCESSFUL") != std::string::npos;
    EXPECT_EQ(success, row.status == 0);
    if (row.status != 0) continue;
    const e2e::TrayState st = e2e::CheckTray(tray, sources);
    EXPECT_TRUE(st.problems.empty()) << e2e::JoinLines(st.problems);
    EXPECT_TRUE(st.complete);
    std::string why;
    EXPECT_TRUE(RestoresEqual(tray, t / "restored", sources, why)) << why;
  }
}

// A restore of a two-disk set of A.DAT (one piece) and B.DAT: the first
// poll comes after A.DAT's last piece, the second after B.DAT's first.
TEST(OwnDisks, ARestoreTakesItsDiskPutBackAndRefusesACopy) {
  e2e::TempDir t;
  const fs::path work = t / "work", tray = t / "tray", copy = t / "copy.img";
  fs::create_directories(work);
  fs::create_directories(tray);
  const auto sources = e2e::WriteSourceFiles(work, {300, 250000}, 31);
  const e2e::RunResult made = BackUp(work, tray, "160K");
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path disk1 = tray / "disk-001.img";
  fs::copy_file(disk1, copy);
  const std::vector<std::string> set = {"DISK1: A.DAT 300, B.DAT 159456", "LAST2: B.DAT 90544"};
  ASSERT_EQ(Listings(tray), set);
  const std::string summary =
      "Drive A: tray " + tray.string() + ": disk-001.img DISK1, disk-002.img LAST2\n";

  struct Row {
    const char* name;
    std::string keys;
    int status;
    std::string err;
    bool whole;  // every file restored equal; else A.DAT only
  };
  const Row rows[] = {
      {"disk 1 put back after a file's last piece",
       "{Enter}{polls 1}{insert A:" + disk1.string() + "}{next A}{Enter}", 0, summary, true},
      {"disk 1 put back in mid-file",
       "{Enter}{polls 2}{insert A:" + disk1.string() + "}{next A}{Enter}", 0, summary, true},
      // The part is open on disk 1: the copy fails its next read as DOS's
      // invalid disk change does.
      {"a copy of disk 1 in mid-file", "{Enter}{polls 2}{insert A:" + copy.string() + "}", 1,
       "floppyset: Drive A: invalid disk change (the disk in drive A: was changed while a file "
       "on it was open) while reading A:\\B.DAT\nfloppyset: B.DAT is incomplete: the bytes "
       "restored of it so far stand under its name\nDrive A: tray " +
           tray.string() + ": disk-001.img DISK1\n",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path into = t / (std::string("into ") + row.name);
    fs::create_directories(into);
    const e2e::RunResult r = e2e::RunFloppyset(
        {"--headless", "--drive=A:" + tray.string(), "--keys=" + row.keys, "A", "R", "*.DAT"},
        into);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(Listings(tray), set);
    EXPECT_EQ(Listing(copy), set[0]);
    EXPECT_TRUE(e2e::ReadAll(into / "A.DAT") == sources[0].bytes);
    if (row.whole) {
      EXPECT_TRUE(e2e::ReadAll(into / "B.DAT") == sources[1].bytes);
    } else {
      // A file that was not there keeps the bytes restored so far, and is told.
      EXPECT_FALSE(e2e::ReadAll(into / "B.DAT") == sources[1].bytes);
    }
  }
}

// The full disk left in at the prompt for disk 2, then Y (which erases a
// disk at message 2): message 3 both times, told on stderr; a blank then
// takes disk 2 and the set is whole.
TEST(OwnDisks, TheFullDiskLeftInIsNeverTakenForTheNext) {
  e2e::TempDir t;
  const fs::path work = t / "work", tray = t / "tray", shots = t / "shots";
  fs::create_directories(work);
  fs::create_directories(tray);
  const auto sources = e2e::WriteSourceFiles(work, {300, 250000}, 41);
  Format(tray / "disk-001.img", "160K");

  const e2e::RunResult r =
      e2e::RunFloppyset({"--headless", "--drive=A:" + tray.string(), "--disk-size=160K",
                         "--keys={Enter}{Enter}Y{next A}{Enter}", "--screens=" + shots.string(),
                         "--screen=" + (t / "screen.txt").string(), "A", "B", "*.DAT"},
                        work);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOwnDisk + kOwnDisk + "Drive A: tray " + tray.string() +
                       ": disk-001.img DISK1, disk-002.img LAST2\n");
  const std::vector<std::string> said = {"This disk is full.", "Nothing was erased",
                                         "Nothing was erased"};
  for (size_t i = 0; i < said.size(); ++i) {
    const std::string name = "000" + std::to_string(i + 2) + ".txt";
    EXPECT_NE(e2e::ReadAll(shots / name).find(said[i]), std::string::npos) << name;
  }
  EXPECT_NE(e2e::ReadAll(t / "screen.txt").find("BACK UP SUCCESSFUL"), std::string::npos);
  EXPECT_EQ(Listings(tray),
            (std::vector<std::string>{"DISK1: A.DAT 300, B.DAT 159456", "LAST2: B.DAT 90544"}));
  const e2e::TrayState st = e2e::CheckTray(tray, sources);
  EXPECT_TRUE(st.problems.empty()) << e2e::JoinLines(st.problems);
  EXPECT_TRUE(st.complete);
  std::string why;
  EXPECT_TRUE(RestoresEqual(tray, t / "restored", sources, why)) << why;
}

// At exactly 80 x 25 the terminal has no status row for the note: it is
// told on stderr once the terminal is given back; with a 26th row it is on
// the status line and not told again.
TEST(OwnDisks, TheTerminalTellsTheNoteItHadNoRowFor) {
  struct Row {
    const char* name;
    int height;
    bool told;
  };
  for (const Row row : {Row{"80 x 25", 25, true}, Row{"80 x 30", 30, false}}) {
    SCOPED_TRACE(row.name);
    e2e::TempDir t;
    const fs::path work = t / "work", tray = t / "tray";
    fs::create_directories(work);
    fs::create_directories(tray);
    e2e::WriteSourceFiles(work, {250000}, 81);
    Format(tray / "disk-001.img", "160K");
    e2e::TmuxSession tmux(t.path(), 80, row.height);
    if (!tmux.ok()) GTEST_SKIP() << "tmux cannot start here";
    tmux.Type("cd " + Quote(work.string()) + " && " + std::string(FLOPPYSET_BINARY) +
              " --drive=A:" + Quote(tray.string()) + " --disk-size=160K A B " + Quote("*.DAT") +
              " 2> " + Quote((t / "err.txt").string()) + "; echo \"status=$?\"" +
              e2e::TmuxSession::Into((t / "status.txt").string()));
    ASSERT_TRUE(tmux.WaitForText("Press any key to continue...")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("This disk is full.")) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("Nothing was erased")) << tmux.Capture();
    EXPECT_EQ(tmux.Capture().find("this is disk 1 of the set being written") != std::string::npos,
              !row.told)
        << tmux.Capture();
    tmux.Keys("C-c");
    ASSERT_TRUE(tmux.WaitForFile(t / "status.txt")) << tmux.Capture();
    EXPECT_EQ(e2e::ReadAll(t / "status.txt"), "status=4\n");
    const std::string err = e2e::ReadAll(t / "err.txt");
    EXPECT_EQ(err.find(kOwnDisk) != std::string::npos, row.told) << err;
  }
}

// Disk 2 of an older set with the right label, put in at the restore's
// prompt for disk 2: read, and named after the run with status 4.
TEST(OwnDisks, AnotherSetsDisk2AtARestoreIsNamed) {
  e2e::TempDir t;
  const fs::path oldWork = t / "old", newWork = t / "new", oldTray = t / "old tray",
                 newTray = t / "new tray", into = t / "into";
  for (const fs::path& d : {oldWork, newWork, oldTray, newTray, into}) fs::create_directories(d);
  const auto oldSources = e2e::WriteSourceFiles(oldWork, {300, 250000}, 51);
  const auto newSources = e2e::WriteSourceFiles(newWork, {300, 250000}, 61);
  ASSERT_EQ(BackUp(oldWork, oldTray, "160K").status, 0);
  ASSERT_EQ(BackUp(newWork, newTray, "160K").status, 0);
  for (const fs::path& image : e2e::TrayImages(oldTray)) {
    SetLabelDate(image, (20 << 9) | (6 << 5) | 1);  // 2000-06-01
  }
  const fs::path oldDisk2 = oldTray / "disk-002.img";
  const std::vector<uint8_t> before = fattest::ReadBytes(oldDisk2);

  const e2e::RunResult r =
      e2e::RunFloppyset({"--headless", "--drive=A:" + newTray.string(),
                         "--keys={Enter}{insert A:" + oldDisk2.string() + "}{Enter}",
                         "--screen=" + (t / "screen.txt").string(), "A", "R", "*.DAT"},
                        into);

  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.err,
            "floppyset: the set's disks may come from more than one set (disk 2's label is older "
            "than disk 1's): the files restored from them may mix backups\nDrive A: tray " +
                newTray.string() + ": disk-001.img DISK1, " + oldDisk2.string() + " LAST2\n");
  EXPECT_NE(e2e::ReadAll(t / "screen.txt").find("RESTORE SUCCESSFUL"), std::string::npos);
  EXPECT_TRUE(fattest::ReadBytes(oldDisk2) == before) << "a restore wrote on a disk";
  EXPECT_TRUE(e2e::ReadAll(into / "A.DAT") == newSources[0].bytes);
  EXPECT_TRUE(e2e::ReadAll(into / "B.DAT") ==
              newSources[1].bytes.substr(0, 159456) + oldSources[1].bytes.substr(159456));
}

// On a loop device set read-only while the run waits at its prompt for a
// writable disk, the tab moved back with the floppy left in: the next key
// finds the disk writable and the run goes on to its end.
TEST(OwnDisks, ATabMovedWhileTheFloppyStaysInCountsAtTheNextKey) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root: not tested here";
  e2e::TempDir t;
  const fs::path work = t / "work", image = t / "disk.img", into = t / "into";
  fs::create_directories(work);
  fs::create_directories(into);
  Format(image);
  const auto attach = Shell("losetup -f --show " + Quote(image.string()));
  const std::string device = attach.output.substr(0, attach.output.find('\n'));
  if (attach.status != 0 || device.rfind("/dev/loop", 0) != 0)
    GTEST_SKIP() << "losetup cannot attach a loop device here: " << attach.output;
  struct Detach {
    std::string device;
    ~Detach() { Shell("losetup -d " + Quote(device)); }
  } detach{device};
  ASSERT_EQ(Shell("blockdev --setro " + Quote(device)).status, 0);
  const auto sources = e2e::WriteSourceFiles(work, {300, 100000}, 71);
  e2e::TmuxSession tmux(t.path(), 100, 30);
  if (!tmux.ok()) GTEST_SKIP() << "tmux cannot start here";
  tmux.Type("cd " + Quote(work.string()) + " && " + std::string(FLOPPYSET_BINARY) + " --drive=A:" +
            device + " A B " + Quote("*.DAT") + " 2> " + Quote((t / "err.txt").string()) +
            "; echo \"status=$?\"" + e2e::TmuxSession::Into((t / "status.txt").string()));
  ASSERT_TRUE(tmux.WaitForText("Press any key to continue...")) << tmux.Capture();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("not write-protected,")) << tmux.Capture();
  ASSERT_EQ(Shell("blockdev --setrw " + Quote(device)).status, 0);
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForFile(t / "status.txt")) << tmux.Capture();
  const std::string err = e2e::ReadAll(t / "err.txt");
  if (err.find(" is in use by process ") != std::string::npos) GTEST_SKIP() << err;
  EXPECT_EQ(e2e::ReadAll(t / "status.txt"), "status=0\n") << err;
  EXPECT_EQ(err, "Drive A: " + device + " LAST1\n");
  EXPECT_EQ(Listing(image), "LAST1: A.DAT 300, B.DAT 100000");
  const auto fsck = Shell("fsck.fat -n " + Quote(image.string()));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

}  // namespace
