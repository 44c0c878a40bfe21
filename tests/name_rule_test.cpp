// One DOS name rule, end to end: what a backup's pattern takes of a folder
// (the files DOS cannot see and the folders told, each once), and disks
// whose root holds two entries of one name, restored, checked and
// compared with the real programs.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/fat/block_device.h"
#include "platform/fat/volume.h"
#include "support/background_run.h"
#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadAll;
using e2e::WriteFile;
using testing_support::Bytes;
using testing_support::FsckClean;
using testing_support::Mformat;
using testing_support::Mnames;
using testing_support::Mput;

// The names of the files in a disk's root as it stores them, in its order.
std::vector<std::string> DiskNames(const fs::path& img) {
  pc::fat::FileDevice device(img);
  pc::fat::Volume volume(device);
  std::vector<pc::DirEntry> list;
  EXPECT_EQ(volume.List({}, list), 0);
  std::vector<std::string> out;
  for (const pc::DirEntry& e : list) {
    if ((e.attributes & pc::attr::kVolume) == 0) out.push_back(pc::dosname::ToText(e.name));
  }
  return out;
}

struct Place {
  fs::path root, work, tray;
  fs::path Disk() const { return tray / "disk-001.img"; }
};

// The folder of a user's first backup: one file DOS sees, and three it
// cannot (no point, a blank, a leading point).
void UsersFolder(const Place& p) {
  WriteFile(p.work / "A.DAT", "the a");
  WriteFile(p.work / "longnamewithoutdot", "no point");
  WriteFile(p.work / "Quarterly Report", "a blank");
  WriteFile(p.work / ".hidden.dat", "a leading point");
}

// Disk 1 of a set as LAST1 whose root holds A.DAT and B.DAT, the two
// entries then named first and second (11 bytes each, written directly).
void OneNameDisk(const Place& p, const std::string& first, const std::string& second,
                 const std::string& firstBytes, const std::string& secondBytes) {
  fs::create_directories(p.tray);
  Mformat(p.Disk(), 1440, "LAST1");
  Mput(p.Disk(), "A.DAT", firstBytes);
  Mput(p.Disk(), "B.DAT", secondBytes);
  ASSERT_EQ(fattest::EntryName(p.Disk(), 1), "A       DAT");
  ASSERT_EQ(fattest::EntryName(p.Disk(), 2), "B       DAT");
  fattest::SetEntryName(p.Disk(), 1, first);
  fattest::SetEntryName(p.Disk(), 2, second);
  std::string fsck;
  ASSERT_TRUE(FsckClean(p.Disk(), &fsck)) << fsck;
}

struct Case {
  const char* name;
  std::function<void(const Place&)> setup;
  std::vector<std::string> words;
  std::string keys;
  int status;
  std::vector<std::string> told;  // what stderr holds, each a run of whole lines
  std::function<void(const Place&, const e2e::RunResult&)> after;
};

TEST(NameRule, EveryFileAPatternTakesIsToldAndEveryEntryOfOneName) {
  const std::string first = Bytes(3000, 1), second = Bytes(5000, 2);
  const Case cases[] = {
      {"*.* backs up what DOS sees and names each file it cannot",
       UsersFolder,
       {"A", "B", "*.*"},
       "{Enter}{next A}{Enter}",
       4,
       {"floppyset: 3 files match *.* but DOS cannot see them, so the backup left them out:\n"
        "  .hidden.dat (a leading point, which no DOS name has)\n"
        "  Quarterly Report (not a valid 8.3 name)\n"
        "  longnamewithoutdot (not a valid 8.3 name)\n"},
       [](const Place& p, const e2e::RunResult&) {
         EXPECT_EQ(Mnames(p.Disk()), (std::vector<std::string>{"A.DAT"}));
       }},
      {"* takes the names without an extension only, as DOS reads it",
       UsersFolder,
       {"A", "B", "*"},
       "{Enter}",
       4,
       {"floppyset: no file matches *\n",
        "floppyset: 2 files match * but DOS cannot see them, so the backup left them out:\n"
        "  Quarterly Report (not a valid 8.3 name)\n"
        "  longnamewithoutdot (not a valid 8.3 name)\n"},
       [](const Place& p, const e2e::RunResult& r) {
         EXPECT_FALSE(fs::exists(p.Disk())) << "no disk is touched";
         EXPECT_EQ(r.err.find(".hidden.dat"), std::string::npos) << "it has an extension";
       }},
      {"a folder the pattern takes is named once and the backup is whole",
       [](const Place& p) {
         WriteFile(p.work / "A.DAT", "the a");
         fs::create_directories(p.work / "SUB");
         fs::create_directories(p.work / "long folder name");
       },
       {"A", "B", "*.*"},
       "{Enter}{next A}{Enter}",
       0,
       {"floppyset: 2 folders match *.*; the backup takes files only, so they were not backed "
        "up:\n  SUB\n  long folder name\n"},
       [](const Place& p, const e2e::RunResult& r) {
         EXPECT_EQ(Mnames(p.Disk()), (std::vector<std::string>{"A.DAT"}));
         EXPECT_EQ(r.err.find("DOS cannot see"), std::string::npos) << r.err;
       }},
      {"a code page letter in the pattern takes both its cases",
       [](const Place& p) {
         WriteFile(p.work / "\u00e9t\u00e9.dat", "summer");  // été.dat
         WriteFile(p.work / "\u00c9T\u00c9-L\u00c9G\u00c8RE.dat", "left out");
       },
       {"A", "B", "\u00e9*.DAT"},
       "{Enter}{next A}{Enter}",
       4,
       {"\n  \u00c9T\u00c9-L\u00c9G\u00c8RE.dat (not a valid 8.3 name)\n"},
       [](const Place& p, const e2e::RunResult&) {
         EXPECT_EQ(DiskNames(p.Disk()), (std::vector<std::string>{"\x90T\x90.DAT"}));
       }},
      {"a code page letter in a pattern that matches nothing",
       [](const Place& p) { WriteFile(p.work / "ETE.DAT", "no accent"); },
       {"A", "B", "\u00e9*.DAT"},
       "{Enter}",
       4,
       {},
       [](const Place& p, const e2e::RunResult& r) {
         EXPECT_NE(r.err.find("floppyset: no file matches "), std::string::npos) << r.err;
         EXPECT_EQ(r.err.find("DOS cannot see"), std::string::npos) << r.err;
         EXPECT_FALSE(fs::exists(p.Disk()));
       }},
      {"a disk with a.DAT before A.DAT restores the first and names the other",
       [&](const Place& p) { OneNameDisk(p, "a       DAT", "A       DAT", first, second); },
       {"A", "R", "*.DAT"},
       "{Enter}",
       4,
       {"floppyset: restore left entries out: disk 1 holds 2 entries of one name (A.DAT, "
        "a.DAT): the first of them in its directory, a.DAT, was restored, and A.DAT not\n"},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_TRUE(ReadAll(p.work / "A.DAT") == first) << "the first entry's bytes";
         EXPECT_EQ(std::distance(fs::directory_iterator(p.work), fs::directory_iterator()), 1);
       }},
      {"a disk with \u00e9.DAT before \u00c9.DAT restores the first and names the other",
       [&](const Place& p) { OneNameDisk(p, "\x82       DAT", "\x90       DAT", first, second); },
       {"A", "R", "*.DAT"},
       "{Enter}",
       4,
       {"floppyset: restore left entries out: disk 1 holds 2 entries of one name (\u00e9.DAT, "
        "\u00c9.DAT): the first of them in its directory, \u00e9.DAT, was restored, and "
        "\u00c9.DAT not\n"},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_TRUE(ReadAll(p.work / "\u00c9.DAT") == first) << "the first entry's bytes";
         EXPECT_EQ(std::distance(fs::directory_iterator(p.work), fs::directory_iterator()), 1);
       }},
      {"the other order: A.DAT before a.DAT",
       [&](const Place& p) { OneNameDisk(p, "A       DAT", "a       DAT", first, second); },
       {"A", "R", "*.DAT"},
       "{Enter}",
       4,
       {"the first of them in its directory, A.DAT, was restored, and a.DAT not\n"},
       [&](const Place& p, const e2e::RunResult&) {
         EXPECT_TRUE(ReadAll(p.work / "A.DAT") == first) << "the first entry's bytes";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir t;
    const Place p{t.path(), t.path() / "work", t.path() / "tray"};
    fs::create_directories(p.work);
    fs::create_directories(p.tray);
    c.setup(p);
    std::vector<std::string> args = {"--drive=A:" + p.tray.string(), "--keys=" + c.keys};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const e2e::RunResult r = e2e::RunFloppysetBeside(args, p.work, p.root / "own");
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    for (const std::string& line : c.told) {
      EXPECT_NE(r.err.find(line), std::string::npos) << c.name << ": no\n"
                                                     << line << "\nin\n"
                                                     << r.err;
    }
    if (c.after) c.after(p, r);
  }
}

// floppyset-disk check and compare name a disk with two entries of one name.
TEST(NameRule, CheckAndCompareNameADiskWithTwoEntriesOfOneName) {
  struct Row {
    const char* name;
    const char* first;
    const char* second;
    std::string told;
  } rows[] = {
      {"ASCII letters", "a       DAT", "A       DAT",
       "holds 2 entries of one name (a.DAT and A.DAT): the restore takes the first, a.DAT, and "
       "leaves A.DAT out"},
      {"code page letters", "\x82       DAT", "\x90       DAT",
       "holds 2 entries of one name (\u00e9.DAT and \u00c9.DAT): the restore takes the first, "
       "\u00e9.DAT, and leaves \u00c9.DAT out"},
  };
  for (const Row& row : rows) {
    e2e::TempDir t;
    const Place p{t.path(), t.path() / "work", t.path() / "tray"};
    fs::create_directories(p.work);
    OneNameDisk(p, row.first, row.second, "one", "two");
    WriteFile(p.work / "A.DAT", "one");
    const std::string tool = fattest::Quote(fattest::DiskTool());
    const fattest::CommandResult check = fattest::Shell(tool + " check " + fattest::Quote(p.tray));
    EXPECT_NE(check.status, 0) << row.name << "\n" << check.output;
    EXPECT_NE(check.output.find("Problem: disk-001.img " + row.told), std::string::npos)
        << row.name << "\n"
        << check.output;
    const fattest::CommandResult compare = fattest::Shell(
        tool + " compare " + fattest::Quote(p.tray) + " --dir " + fattest::Quote(p.work));
    EXPECT_NE(compare.status, 0) << row.name << "\n" << compare.output;
    EXPECT_NE(compare.output.find("Problem: disk 1 (disk-001.img) " + row.told), std::string::npos)
        << row.name << "\n"
        << compare.output;
  }
}

// compare --pattern takes the folder's files as the backup's pattern takes
// them, and names each that the set lacks.
TEST(NameRule, ComparePatternNamesEveryFileItTakesThatTheSetLacks) {
  e2e::TempDir t;
  const Place p{t.path(), t.path() / "work", t.path() / "tray"};
  fs::create_directories(p.work);
  UsersFolder(p);
  const e2e::RunResult backup = e2e::RunFloppysetBeside(
      {"--drive=A:" + p.tray.string(), "--keys={Enter}{next A}{Enter}", "A", "B", "*.*"}, p.work,
      p.root / "own");
  ASSERT_EQ(backup.status, 4) << backup.err;
  WriteFile(p.work / "NEW.TXT", "made after the backup");
  WriteFile(p.work / "new.txt~", "an editor's copy");
  const std::string compare = fattest::Quote(fattest::DiskTool()) + " compare " +
                              fattest::Quote(p.tray) + " --dir " + fattest::Quote(p.work);
  struct Row {
    const char* pattern;
    std::vector<std::string> missing;  // the lines, in order
  } rows[] = {
      {"*.*",
       {".hidden.dat is missing in the set (DOS cannot see it: a leading point, which no DOS "
        "name has)",
        "NEW.TXT is missing in the set",
        "Quarterly Report is missing in the set (DOS cannot see it: not a valid 8.3 name)",
        "longnamewithoutdot is missing in the set (DOS cannot see it: not a valid 8.3 name)",
        "new.txt~ is missing in the set (DOS cannot see it: not a valid 8.3 name)"}},
      {"*.DAT",
       {".hidden.dat is missing in the set (DOS cannot see it: a leading point, which no DOS "
        "name has)"}},
      {"*",
       {"Quarterly Report is missing in the set (DOS cannot see it: not a valid 8.3 name)",
        "longnamewithoutdot is missing in the set (DOS cannot see it: not a valid 8.3 name)"}},
  };
  for (const Row& row : rows) {
    const fattest::CommandResult r =
        fattest::Shell(compare + " --pattern " + fattest::Quote(row.pattern));
    EXPECT_EQ(r.status, 1) << row.pattern << "\n" << r.output;
    std::string want;
    for (const std::string& line : row.missing) want += line + "\n";
    EXPECT_NE(r.output.find(want), std::string::npos) << row.pattern << "\n" << r.output;
    EXPECT_NE(r.output.find(std::to_string(row.missing.size()) + " not in the set\n"),
              std::string::npos)
        << row.pattern << "\n"
        << r.output;
  }
  const fattest::CommandResult bad = fattest::Shell(compare + " --pattern 'A+B'");
  EXPECT_EQ(bad.status, 2) << bad.output;
}

}  // namespace
