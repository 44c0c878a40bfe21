// Faults in the middle of a run: a disk taken out, write-protected, cut
// short or deleted while a file is copied; a working directory that turns
// read-only or vanishes; a host disk too full for a blank image. No run
// crashes or reports success for what it did not do, and the files that a
// run reads stay as they were.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>

#include "platform/drive.h"
#include "platform/drives/floppy.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::FsckClean;
using testing_support::Mformat;
using testing_support::Mget;
using testing_support::Mlabel;
using testing_support::Mput;
using testing_support::Outcome;
using testing_support::RunFixture;

const char kEnter = '\r';

// The files of the runs: 20 pieces of a backup, 11 of a restore, on one
// 1.44M disk.
struct DataFile {
  const char* name;
  size_t size;
  uint32_t seed;
};
const DataFile kFiles[] = {{"A.DAT", 100000, 1}, {"B.DAT", 200000, 2}, {"C.DAT", 90000, 3}};

void WriteSources(const fs::path& work) {
  for (const DataFile& f : kFiles)
    std::ofstream(work / f.name, std::ios::binary) << Bytes(f.size, f.seed);
}

// A one-disk set of kFiles made by mtools.
fs::path MakeSet(const fs::path& tray) {
  const fs::path img = tray / "1.img";
  Mformat(img, 1440, "LAST1");
  for (const DataFile& f : kFiles) Mput(img, f.name, Bytes(f.size, f.seed));
  return img;
}

std::vector<fs::path> Images(const fs::path& tray) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(tray)) {
    if (e.path().extension() == ".img") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Makes dir refuse new files, also to root (which ignores permission
// bits): the immutable attribute. Answers false when neither can be had.
bool MakeReadOnly(const fs::path& dir) {
  if (geteuid() != 0) {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    return true;
  }
  return fattest::Shell("chattr +i " + fattest::Quote(dir)).status == 0;
}
void MakeWritable(const fs::path& dir) {
  if (!fs::exists(dir)) return;
  if (geteuid() == 0) fattest::Shell("chattr -i " + fattest::Quote(dir) + " 2>/dev/null");
  fs::permissions(dir, fs::perms::owner_all);
}

void RemoveTree(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
  fs::remove(dir);
}

// Faults that the host makes while the run copies, in the emulated PC.
struct HostFault {
  const char* name;
  char run;  // B back up, R restore
  // Done at the third poll of the keyboard: after the third piece.
  std::function<void(RunFixture&, const fs::path& image)> fault;
  // Empty: the run asks for the next disk (a backup's free-space check
  // fails, which the backup takes for a full disk); else a part of the
  // fatal report.
  const char* report;
};

TEST(Faults, TheHostTakesTheDiskOrTheWorkingDirectoryAwayDuringACopy) {
  const HostFault rows[] = {
      {"image cut short", 'B',
       [](RunFixture&, const fs::path& img) { fs::resize_file(img, 40 * 512); }, "past the end"},
      {"image deleted", 'B', [](RunFixture&, const fs::path& img) { fs::remove(img); },
       "the image file is gone"},
      {"working directory removed", 'B',
       [](RunFixture& f, const fs::path&) { RemoveTree(f.work()); }, "Cannot open C:\\B.DAT"},
      {"image cut short", 'R',
       [](RunFixture&, const fs::path& img) { fs::resize_file(img, 40 * 512); }, "past the end"},
      {"image deleted", 'R', [](RunFixture&, const fs::path& img) { fs::remove(img); },
       "the image file is gone"},
      // A.DAT, whose copy the fault meets, cannot be put in place.
      {"working directory removed", 'R',
       [](RunFixture& f, const fs::path&) { RemoveTree(f.work()); },
       "/A.DAT) in place: its new copy is gone"},
      // A.DAT, whole, waits to take its name at the disk's end; B.DAT
      // cannot be begun.
      {"working directory made read-only", 'R',
       [](RunFixture& f, const fs::path&) { ASSERT_TRUE(MakeReadOnly(f.work())); },
       "/B.DAT): user "},
  };
  e2e::TempDir probe;
  const bool readOnlyDirs = MakeReadOnly(probe.path());
  MakeWritable(probe.path());
  for (const HostFault& row : rows) {
    SCOPED_TRACE(std::string(row.run == 'B' ? "backup: " : "restore: ") + row.name);
    if (std::string(row.name).find("read-only") != std::string::npos && !readOnlyDirs) {
      std::cout << "skipped: " << row.name << " (no way to make a directory read-only here)\n";
      continue;
    }
    RunFixture f(row.run == 'B' ? 1 : 0);
    f.UseTestMessages();
    fs::path image;
    std::string setBytes;
    if (row.run == 'B') {
      WriteSources(f.work());
      image = f.Images().front();
    } else {
      image = MakeSet(f.tray());
      setBytes = e2e::ReadAll(image);
      pc::MountDrive('A', std::make_unique<pc::FloppyDrive>(
                              'A', std::vector<fs::path>{f.tray()},
                              pc::FloppyOptions{.blankFormat = pc::DiskFormat::k1440K}));
    }
    f.Key(kEnter);  // the notice page
    f.Do([&] { row.fault(f, image); }, 3);
    const bool nextDisk = *row.report == '\0';
    if (nextDisk) {
      f.Next();
      f.Key(kEnter);
    }
    Outcome out = f.Run(std::string("A ") + row.run + " *.DAT");
    MakeWritable(f.work());

    if (nextDisk) {
      ASSERT_EQ(out.kind, Outcome::Kind::Ended) << out.message;
      std::vector<int> shown = f.MessagesShown();
      EXPECT_NE(std::find(shown.begin(), shown.end(), 4), shown.end())
          << "no call for the next disk";
      // The next disk goes on from the byte after the last piece written.
      const auto images = f.Images();
      ASSERT_EQ(images.size(), 1u);
      EXPECT_EQ(Mlabel(images[0]), "LAST2");
      EXPECT_EQ(Mget(images[0], "A.DAT"), Bytes(kFiles[0].size, kFiles[0].seed).substr(60000));
    } else {
      ASSERT_EQ(out.kind, Outcome::Kind::Fatal);
      EXPECT_NE(out.message.find(row.report), std::string::npos) << out.message;
      EXPECT_EQ(f.ScreenText().find("SUCCESSFUL"), std::string::npos) << f.ScreenText();
    }
    // What the run read is as it was.
    if (row.run == 'B' && fs::exists(f.work())) {
      for (const DataFile& d : kFiles)
        EXPECT_EQ(f.ReadFile(d.name), Bytes(d.size, d.seed)) << d.name;
    }
    if (row.run == 'R' && fs::exists(image) && fs::file_size(image) == setBytes.size()) {
      EXPECT_TRUE(e2e::ReadAll(image) == setBytes) << "the restore changed its disk";
    }
    for (const fs::path& img : f.Images()) {
      std::string report;
      if (fs::file_size(img) == 1474560) {
        EXPECT_TRUE(FsckClean(img, &report)) << img << report;
      }
    }
    // Nothing was written beside the working directory.
    EXPECT_EQ(Listing(f.work().parent_path()), fs::exists(f.work())
                                                   ? (std::vector<std::string>{"tray", "work"})
                                                   : (std::vector<std::string>{"tray"}));
  }
}

// The same faults from a key script, with the real program.
struct ScriptFault {
  const char* name;
  char run;
  const char* keys;
  int status;
  const char* report;  // a part of the errors; empty for none
};

TEST(Faults, AKeyScriptTakesTheDiskOutOrProtectsItBetweenTwoPieces) {
  const ScriptFault rows[] = {
      {"write-protected", 'B', "{Enter}{next A}{Enter}{polls 3}{protect A}", 1, "write-protected"},
      // The free-space check finds no disk, which is a full disk to the
      // backup: it asks for the next, and the set is whole.
      {"taken out", 'B', "{Enter}{next A}{Enter}{polls 3}{eject A}{next A}{Enter}", 0, ""},
      {"taken out", 'R', "{Enter}{polls 3}{eject A}", 1, "no disk in drive A:"},
      {"write-protected", 'R', "{Enter}{polls 3}{protect A}", 0, ""},
  };
  for (const ScriptFault& row : rows) {
    SCOPED_TRACE(std::string(row.run == 'B' ? "backup: " : "restore: ") + row.name);
    e2e::TempDir t;
    const fs::path work = t.path() / "work", tray = t.path() / "tray";
    fs::create_directories(work);
    fs::create_directories(tray);
    std::string setBytes;
    if (row.run == 'B') {
      WriteSources(work);
    } else {
      setBytes = e2e::ReadAll(MakeSet(tray));
    }
    const fs::path screen = t.path() / "screen.txt";
    e2e::RunResult r = e2e::RunFloppyset(
        {"--headless", "--drive=A:" + tray.string(), std::string("--keys=") + row.keys,
         "--screen=" + screen.string(), "A", std::string(1, row.run), "*.DAT"},
        work);
    EXPECT_EQ(r.status, row.status) << r.err;
    const std::string shown = e2e::ReadAll(screen);
    if (row.status != 0) {
      EXPECT_NE(r.err.find(row.report), std::string::npos) << r.err;
      EXPECT_EQ(shown.find("SUCCESSFUL"), std::string::npos) << shown;
    } else {
      EXPECT_NE(shown.find(row.run == 'B' ? "BACK UP SUCCESSFUL" : "RESTORE SUCCESSFUL"),
                std::string::npos)
          << shown;
    }
    const auto images = Images(tray);
    for (const fs::path& img : images) {
      std::string report;
      EXPECT_TRUE(FsckClean(img, &report)) << img << report;
    }
    if (row.run == 'B') {
      for (const DataFile& d : kFiles) {
        EXPECT_EQ(e2e::ReadAll(work / d.name), Bytes(d.size, d.seed)) << d.name;
      }
    } else {
      EXPECT_TRUE(e2e::ReadAll(images.front()) == setBytes) << "the restore changed its disk";
    }
    // A run that went on made a set (or working files) that is whole.
    if (row.status == 0) {
      for (const DataFile& d : kFiles) {
        std::string joined;
        if (row.run == 'B') {
          for (const fs::path& img : images) joined += Mget(img, d.name).value_or("");
        } else {
          joined = e2e::ReadAll(work / d.name);
        }
        EXPECT_TRUE(joined == Bytes(d.size, d.seed)) << d.name;
      }
    }
  }
}

// In a real terminal: the disk is cut short while the program waits at its
// first page; the restore then ends with the report, the terminal back in
// its normal modes.
TEST(Faults, ADiskCutShortEndsARestoreInTheTerminalCleanly) {
  e2e::TempDir t;
  const fs::path tray = t.path() / "tray";
  fs::create_directories(tray);
  const fs::path img = MakeSet(tray);
  e2e::TmuxSession tmux(t.path(), 100, 30);
  if (!tmux.ok()) GTEST_SKIP() << "tmux cannot start here";
  tmux.Type("stty -a" + e2e::TmuxSession::Into("before.txt"));
  ASSERT_TRUE(tmux.WaitForFile(t.path() / "before.txt"));
  tmux.Type(std::string(FLOPPYSET_BINARY) + " --drive=A:" + fattest::Quote(tray.string()) +
            " A R " + fattest::Quote("*.DAT") + "; echo \"status=$?\" > status.txt; stty -a" +
            e2e::TmuxSession::Into("after.txt"));
  ASSERT_TRUE(tmux.WaitForText("Press any key")) << tmux.Capture();
  fs::resize_file(img, 40 * 512);
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForFile(t.path() / "after.txt")) << tmux.Capture();
  EXPECT_EQ(e2e::ReadAll(t.path() / "status.txt"), "status=1\n");
  EXPECT_TRUE(tmux.WaitForText("floppyset: ")) << tmux.Capture();
  EXPECT_EQ(tmux.Capture().find("SUCCESSFUL"), std::string::npos) << tmux.Capture();
  EXPECT_EQ(e2e::ReadAll(t.path() / "after.txt"), e2e::ReadAll(t.path() / "before.txt"))
      << "the terminal's modes changed";
}

// The host disk too full for a whole blank image: the tray gets no image
// at all (a part of one would be taken for a disk), and the drive stays
// empty until a blank disk can be made.
TEST(Faults, ABlankDiskThatCannotBeWrittenWholeLeavesNoImage) {
  e2e::TempDir t;
  const fs::path tray = t.path() / "tray";
  pc::FloppyDrive drive('A', {tray}, pc::FloppyOptions{.blankFormat = pc::DiskFormat::k1440K});
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const pc::DriveActionResult said = drive.Next();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(said.ok);
  EXPECT_NE(said.text.find("cannot make a blank disk"), std::string::npos) << said.text;
  EXPECT_FALSE(drive.HasDisk());
  EXPECT_EQ(Listing(tray), std::vector<std::string>{});
  drive.Next();
  ASSERT_TRUE(drive.HasDisk());
  std::string report;
  EXPECT_TRUE(FsckClean(drive.CurrentImage(), &report)) << report;
}

}  // namespace
