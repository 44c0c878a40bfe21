// Every end of both runs told truly: the real program, headless, on inputs
// that change under it or that a FAT disk cannot hold, with its exit
// status, its line on stderr and what every disk and file holds after.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "screen/count_format.h"
#include "support/e2e_run.h"
#include "support/e2e_tmux.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadAll;
using e2e::RunFloppyset;
using e2e::WriteFile;
using testing_support::Bytes;
using testing_support::Mformat;
using testing_support::Mget;
using testing_support::Mlabel;
using testing_support::Mnames;
using testing_support::Mput;

// The folders of one case: the working directory, a tray, and images
// beside them that the script puts in.
struct Place {
  fs::path root, work, tray;
  fs::path Image(const std::string& name) const { return root / name; }
  fs::path TrayImage(int n) const {
    char stem[32];
    std::snprintf(stem, sizeof stem, "disk-%03d.img", n);
    return tray / stem;
  }
};

// The count the backup window shows of n, in its field of 11.
std::string BackupCount(uint64_t n) {
  return FormatCount(static_cast<int64_t>(n), 11);
}

// Row r of a screen from column c on, n characters, as bytes (ASCII only).
std::string Cells(const e2e::Screen& s, int r, int c, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(s.text.at(r - 1).at(c - 1 + i));
  return out;
}

// The last screen a --screens folder holds.
e2e::Screen LastScreen(const fs::path& dir) {
  fs::path last;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".txt" && e.path() > last) last = e.path();
  }
  return e2e::ReadScreen(last);
}

struct Case {
  const char* name;
  // Makes the files and images; answers the --drive value.
  std::function<std::string(const Place&)> setup;
  std::string keys;
  std::vector<std::string> words;
  int status;
  std::string told;  // a line stderr holds, without its end
  // Images whose bytes the run must not change.
  std::vector<std::string> untouched;
  std::function<void(const Place&, const e2e::RunResult&)> after;
};

TEST(HonestRuns, EveryEndToldTruly) {
  const std::string a30k = Bytes(30000, 1), a20k = Bytes(20000, 4);
  const Case cases[] = {
      {"a disk swapped between two files of a restore",
       [&](const Place& p) {
         Mformat(p.Image("set.img"), 1440, "LAST1");
         Mput(p.Image("set.img"), "A.DAT", a30k);
         Mput(p.Image("set.img"), "B.DAT", "the b of the set");
         Mformat(p.Image("other.img"), 1440, "LAST1");
         Mput(p.Image("other.img"), "X.DAT", "another set");
         WriteFile(p.work / "B.DAT", "the working b");
         return "A:" + p.Image("set.img").string();
       },
       // A.DAT goes in two pieces; the other disk is put in after the second.
       "{Enter}{polls 2}{insert A:@other.img}",
       {"A", "R", "*.DAT"},
       1,
       "floppyset: the disk in drive A: was changed without being asked for: disk 1 of the set "
       "is expected there until its files are read",
       {"set.img", "other.img"},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_TRUE(ReadAll(p.work / "A.DAT") == a30k);
         EXPECT_EQ(ReadAll(p.work / "B.DAT"), "the working b") << "not emptied";
         EXPECT_EQ(Mnames(p.Image("other.img")), (std::vector<std::string>{"X.DAT"}));
       }},
      {"another set's disk put in between two files of a backup",
       [&](const Place& p) {
         WriteFile(p.work / "A.DAT", a20k);
         WriteFile(p.work / "B.DAT", "bbb");
         Mformat(p.Image("other.img"), 1440, "LAST1");
         Mput(p.Image("other.img"), "X.DAT", "another set");
         return "A:" + p.tray.string();
       },
       // A.DAT goes in one piece; the other disk is put in after it.
       "{Enter}{next A}{Enter}{polls 1}{insert A:@other.img}",
       {"A", "B", "*.DAT"},
       1,
       "floppyset: the disk in drive A: was changed without being asked for: disk 1 of the set "
       "(labelled DISK1) is expected there; nothing was written on the disk now in the drive",
       {"other.img"},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_EQ(Mlabel(p.TrayImage(1)), "DISK1");
         EXPECT_TRUE(Mget(p.TrayImage(1), "A.DAT") == a20k);
         EXPECT_EQ(Mget(p.TrayImage(1), "B.DAT"), std::nullopt);
       }},
      {"a blank disk put in at message 8",
       [&](const Place& p) {
         WriteFile(p.work / "A.DAT", "aaa");
         Mformat(p.Image("old.img"), 1440, "OLD");
         Mput(p.Image("old.img"), "RO.TXT", "read-only");
         fattest::Shell("mattrib -i '" + p.Image("old.img").string() + "' +r ::RO.TXT");
         Mformat(p.Image("blank.img"), 1440);
         return "A:" + p.Image("old.img").string();
       },
       // Message 2: erase; message 8: the read-only file stays; a blank disk.
       "{Enter}y{insert A:@blank.img}x",
       {"A", "B", "*.DAT"},
       0,
       "",
       {},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_EQ(Mlabel(p.Image("blank.img")), "LAST1");
         EXPECT_EQ(Mget(p.Image("blank.img"), "A.DAT"), "aaa");
         EXPECT_EQ(Mlabel(p.Image("old.img")), "OLD") << "the disk not taken keeps its label";
         EXPECT_EQ(Mnames(p.Image("old.img")).size(), 1u);
       }},
      {"an empty write-protected disk kept at message 3",
       [&](const Place& p) {
         WriteFile(p.work / "A.DAT", "aaa");
         Mformat(p.Image("old.img"), 1440, "OLD");
         Mput(p.Image("old.img"), "OLD.TXT", "old");
         Mformat(p.Image("blank.img"), 1440);
         return "A:" + p.Image("old.img").string();
       },
       // Message 2: keep; message 3; message 1 until the tab is off.
       "{Enter}{insert A:@blank.img}{protect A}nx{unprotect A}x",
       {"A", "B", "*.DAT"},
       0,
       "",
       {},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_EQ(Mlabel(p.Image("blank.img")), "LAST1");
         EXPECT_EQ(Mget(p.Image("blank.img"), "A.DAT"), "aaa");
         EXPECT_EQ(Mlabel(p.Image("old.img")), "OLD") << "the disk not taken keeps its label";
         EXPECT_EQ(Mnames(p.Image("old.img")).size(), 1u);
       }},
      {"a 3 GB sparse source: its true count at message 4",
       [&](const Place& p) {
         std::filesystem::resize_file((std::ofstream(p.work / "BIG.DAT"), p.work / "BIG.DAT"),
                                      3000000000ull);
         return "A:" + p.tray.string();
       },
       "{Enter}{next A}{Enter}{Ctrl-C}",
       {"A", "B", "*.DAT"},
       4,
       "floppyset: backup stopped: the set has no LAST disk (disk 1 written)",
       {},
       [&](const Place& p, const e2e::RunResult&) {
         const auto part = Mget(p.TrayImage(1), "BIG.DAT");
         ASSERT_TRUE(part);
         EXPECT_GT(part->size(), 1400000u);
         EXPECT_EQ(Cells(LastScreen(p.root / "shots"), 20, 26, 15),
                   BackupCount(3000000000ull - part->size()))
             << "3,000,000,000 less the part on disk 1";
       }},
      {"a 5 GB source is left out",
       [&](const Place& p) {
         WriteFile(p.work / "A.DAT", "aaa");
         std::filesystem::resize_file((std::ofstream(p.work / "HUGE.DAT"), p.work / "HUGE.DAT"),
                                      5ull << 30);
         return "A:" + p.tray.string();
       },
       "{Enter}{next A}{Enter}",
       {"A", "B", "*.DAT"},
       4,
       "floppyset: 1 file matches *.DAT but DOS cannot see it, so the backup left it out:\n"
       "  HUGE.DAT (4 GiB or more: larger than a FAT file can hold)",
       {},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_EQ(Mlabel(p.TrayImage(1)), "LAST1");
         EXPECT_EQ(Mnames(p.TrayImage(1)), (std::vector<std::string>{"A.DAT"}));
       }},
      {"Ctrl-C during a backup",
       [&](const Place& p) {
         WriteFile(p.work / "A.DAT", Bytes(100000, 2));
         WriteFile(p.work / "B.DAT", "bbb");
         return "A:" + p.tray.string();
       },
       "{Enter}{next A}{Enter}{polls 2}{Ctrl-C}",
       {"A", "B", "*.DAT"},
       4,
       "floppyset: backup stopped: the set has no LAST disk (disk 1 written)",
       {},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_EQ(Mlabel(p.TrayImage(1)), "DISK1");
         EXPECT_TRUE(Mget(p.TrayImage(1), "A.DAT") == Bytes(40000, 2));
         EXPECT_EQ(Mget(p.TrayImage(1), "B.DAT"), std::nullopt);
       }},
      {"Ctrl-C at a restore's message 7",
       [&](const Place& p) {
         Mformat(p.Image("1.img"), 1440, "DISK1");
         Mput(p.Image("1.img"), "A.DAT", "aaa");
         Mput(p.Image("1.img"), "B.DAT", "bb");
         Mformat(p.Image("2.img"), 1440, "LAST2");
         Mput(p.Image("2.img"), "B.DAT", "b");
         Mput(p.Image("2.img"), "C.DAT", "c");
         return "A:" + p.Image("1.img").string() + "," + p.Image("2.img").string();
       },
       "{Enter}{Ctrl-C}",
       {"A", "R", "*.DAT"},
       4,
       "floppyset: restore stopped after disk 1: B.DAT continues on disk 2 and is incomplete",
       {"1.img", "2.img"},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_EQ(ReadAll(p.work / "A.DAT"), "aaa");
         EXPECT_EQ(ReadAll(p.work / "B.DAT"), "bb");
         EXPECT_FALSE(fs::exists(p.work / "C.DAT"));
       }},
      {"nothing matching",
       [&](const Place& p) {
         WriteFile(p.work / "A.TXT", "a");
         return "A:" + p.tray.string();
       },
       "{Enter}",
       {"A", "B", "*.DAT"},
       4,
       "floppyset: no file matches *.DAT",
       {},
       [&](const Place& p, const e2e::RunResult&) { EXPECT_TRUE(fs::is_empty(p.tray)); }},
      {"an operation other than B or R",
       [&](const Place& p) {
         WriteFile(p.work / "A.DAT", "a");
         return "A:" + p.tray.string();
       },
       "",
       {"A", "X", "*.DAT"},
       2,
       "floppyset: the operation X is neither B (back up) nor R (restore)\n"
       "Usage: floppyset [MACHINE OPTION]... [--] DRIVE OPERATION PATTERN [/B]",
       {},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_TRUE(fs::is_empty(p.tray));
         EXPECT_EQ(ReadAll(p.work / "A.DAT"), "a");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir t;
    Place p{t.path(), t.path() / "work", t.path() / "tray"};
    fs::create_directories(p.work);
    fs::create_directories(p.tray);
    const std::string drive = c.setup(p);
    std::map<std::string, std::string> before;
    for (const std::string& img : c.untouched) before[img] = ReadAll(p.Image(img));
    std::string keys = c.keys;
    for (size_t at; (at = keys.find('@')) != std::string::npos;)
      keys.replace(at, 1, p.root.string() + "/");
    std::vector<std::string> args = {"--headless", "--drive=" + drive, "--keys=" + keys,
                                     "--screens=" + (p.root / "shots").string()};
    args.insert(args.end(), c.words.begin(), c.words.end());
    fs::create_directories(p.root / "shots");
    const e2e::RunResult r = RunFloppyset(args, p.work);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.told.empty()) {
      EXPECT_EQ(r.err.find("floppyset: "), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.told + "\n"), std::string::npos) << r.err;
    }
    for (const std::string& img : c.untouched)
      EXPECT_TRUE(ReadAll(p.Image(img)) == before[img]) << img << " was written";
    c.after(p, r);
  }
}

// A file size limit stops the restore's write: a fatal error that names the
// file, not a death by SIGXFSZ.
TEST(HonestRuns, AFileSizeLimitDuringARestoreIsAFatalErrorNamingTheFile) {
  e2e::TempDir t;
  const fs::path work = t.path() / "work", img = t.path() / "set.img";
  fs::create_directories(work);
  Mformat(img, 1440, "LAST1");
  Mput(img, "BIG.DAT", Bytes(200000, 3));
  const std::string set = ReadAll(img);
  // 100 blocks of 512 bytes.
  const fattest::CommandResult run = fattest::Shell(
      "cd " + fattest::Quote(work.string()) + " && HOME=" + fattest::Quote(t.path().string()) +
      " XDG_DATA_HOME=" + fattest::Quote(t.path().string()) + " sh -c " +
      fattest::Quote("ulimit -f 100; exec " + fattest::Quote(FLOPPYSET_BINARY) +
                     " --headless --drive=A:" + fattest::Quote(img.string()) +
                     " --keys={Enter} A R '*.DAT'"));
  const int status = run.status;
  const std::string& out = run.output;
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("/BIG.DAT): no room (the disk is full, or a file "
                     "size limit such as ulimit -f is reached); the file is incomplete\n"),
            std::string::npos)
      << out;
  EXPECT_LE(fs::file_size(work / "BIG.DAT"), 51200u);
  EXPECT_TRUE(ReadAll(img) == set) << "the disk the restore read was written";
}

}  // namespace
