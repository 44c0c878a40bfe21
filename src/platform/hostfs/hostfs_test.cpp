#include "platform/hostfs/hostfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "support/dos_memory_drive.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using e2e::TempDir;
using pc::DirEntry;
using pc::DirPath;
using pc::HostDrive;
using testsupport::ToName83;

std::vector<std::string> VisibleNames(HostDrive& drive, const DirPath& dir = {}) {
  std::vector<DirEntry> entries;
  EXPECT_EQ(drive.List(dir, entries), pc::doserr::kOk);
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(pc::dosname::ToText(e.name));
  return names;
}

std::string ReadAll(pc::DriveFile& f) {
  std::string data(f.Length(), '\0');
  uint32_t done = 0;
  EXPECT_EQ(f.Read(0, data.data(), static_cast<uint32_t>(data.size()), done), 0);
  data.resize(done);
  return data;
}

class HostDriveTest : public ::testing::Test {
 protected:
  TempDir dir;
  HostDrive drive{dir.path()};
};

TEST_F(HostDriveTest, ShowsOnlyValid83NamesAndListsTheOthers) {
  dir.Write("ok.txt", "1");
  dir.Write("OK.TXT", "2");  // a second spelling of the same DOS name
  dir.Write("longfilename.txt", "3");
  dir.Write(".hidden", "4");
  dir.Write("Data.Dat", "5");
  ASSERT_EQ(::mkfifo((dir / "pipe.dat").c_str(), 0600), 0);
  fs::create_directory(dir / "sub");
  fs::create_symlink("/etc", dir / "etc");
  fs::create_symlink("/etc/hostname", dir / "host.nam");
  fs::create_symlink("Data.Dat", dir / "link.dat");
  fs::create_symlink("missing", dir / "dangle.dat");

  EXPECT_EQ(VisibleNames(drive),
            (std::vector<std::string>{"DATA.DAT", "OK.TXT", "LINK.DAT", "SUB"}));
  EXPECT_EQ(drive.InvisibleNames({}),
            (std::vector<std::string>{".hidden", "dangle.dat", "etc", "host.nam",
                                      "longfilename.txt", "ok.txt", "pipe.dat"}));
  std::unique_ptr<pc::DriveFile> f;
  ASSERT_EQ(drive.Open({}, ToName83("OK.TXT"), false, f), pc::doserr::kOk);
  EXPECT_EQ(ReadAll(*f), "2");
}

// A lookup of one name answers what the listing shows for it, however the
// directory changed since the last call: the name index follows every
// change made by other programs.
TEST_F(HostDriveTest, LookupAnswersAsTheListingWhileTheDirectoryChanges) {
  TempDir elsewhere;
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"nothing yet", [] {}},
      {"a file", [&] { dir.Write("one.dat", "1"); }},
      {"the file grown", [&] { dir.Write("one.dat", "1111"); }},
      {"the file made read-only",
       [&] {
         fs::permissions(dir / "one.dat",
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       }},
      {"a second spelling after it", [&] { dir.Write("ONE.DAT", "22"); }},
      {"the first spelling gone", [&] { fs::remove(dir / "ONE.DAT"); }},
      {"renamed", [&] { fs::rename(dir / "one.dat", dir / "Two.Dat"); }},
      {"renamed over another",
       [&] {
         dir.Write("three.dat", "333");
         fs::rename(dir / "three.dat", dir / "Two.Dat");
       }},
      {"a directory", [&] { fs::create_directory(dir / "four.dat"); }},
      {"a name DOS cannot see", [&] { dir.Write("five.dat.bak", "5"); }},
      // No event of the directory tells a write through another name.
      {"written through a link in another folder",
       [&] {
         fs::create_hard_link(dir / "Two.Dat", elsewhere / "link.dat");
         std::ofstream(elsewhere / "link.dat", std::ios::app) << "grown";
       }},
      {"gone again",
       [&] {
         fs::remove(dir / "Two.Dat");
         fs::remove(dir / "four.dat");
       }},
  };
  // A drive that watches nothing reads the directory at every call: what
  // the watched one answers from its index must be the same.
  HostDrive reading(dir.path());
  reading.StopWatching();
  auto same = [](const std::vector<DirEntry>& a, const std::vector<DirEntry>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const DirEntry& x, const DirEntry& y) {
          return x.name == y.name && x.attributes == y.attributes && x.size == y.size &&
                 x.caseFlags == y.caseFlags && x.date == y.date && x.time == y.time;
        });
  };
  const char* names[] = {"ONE.DAT", "TWO.DAT", "FOUR.DAT", "FIVE.DAT"};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    std::vector<DirEntry> listing, read;
    ASSERT_EQ(drive.List({}, listing), pc::doserr::kOk);
    ASSERT_EQ(reading.List({}, read), pc::doserr::kOk);
    EXPECT_TRUE(same(listing, read));
    EXPECT_EQ(drive.InvisibleNames({}), reading.InvisibleNames({}));
    for (const char* name : names) {
      SCOPED_TRACE(name);
      std::optional<DirEntry> got;
      ASSERT_EQ(drive.Lookup({}, ToName83(name), got), pc::doserr::kOk);
      auto it = std::find_if(listing.begin(), listing.end(),
                             [&](const DirEntry& e) { return e.name == ToName83(name); });
      ASSERT_EQ(got.has_value(), it != listing.end());
      if (!got) continue;
      EXPECT_EQ(got->attributes, it->attributes);
      EXPECT_EQ(got->size, it->size);
      EXPECT_EQ(got->caseFlags, it->caseFlags);
    }
  }
  std::optional<DirEntry> got;
  EXPECT_EQ(drive.Lookup({ToName83("NONE")}, ToName83("ONE.DAT"), got), pc::doserr::kPathNotFound);
}

// The DOS name of UTF-8 text.
pc::Name83 Dos(const char* utf8) {
  return ToName83(pc::cp437::FromUtf8(utf8).value());
}

// Code page letters in host names: the drive lists them in the code page,
// finds them in either case, watched or read, in the working directory and
// in a subdirectory, and makes new files under their UTF-8 names.
TEST_F(HostDriveTest, NamesInTheCodePageAreSeenFoundAndMadeInUtf8) {
  HostDrive reading(dir.path());
  reading.StopWatching();
  fs::create_directory(dir / "sub");
  for (const char* folder : {"", "sub/"}) {
    dir.Write(std::string(folder) + "ärger.dat", "1");
    dir.Write(std::string(folder) + "ÄRGER.DAT", "2");  // a second spelling
    dir.Write(std::string(folder) + "€uro.dat", "3");
  }
  const pc::Name83 sub = ToName83("SUB");
  for (HostDrive* d : {&drive, &reading}) {
    for (const DirPath& where : {DirPath{}, DirPath{sub}}) {
      SCOPED_TRACE(std::string(d == &drive ? "watched" : "read") + (where.empty() ? "" : " sub"));
      std::vector<std::string> names = VisibleNames(*d, where);
      std::erase_if(names, [](const std::string& n) { return n == "SUB" || n[0] == '.'; });
      EXPECT_EQ(names, std::vector<std::string>{"\x8ERGER.DAT"});
      EXPECT_EQ(d->InvisibleNames(where), (std::vector<std::string>{"ärger.dat", "€uro.dat"}));
      for (const char* asked : {"ÄRGER.DAT", "ärger.dat"}) {
        std::optional<DirEntry> e;
        ASSERT_EQ(d->Lookup(where, Dos(asked), e), pc::doserr::kOk);
        ASSERT_TRUE(e.has_value()) << asked;
        EXPECT_EQ(e->name, Dos("ÄRGER.DAT"));
        EXPECT_EQ(e->caseFlags, 0) << "the first spelling, in name order, is the one seen";
        std::unique_ptr<pc::DriveFile> f;
        ASSERT_EQ(d->Open(where, Dos(asked), false, f), pc::doserr::kOk);
        EXPECT_EQ(ReadAll(*f), "2");
      }
    }
  }
  std::unique_ptr<pc::DriveFile> made;
  ASSERT_EQ(drive.Create({sub}, Dos("ÜBER.DAT"), pc::attr::kArchive,
                         pc::caseflag::kLowerBase | pc::caseflag::kLowerExt, made),
            pc::doserr::kOk);
  EXPECT_EQ(made->CaseFlags(), pc::caseflag::kLowerBase | pc::caseflag::kLowerExt);
  EXPECT_TRUE(fs::exists(dir / "sub" / "über.dat"));
  ASSERT_EQ(drive.Create({}, Dos("ÜBER.DAT"), pc::attr::kArchive, 0, made), pc::doserr::kOk);
  EXPECT_TRUE(fs::exists(dir / "ÜBER.DAT"));
  ASSERT_EQ(drive.Create({}, Dos("über.dat"), pc::attr::kArchive, 0, made), pc::doserr::kOk);
  EXPECT_FALSE(fs::exists(dir / "über.dat")) << "the file of the name in another case is used";
}

TEST_F(HostDriveTest, EntriesCarryAttributesSizeAndCaseFlags) {
  dir.Write("data.dat", "hello");
  dir.Write("LOCKED.DAT", "x");
  fs::permissions(dir / "LOCKED.DAT", fs::perms::owner_read);
  fs::create_directory(dir / "Sub");
  std::vector<DirEntry> entries;
  ASSERT_EQ(drive.List({}, entries), pc::doserr::kOk);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(pc::dosname::ToText(entries[0].name), "LOCKED.DAT");
  EXPECT_EQ(entries[0].attributes, pc::attr::kArchive | pc::attr::kReadOnly);
  EXPECT_EQ(pc::dosname::ToText(entries[1].name), "SUB");
  EXPECT_EQ(entries[1].attributes, pc::attr::kDirectory);
  EXPECT_EQ(pc::dosname::ToText(entries[2].name), "DATA.DAT");
  EXPECT_EQ(entries[2].attributes, pc::attr::kArchive);
  EXPECT_EQ(entries[2].size, 5u);
  EXPECT_EQ(entries[2].caseFlags, pc::caseflag::kLowerBase | pc::caseflag::kLowerExt);
  EXPECT_GE(entries[2].date >> 9, 40);  // 2020 or later
}

TEST_F(HostDriveTest, SubdirectoriesStartWithDotEntriesAndResolveWithoutCase) {
  fs::create_directories(dir / "Sub" / "deeper");
  dir.Write("Sub/deeper/x.dat", "deep");
  EXPECT_EQ(VisibleNames(drive, {ToName83("SUB")}),
            (std::vector<std::string>{".", "..", "DEEPER"}));
  std::unique_ptr<pc::DriveFile> f;
  ASSERT_EQ(drive.Open({ToName83("SUB"), ToName83("DEEPER")}, ToName83("X.DAT"), false, f), 0);
  EXPECT_EQ(ReadAll(*f), "deep");
  std::vector<DirEntry> entries;
  EXPECT_EQ(drive.List({ToName83("NONE")}, entries), pc::doserr::kPathNotFound);
}

TEST_F(HostDriveTest, OpenMatchesWithoutCaseAndRefusesWhatItMust) {
  dir.Write("Mixed.Dat", "content");
  dir.Write("ro.dat", "r");
  fs::permissions(dir / "ro.dat", fs::perms::owner_read);
  fs::create_directory(dir / "folder");
  std::unique_ptr<pc::DriveFile> f;
  ASSERT_EQ(drive.Open({}, ToName83("MIXED.DAT"), true, f), pc::doserr::kOk);
  EXPECT_EQ(ReadAll(*f), "content");
  EXPECT_EQ(drive.Open({}, ToName83("mixed.dat"), false, f), pc::doserr::kOk);
  EXPECT_EQ(drive.Open({}, ToName83("NONE.DAT"), false, f), pc::doserr::kFileNotFound);
  EXPECT_EQ(drive.Open({}, ToName83("RO.DAT"), true, f), pc::doserr::kAccessDenied);
  EXPECT_EQ(drive.Open({}, ToName83("RO.DAT"), false, f), pc::doserr::kOk);
  EXPECT_EQ(drive.Open({}, ToName83("FOLDER"), false, f), pc::doserr::kAccessDenied);
  EXPECT_EQ(drive.Delete({}, ToName83("RO.DAT")), pc::doserr::kAccessDenied);
  EXPECT_EQ(drive.Delete({}, ToName83("FOLDER")), pc::doserr::kAccessDenied);
  EXPECT_EQ(drive.Delete({}, ToName83("MIXED.DAT")), pc::doserr::kOk);
  EXPECT_FALSE(dir.Exists("Mixed.Dat"));
}

TEST_F(HostDriveTest, CreateTakesCaseFromFlagsUnlessTheNameExists) {
  struct Row {
    const char* name;
    uint8_t flags;
    const char* host;
  } rows[] = {
      {"NEW.DAT", 0, "NEW.DAT"},
      {"LOWER.DAT", pc::caseflag::kLowerBase | pc::caseflag::kLowerExt, "lower.dat"},
      {"BASE.DAT", pc::caseflag::kLowerBase, "base.DAT"},
      {"EXT.DAT", pc::caseflag::kLowerExt, "EXT.dat"},
      {"NOEXT", pc::caseflag::kLowerExt, "NOEXT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<pc::DriveFile> f;
    ASSERT_EQ(drive.Create({}, ToName83(row.name), pc::attr::kArchive, row.flags, f), 0);
    uint32_t done = 0;
    ASSERT_EQ(f->Write(0, "abc", 3, done), 0);
    EXPECT_EQ(f->Commit(), 0);
    EXPECT_EQ(dir.Read(row.host), "abc");
    // And back: the listing gives the flags the name was made with.
    std::vector<DirEntry> entries;
    ASSERT_EQ(drive.List({}, entries), 0);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const DirEntry& e) { return e.name == ToName83(row.name); });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->caseFlags, row.host == std::string("NOEXT") ? 0 : row.flags);
    // The open file tells the same flags.
    EXPECT_EQ(f->CaseFlags(), it->caseFlags);
  }

  dir.Write("keep.txt", "old contents");
  std::unique_ptr<pc::DriveFile> f;
  ASSERT_EQ(drive.Create({}, ToName83("KEEP.TXT"), pc::attr::kArchive, 0, f), 0);
  EXPECT_TRUE(dir.Exists("keep.txt"));
  EXPECT_FALSE(dir.Exists("KEEP.TXT"));
  EXPECT_EQ(dir.Read("keep.txt"), "");
}

TEST_F(HostDriveTest, CreateRefusesReadOnlyFilesDirectoriesAndHiddenHostFiles) {
  dir.Write("ro.dat", "keep");
  fs::permissions(dir / "ro.dat", fs::perms::owner_read);
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe.dat").c_str(), 0600), 0);
  fs::create_symlink("/etc/hostname", dir / "out.dat");
  std::unique_ptr<pc::DriveFile> f;
  EXPECT_EQ(drive.Create({}, ToName83("RO.DAT"), 0, 0, f), pc::doserr::kAccessDenied);
  EXPECT_EQ(dir.Read("ro.dat"), "keep");
  EXPECT_EQ(drive.Create({}, ToName83("FOLDER"), 0, 0, f), pc::doserr::kAccessDenied);
  // An invisible host file of the name is neither used nor replaced.
  EXPECT_EQ(drive.Create({}, ToName83("PIPE.DAT"), 0,
                         pc::caseflag::kLowerBase | pc::caseflag::kLowerExt, f),
            pc::doserr::kAccessDenied);
  EXPECT_EQ(drive.Create({}, ToName83("OUT.DAT"), 0,
                         pc::caseflag::kLowerBase | pc::caseflag::kLowerExt, f),
            pc::doserr::kAccessDenied);
  EXPECT_FALSE(f);
}

TEST_F(HostDriveTest, NamesThatCouldLeaveTheWorkingDirectoryAreRefused) {
  TempDir outside;
  outside.Write("victim.dat", "safe");
  fs::create_symlink(outside.path(), dir / "escape");
  fs::create_directory(dir / "sub");

  auto raw = [](const std::string& bytes) {
    pc::Name83 n;
    n.fill(' ');
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 11), n.begin());
    return n;
  };
  const pc::Name83 badNames[] = {raw(".."),    raw("."),         raw("A/B"), raw("..\\VICTIM"),
                                 raw("A\x01"), raw("\x82T.DAT"), raw("A B"), raw(" A"),
                                 raw("A?"),    raw("A*"),        raw("A:B")};
  for (const pc::Name83& bad : badNames) {
    SCOPED_TRACE(std::string(bad.begin(), bad.end()));
    std::unique_ptr<pc::DriveFile> f;
    EXPECT_EQ(drive.Create({}, bad, 0, 0, f), pc::doserr::kAccessDenied);
    EXPECT_EQ(drive.Create({bad}, ToName83("X.DAT"), 0, 0, f), pc::doserr::kPathNotFound);
    std::vector<DirEntry> entries;
    EXPECT_EQ(drive.List({bad}, entries), pc::doserr::kPathNotFound);
    EXPECT_EQ(drive.List({ToName83("SUB"), bad}, entries), pc::doserr::kPathNotFound);
  }
  std::unique_ptr<pc::DriveFile> f;
  EXPECT_EQ(drive.Open({ToName83("ESCAPE")}, ToName83("VICTIM.DAT"), true, f),
            pc::doserr::kPathNotFound);
  EXPECT_EQ(drive.Delete({ToName83("ESCAPE")}, ToName83("VICTIM.DAT")), pc::doserr::kPathNotFound);
  EXPECT_EQ(drive.Create({ToName83("ESCAPE")}, ToName83("NEW.DAT"), 0, 0, f),
            pc::doserr::kPathNotFound);
  EXPECT_EQ(outside.Read("victim.dat"), "safe");
  EXPECT_FALSE(outside.Exists("NEW.DAT"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(HostDriveTest, ReadOnlyAttributeFollowsTheHostPermission) {
  dir.Write("file.dat", "x");
  ASSERT_EQ(drive.SetAttributes({}, ToName83("FILE.DAT"), pc::attr::kReadOnly), 0);
  EXPECT_EQ(fs::status(dir / "file.dat").permissions() & fs::perms::owner_write, fs::perms::none);
  std::unique_ptr<pc::DriveFile> f;
  EXPECT_EQ(drive.Open({}, ToName83("FILE.DAT"), true, f), pc::doserr::kAccessDenied);
  ASSERT_EQ(drive.SetAttributes({}, ToName83("FILE.DAT"), pc::attr::kArchive), 0);
  EXPECT_EQ(drive.Open({}, ToName83("FILE.DAT"), true, f), pc::doserr::kOk);
  EXPECT_EQ(drive.SetAttributes({}, ToName83("FILE.DAT"), pc::attr::kHidden),
            pc::doserr::kAccessDenied);
  EXPECT_EQ(drive.SetAttributes({}, ToName83("NONE.DAT"), 0), pc::doserr::kFileNotFound);
}

TEST_F(HostDriveTest, FileAccessReadsWritesCutsAndExtends) {
  std::unique_ptr<pc::DriveFile> f;
  ASSERT_EQ(drive.Create({}, ToName83("IO.DAT"), pc::attr::kArchive, 0, f), 0);
  uint32_t done = 0;
  ASSERT_EQ(f->Write(0, "0123456789", 10, done), 0);
  EXPECT_EQ(done, 10u);
  ASSERT_EQ(f->Write(12, "AB", 2, done), 0);
  EXPECT_EQ(f->Length(), 14u);
  char buf[20] = {};
  ASSERT_EQ(f->Read(8, buf, 20, done), 0);
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(std::string(buf, 6), std::string("89\0\0AB", 6));
  ASSERT_EQ(f->SetLength(4), 0);
  EXPECT_EQ(f->Length(), 4u);
  ASSERT_EQ(f->Read(10, buf, 5, done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(f->Commit(), 0);
  EXPECT_EQ(dir.Read("IO.DAT"), "0123");
}

// Small reads come from a read ahead: a write through another handle,
// or the file growing, must still show in the next read.
TEST_F(HostDriveTest, ReadsSeeWhatOtherHandlesWrote) {
  dir.Write("SHARED.DAT", std::string(3000, 'a'));
  std::unique_ptr<pc::DriveFile> reader, writer;
  ASSERT_EQ(drive.Open({}, ToName83("SHARED.DAT"), false, reader), 0);
  ASSERT_EQ(drive.Open({}, ToName83("SHARED.DAT"), true, writer), 0);
  char buf[512] = {};
  uint32_t done = 0;
  ASSERT_EQ(reader->Read(0, buf, 512, done), 0);
  EXPECT_EQ(std::string(buf, 4), "aaaa");
  ASSERT_EQ(writer->Write(512, "bbbb", 4, done), 0);
  ASSERT_EQ(writer->Write(3000, "cc", 2, done), 0);
  EXPECT_EQ(reader->Length(), 3002u);
  ASSERT_EQ(reader->Read(512, buf, 512, done), 0);
  EXPECT_EQ(done, 512u);
  EXPECT_EQ(std::string(buf, 5), "bbbba");
  ASSERT_EQ(reader->Read(2990, buf, 512, done), 0);
  EXPECT_EQ(done, 12u);
  EXPECT_EQ(std::string(buf, 12), "aaaaaaaaaacc");
  // A read of the last bytes, then past the end.
  ASSERT_EQ(reader->Read(3001, buf, 1, done), 0);
  EXPECT_EQ(std::string(buf, done), "c");
  ASSERT_EQ(reader->Read(3002, buf, 10, done), 0);
  EXPECT_EQ(done, 0u);
}

// A file opened for reading keeps what its open saw of it (its one look):
// a change from outside shows in HostStamp, never in OpenedStamp; a file
// opened for writing has none.
TEST_F(HostDriveTest, AFileOpenedForReadingKeepsTheStampItsOpenSaw) {
  dir.Write("SEEN.DAT", std::string(100, 'a'));
  std::unique_ptr<pc::DriveFile> reader, writer;
  ASSERT_EQ(drive.Open({}, ToName83("SEEN.DAT"), false, reader), 0);
  const auto opened = reader->OpenedStamp();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened, reader->HostStamp());
  EXPECT_EQ(opened->first, 100u);
  EXPECT_EQ(reader->Length(), 100u);
  std::ofstream(dir.path() / "SEEN.DAT", std::ios::app) << "grown";
  EXPECT_EQ(reader->OpenedStamp(), opened);
  ASSERT_TRUE(reader->HostStamp().has_value());
  EXPECT_EQ(reader->HostStamp()->first, 105u) << "the host's stamp is asked again";
  ASSERT_EQ(drive.Open({}, ToName83("SEEN.DAT"), true, writer), 0);
  EXPECT_FALSE(writer->OpenedStamp().has_value());
}

TEST_F(HostDriveTest, FreeSpaceFitsSixteenBitFieldsAndLabelsAreRefused) {
  pc::DriveFreeSpace space;
  ASSERT_EQ(drive.FreeSpace(space), 0);
  EXPECT_EQ(space.bytesPerSector, 512);
  EXPECT_EQ(space.sectorsPerCluster, 64);
  EXPECT_LE(space.freeClusters, space.totalClusters);
  EXPECT_GT(space.totalClusters, 0);
  std::optional<pc::Name83> label = ToName83("X");
  EXPECT_EQ(drive.GetLabel(label), 0);
  EXPECT_FALSE(label);
  EXPECT_EQ(drive.CreateLabel(ToName83("DISK1")), pc::doserr::kAccessDenied);
  EXPECT_TRUE(drive.IsHost());
}

// A replacement is a new file put in place of the old one: it takes the old
// file's permission bits (not its set-ID bits), breaks a hard link, and is
// refused for a symbolic link.
TEST_F(HostDriveTest, AReplacementTakesThePlaceOfTheOldFile) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Row {
    const char* name;
    std::function<void(const TempDir&)> setup;  // x.dat, and outside.txt
    uint16_t created;                           // what CreateReplacement answers
    mode_t mode;                                // x.dat's after, when created
  } rows[] = {
      {"no file before: a new file's mode", [](const TempDir&) {}, 0, 0666 & ~mask},
      {"the old file's permission bits",
       [](const TempDir& d) {
         d.Write("x.dat", "old");
         fs::permissions(d / "x.dat", fs::perms(0640));
       },
       0, 0640},
      {"set-user-ID and set-group-ID not taken",
       [](const TempDir& d) {
         d.Write("x.dat", "old");
         ASSERT_EQ(::chmod((d / "x.dat").c_str(), 06755), 0);
       },
       0, 0755},
      {"a hard link to a file outside broken",
       [](const TempDir& d) {
         d.Write("outside.txt", "outside");
         fs::create_hard_link(d / "outside.txt", d / "x.dat");
       },
       0, 0666 & ~mask},
      {"a symbolic link refused",
       [](const TempDir& d) {
         d.Write("outside.txt", "outside");
         fs::create_symlink(d / "outside.txt", d / "x.dat");
       },
       pc::doserr::kAccessDenied, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir d;
    row.setup(d);
    const std::string outside = d.Read("outside.txt");
    HostDrive host(d.path());
    std::unique_ptr<pc::DriveFile> f;
    // A new file is named in lower case, as an old one is.
    const uint8_t lower = pc::caseflag::kLowerBase | pc::caseflag::kLowerExt;
    ASSERT_EQ(host.CreateReplacement(ToName83("X.DAT"), lower, f), row.created);
    if (row.created == 0) {
      uint32_t done = 0;
      ASSERT_EQ(f->Write(0, "new", 3, done), 0);
      f.reset();
      const std::string before = d.Read("x.dat");
      ASSERT_EQ(host.FinishReplacement(ToName83("X.DAT")), 0);
      EXPECT_EQ(d.Read("x.dat"), before) << "in place before PlaceReplacements";
      pc::Name83 failed{};
      ASSERT_EQ(host.PlaceReplacements(failed), 0);
      EXPECT_EQ(d.Read("x.dat"), "new");
      struct stat st {};
      ASSERT_EQ(::lstat((d / "x.dat").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, row.mode) << std::oct << (st.st_mode & 07777);
      EXPECT_EQ(st.st_nlink, 1u);
    }
    EXPECT_EQ(d.Read("outside.txt"), outside) << "the file outside was written";
    // Nothing is left under a temporary name.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()),
              (d.Exists("x.dat") ? 1 : 0) + (outside.empty() ? 0 : 1));
  }
}

// A replacement marked as lacking the file's first bytes never takes the
// file's name, whether the run finishes it or stops before: it goes beside
// the name (an old file kept as it was), and the line after the run says where.
TEST_F(HostDriveTest, AReplacementMarkedIncompleteGoesBesideTheName) {
  struct Row {
    const char* name;
    std::function<void(const TempDir&)> setup;
    bool finished;  // FinishReplacement, else only SettleReplacements
    std::map<std::string, std::string> after;
    std::string told;
  } rows[] = {
      {"finished, no file before",
       [](const TempDir&) {},
       true,
       {{"x.dat.incomplete", "tail"}},
       "x.dat was not restored whole: its first bytes were not read, and the bytes restored of "
       "it are in x.dat.incomplete"},
      {"finished over an old file",
       [](const TempDir& d) { d.Write("x.dat", "old"); },
       true,
       {{"x.dat", "old"}, {"x.dat.incomplete", "tail"}},
       "x.dat was not restored whole: the file there is kept as it was, its first bytes were not "
       "read, and the bytes restored of it are in x.dat.incomplete"},
      {"finished beside an earlier incomplete copy",
       [](const TempDir& d) { d.Write("x.dat.incomplete", "head"); },
       true,
       {{"x.dat.incomplete", "head"}, {"x.dat.incomplete-2", "tail"}},
       "x.dat was not restored whole: its first bytes were not read, and the bytes restored of "
       "it are in x.dat.incomplete-2"},
      {"stopped, no file before: not under its name",
       [](const TempDir&) {},
       false,
       {{"x.dat.incomplete", "tail"}},
       "x.dat was not restored whole: its first bytes were not read, and the bytes restored of "
       "it so far are in x.dat.incomplete"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir d;
    row.setup(d);
    HostDrive host(d.path());
    std::unique_ptr<pc::DriveFile> f;
    const pc::Name83 name = ToName83("X.DAT");
    const uint8_t lower = pc::caseflag::kLowerBase | pc::caseflag::kLowerExt;
    EXPECT_EQ(host.MarkIncomplete(name), pc::doserr::kFileNotFound) << "marked before it was made";
    ASSERT_EQ(host.CreateReplacement(name, lower, f), 0);
    uint32_t done = 0;
    ASSERT_EQ(f->Write(0, "tail", 4, done), 0);
    f.reset();
    ASSERT_EQ(host.MarkIncomplete(name), 0);
    if (row.finished) {
      ASSERT_EQ(host.FinishReplacement(name), 0);
    }
    EXPECT_EQ(host.SettleReplacements(), std::vector<std::string>{row.told});
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(d.path()))
      files[e.path().filename().string()] = d.Read(e.path().filename().string());
    EXPECT_EQ(files, row.after);
    // Told once.
    EXPECT_TRUE(host.SettleReplacements().empty());
  }
}

// Replacements finished one after another take their names together, at
// PlaceReplacements, the end of the run, or a wait for a key: the old files
// stand until then. One whose name the host refuses by then stays under
// its temporary name, and the end of the run says where its bytes are.
TEST_F(HostDriveTest, FinishedReplacementsTakeTheirNamesTogether) {
  const std::vector<std::string> names = {"A.DAT", "B.DAT", "C.DAT"};
  struct Row {
    const char* name;
    std::function<void(HostDrive&)> place;
    bool bInPlace;  // else a folder of its name came first, which is refused
    std::vector<std::string> told;
  } rows[] = {
      {"placed by the run",
       [](HostDrive& host) {
         pc::Name83 failed{};
         EXPECT_EQ(host.PlaceReplacements(failed), 0);
       },
       true,
       {}},
      {"placed at a wait for a key", [](HostDrive& host) { host.AtKeyWait(); }, true, {}},
      {"placed at the run's end", [](HostDrive&) {}, true, {}},
      {"one refused",
       [](HostDrive& host) {
         pc::Name83 failed{};
         EXPECT_EQ(host.PlaceReplacements(failed), pc::doserr::kAccessDenied);
         EXPECT_EQ(failed, ToName83("B.DAT"));
       },
       false,
       {"B.DAT was restored whole but not put in place (it is a folder): its bytes are in "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir d;
    for (const std::string& n : names) d.Write(n, "old " + n);
    HostDrive host(d.path());
    for (const std::string& n : names) {
      std::unique_ptr<pc::DriveFile> f;
      ASSERT_EQ(host.CreateReplacement(ToName83(n), 0, f), 0);
      uint32_t done = 0;
      ASSERT_EQ(f->Write(0, n.data(), static_cast<uint32_t>(n.size()), done), 0);
      f.reset();
      ASSERT_EQ(host.FinishReplacement(ToName83(n)), 0);
      EXPECT_EQ(d.Read(n), "old " + n) << "in place before its time";
    }
    if (!row.bInPlace) {
      fs::remove(d / "B.DAT");
      fs::create_directory(d / "B.DAT");
    }
    row.place(host);
    const std::vector<std::string> told = host.SettleReplacements();
    ASSERT_EQ(told.size(), row.told.size());
    for (size_t k = 0; k < told.size(); ++k)
      EXPECT_EQ(told[k].rfind(row.told[k], 0), 0u) << told[k];
    EXPECT_EQ(d.Read("A.DAT"), "A.DAT");
    EXPECT_EQ(d.Read("C.DAT"), "C.DAT");
    if (row.bInPlace) {
      EXPECT_EQ(d.Read("B.DAT"), "B.DAT");
    }
  }
}

TEST(HostDriveMissingRoot, AnswersPathNotFound) {
  HostDrive drive("/nonexistent/floppyset-root");
  std::vector<DirEntry> entries;
  EXPECT_EQ(drive.List({}, entries), pc::doserr::kPathNotFound);
  std::unique_ptr<pc::DriveFile> f;
  EXPECT_EQ(drive.Create({}, ToName83("X.DAT"), 0, 0, f), pc::doserr::kPathNotFound);
  EXPECT_TRUE(drive.InvisibleNames({}).empty());
}

}  // namespace

// A file that the host will not let us write although its owner's write
// bit is set (here: on a read-only mount): the refused open says so, and
// from then on a look at the file answers read-only, as DOS reports it.
TEST(HostDriveRefusedWrite, AnOpenRefusedByTheHostMakesTheFileReadOnly) {
  TempDir dir;
  const fs::path mnt = dir / "ro";
  fs::create_directory(mnt);
  if (::geteuid() != 0 ||
      std::system(("mount -t tmpfs none '" + mnt.string() + "'").c_str()) != 0) {
    GTEST_SKIP() << "needs root to mount a read-only file system";
  }
  std::ofstream(mnt / "file.dat") << "x";
  const bool remounted = std::system(("mount -o remount,ro '" + mnt.string() + "'").c_str()) == 0;
  {
    HostDrive drive(mnt);
    if (remounted) {
      std::optional<DirEntry> e;
      ASSERT_EQ(drive.Lookup({}, ToName83("FILE.DAT"), e), pc::doserr::kOk);
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->attributes & pc::attr::kReadOnly, 0) << "the owner's write bit is set";
      std::unique_ptr<pc::DriveFile> f;
      EXPECT_EQ(drive.Open({}, ToName83("FILE.DAT"), true, f), pc::doserr::kAccessDenied);
      EXPECT_EQ(drive.Create({}, ToName83("FILE.DAT"), pc::attr::kArchive, 0, f),
                pc::doserr::kAccessDenied);
      ASSERT_EQ(drive.Lookup({}, ToName83("FILE.DAT"), e), pc::doserr::kOk);
      ASSERT_TRUE(e.has_value());
      EXPECT_NE(e->attributes & pc::attr::kReadOnly, 0);
      ASSERT_EQ(drive.Open({}, ToName83("FILE.DAT"), false, f), pc::doserr::kOk);
      EXPECT_EQ(ReadAll(*f), "x");
    }
  }
  EXPECT_EQ(std::system(("umount '" + mnt.string() + "'").c_str()), 0);
  EXPECT_TRUE(remounted);
}
