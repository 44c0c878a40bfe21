#include "platform/dos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/drive.h"
#include "platform/machine.h"
#include "support/dos_memory_drive.h"
#include "support/temp_dir.h"

namespace {

using e2e::TempDir;
using pc::dos::Result;
using testsupport::MemoryDrive;
using Op = testsupport::MemoryDrive::Op;

class DosTest : public ::testing::Test {
 protected:
  explicit DosTest(int dosVersion = 6) : machine(Config(dosVersion)) {
    auto drive = std::make_unique<MemoryDrive>();
    a = drive.get();
    pc::MountDrive('A', std::move(drive));
    pc::dos::SetDta(dta.data());
  }
  pc::MachineConfig Config(int dosVersion) {
    pc::MachineConfig c;
    c.workDir = work.path();
    c.dosVersion = dosVersion;
    return c;
  }
  // Every name that a search for pattern with these attributes finds, in order.
  std::vector<std::string> Search(const std::string& pattern, uint16_t attributes) {
    std::vector<std::string> names;
    for (Result r = pc::dos::FindFirst(pattern.c_str(), attributes); r.ok;
         r = pc::dos::FindNext()) {
      names.emplace_back(reinterpret_cast<const char*>(dta.data() + 30));
    }
    return names;
  }

  TempDir work;
  pc::Machine machine;
  MemoryDrive* a = nullptr;
  std::array<uint8_t, 64> dta{};
};

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

TEST_F(DosTest, WildcardsMatchAsDosPacksTheName) {
  struct Row {
    const char* pattern;
    const char* file;
    bool found;
  } rows[] = {
      {"*.*", "README", true},
      {"*.*", "A.B", true},
      {"A*.D?T", "ABC.DAT", true},
      {"A*.D?T", "A.DOT", true},
      {"A*.D?T", "B.DAT", false},
      {"A*.D?T", "ABC.DA", false},
      {"AB*C.TXT", "ABXYZ.TXT", true},  // the C after * does not count
      {"AB*C.TXT", "AB.TXT", true},
      {"AB*C.TXT", "AC.TXT", false},
      {"README      ", "README", true},  // a blank-padded list name
      {"AB.TXT      ", "AB.TXT", true},
      {"readme", "README", true},
      {"*", "README", true},
      {"*", "README.TXT", false},  // no extension asked for
      {"?????.TXT", "AB.TXT", true},
      {"A?C", "AC", false},
      {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},  // cut to 8.3
      {"*.T", "A.TXT", false},
      {"*.TX*", "A.TXT", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " / " + row.file);
    auto drive = std::make_unique<MemoryDrive>();
    drive->AddFile(row.file, "x");
    pc::MountDrive('B', std::move(drive));
    Result r = pc::dos::FindFirst((std::string("B:\\") + row.pattern).c_str(), 0x27);
    EXPECT_EQ(r.ok, row.found);
    if (row.found) {
      EXPECT_STREQ(reinterpret_cast<const char*>(dta.data() + 30), row.file);
    } else {
      EXPECT_EQ(r.error, pc::doserr::kNoMoreFiles);
    }
  }
}

TEST_F(DosTest, SearchAttributesFindHiddenSystemAndDirectoriesOnlyWhenAsked) {
  a->AddLabel("DISK1");
  a->AddFile("NORMAL.DAT", "", pc::attr::kArchive);
  a->AddFile("RO.DAT", "", pc::attr::kReadOnly);
  a->AddFile("HIDDEN.DAT", "", pc::attr::kHidden);
  a->AddFile("SYSTEM.DAT", "", pc::attr::kSystem);
  a->AddFile("HIDSYS.DAT", "", pc::attr::kHidden | pc::attr::kSystem);
  a->AddDir("SUB");
  a->AddDir("HIDDIR", pc::attr::kHidden);
  a->AddDir("SYSDIR", pc::attr::kSystem);
  using V = std::vector<std::string>;
  struct Row {
    uint16_t attributes;
    V names;
  } rows[] = {
      {0x00, V{"NORMAL.DAT", "RO.DAT"}},
      {0x01, V{"NORMAL.DAT", "RO.DAT"}},
      {0x20, V{"NORMAL.DAT", "RO.DAT"}},
      {0x02, V{"NORMAL.DAT", "RO.DAT", "HIDDEN.DAT"}},
      {0x27, V{"NORMAL.DAT", "RO.DAT", "HIDDEN.DAT", "SYSTEM.DAT", "HIDSYS.DAT"}},
      {0x10, V{"NORMAL.DAT", "RO.DAT", "SUB"}},
      {0x13, V{"NORMAL.DAT", "RO.DAT", "HIDDEN.DAT", "SUB", "HIDDIR"}},
      {0x08, V{"NORMAL.DAT", "RO.DAT"}},  // labels are never found
      {0x3F, V{"NORMAL.DAT", "RO.DAT", "HIDDEN.DAT", "SYSTEM.DAT", "HIDSYS.DAT", "SUB", "HIDDIR",
               "SYSDIR"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attributes);
    EXPECT_EQ(Search("A:\\*.*", row.attributes), row.names);
  }
}

TEST_F(DosTest, FindRecordHoldsAttributeTimeDateSizeAndName) {
  a->AddFile("DATA.DAT", std::string(70000, 'x'), pc::attr::kArchive | pc::attr::kReadOnly);
  a->AddFile("ABCDEFGH.TXT", "y");
  dta.fill(0xEE);
  ASSERT_TRUE(pc::dos::FindFirst("A:\\*.*", 0x27).ok);
  EXPECT_EQ(dta[21], pc::attr::kArchive | pc::attr::kReadOnly);
  EXPECT_EQ(Word(&dta[26]) | (uint32_t{Word(&dta[28])} << 16), 70000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dta[30]), 9), std::string("DATA.DAT\0", 9));
  ASSERT_TRUE(pc::dos::FindNext().ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dta[30]), 13),
            std::string("ABCDEFGH.TXT\0", 13));
  EXPECT_EQ(Word(&dta[26]), 1);
  Result end = pc::dos::FindNext();
  EXPECT_FALSE(end.ok);
  EXPECT_EQ(end.error, pc::doserr::kNoMoreFiles);
}

TEST_F(DosTest, SearchStateLivesInTheDtaSoSearchesInterleave) {
  a->AddFile("A1.DAT", "");
  a->AddFile("A2.DAT", "");
  auto b = std::make_unique<MemoryDrive>();
  b->AddDir("SUB");
  b->AddFile("SUB\\B1.TXT", "");
  b->AddFile("SUB\\B2.TXT", "");
  pc::MountDrive('B', std::move(b));
  std::array<uint8_t, 64> other{};
  ASSERT_TRUE(pc::dos::FindFirst("A:\\*.DAT", 0).ok);
  pc::dos::SetDta(other.data());
  ASSERT_TRUE(pc::dos::FindFirst("B:\\SUB\\*.TXT", 0).ok);
  EXPECT_STREQ(reinterpret_cast<const char*>(&other[30]), "B1.TXT");
  pc::dos::SetDta(dta.data());
  ASSERT_TRUE(pc::dos::FindNext().ok);
  EXPECT_STREQ(reinterpret_cast<const char*>(&dta[30]), "A2.DAT");
  pc::dos::SetDta(other.data());
  ASSERT_TRUE(pc::dos::FindNext().ok);
  EXPECT_STREQ(reinterpret_cast<const char*>(&other[30]), "B2.TXT");
  EXPECT_EQ(pc::dos::FindNext().error, pc::doserr::kNoMoreFiles);
}

TEST_F(DosTest, WorkingDirectorySearchSeesEveryFileOnceAndChangesBetweenCalls) {
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    std::string name = "F" + std::to_string(i) + ".DAT";
    work.Write(i % 2 ? name : "f" + std::to_string(i) + ".dat", "x");
    expected.push_back(name);
  }
  work.Write("longer-name.dat", "x");
  std::vector<std::string> found = Search("*.DAT", 0x27);
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);

  // Files deleted and created between find calls are seen as they are now.
  std::vector<std::string> tens = Search("F1*.DAT", 0);
  ASSERT_EQ(tens.size(), 11u);
  ASSERT_TRUE(pc::dos::FindFirst("F1*.DAT", 0).ok);
  std::string first = reinterpret_cast<const char*>(&dta[30]);
  EXPECT_EQ(first, tens[0]);
  for (size_t i = 1; i < tens.size(); ++i) EXPECT_TRUE(pc::dos::Delete(tens[i].c_str()).ok);
  EXPECT_EQ(pc::dos::FindNext().error, pc::doserr::kNoMoreFiles);
  ASSERT_TRUE(pc::dos::FindFirst("F1*.DAT", 0).ok);
  EXPECT_EQ(reinterpret_cast<const char*>(&dta[30]), first);
  uint16_t h = 0;
  ASSERT_TRUE(pc::dos::Create("F1Z.DAT", 0, h).ok);
  ASSERT_TRUE(pc::dos::Close(h).ok);
  ASSERT_TRUE(pc::dos::FindNext().ok);
  EXPECT_STREQ(reinterpret_cast<const char*>(&dta[30]), "F1Z.DAT");
  EXPECT_EQ(pc::dos::FindNext().error, pc::doserr::kNoMoreFiles);
}

// A name without wildcards finds the entry that the listing shows for it
// (the first host spelling), and the search ends there.
TEST_F(DosTest, WorkingDirectorySearchOfAPlainNameFindsItsOneEntry) {
  work.Write("one.dat", "1");
  work.Write("ONE.DAT", "22");
  work.Write("TWO.DAT", "333");
  ASSERT_TRUE(pc::dos::FindFirst("one.dat", 0).ok);
  EXPECT_STREQ(reinterpret_cast<const char*>(&dta[30]), "ONE.DAT");
  EXPECT_EQ(Word(&dta[26]), 2);
  EXPECT_EQ(pc::dos::FindNext().error, pc::doserr::kNoMoreFiles);
  EXPECT_EQ(pc::dos::FindFirst("THREE.DAT", 0).error, pc::doserr::kNoMoreFiles);
  EXPECT_EQ(pc::dos::FindFirst("C:\\NONE\\ONE.DAT", 0).error, pc::doserr::kPathNotFound);
  uint16_t attributes = 0;
  ASSERT_TRUE(pc::dos::GetAttributes("two.dat", attributes).ok);
  EXPECT_EQ(attributes, pc::attr::kArchive);
  EXPECT_EQ(pc::dos::GetAttributes("THREE.DAT", attributes).error, pc::doserr::kFileNotFound);
}

TEST_F(DosTest, SearchErrorsTellMissingFileDirectoryAndDrive) {
  a->AddFile("ONE.DAT", "");
  struct Row {
    const char* pattern;
    uint16_t error;
  } rows[] = {
      {"A:\\*.TXT", pc::doserr::kNoMoreFiles},         {"A:\\NONE\\*.*", pc::doserr::kPathNotFound},
      {"A:\\ONE.DAT\\*.*", pc::doserr::kPathNotFound}, {"Q:\\*.*", pc::doserr::kPathNotFound},
      {"1:\\*.*", pc::doserr::kPathNotFound},          {"A:\\", pc::doserr::kPathNotFound},
      {"A:\\A<B.DAT", pc::doserr::kPathNotFound},      {"A:\\..\\*.*", pc::doserr::kPathNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    Result r = pc::dos::FindFirst(row.pattern, 0x27);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, row.error);
    EXPECT_EQ(pc::dos::GetExtendedError().code, row.error);
    EXPECT_EQ(pc::dos::FindNext().error, pc::doserr::kNoMoreFiles);
  }
}

TEST_F(DosTest, PathsTakeDriveDirectoriesAndDefaultToTheWorkingDirectory) {
  a->AddDir("SUB");
  a->AddFile("SUB\\Y.DAT", "sub");
  a->AddFile("X.DAT", "root");
  work.Write("local.dat", "here");
  struct Row {
    const char* path;
    const char* data;
  } rows[] = {
      {"A:\\X.DAT", "root"},       {"a:x.dat", "root"},          {"A:/SUB/Y.DAT", "sub"},
      {"A:\\SUB\\Y", nullptr},     {"A:\\SUB\\.\\Y.DAT", "sub"}, {"A:\\SUB\\..\\X.DAT", "root"},
      {"LOCAL.DAT", "here"},       {"C:\\LOCAL.DAT", "here"},    {"c:local.dat", "here"},
      {"A:\\SUB\\Y.DAT  ", "sub"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    uint16_t h = 0;
    Result r = pc::dos::Open(row.path, 0, h);
    ASSERT_EQ(r.ok, row.data != nullptr);
    if (!r.ok) continue;
    char buf[16] = {};
    uint16_t done = 0;
    ASSERT_TRUE(pc::dos::Read(h, buf, sizeof buf, done).ok);
    EXPECT_EQ(std::string(buf, done), row.data);
    EXPECT_TRUE(pc::dos::Close(h).ok);
  }
}

// What a program's int 24h handler saw.
struct Seen {
  int calls = 0;
  uint16_t ax = 0, di = 0, extended = 0;
  uint8_t answer = 3;
};
Seen g_seen;

uint8_t RecordingHandler(uint16_t ax, uint16_t di) {
  ++g_seen.calls;
  g_seen.ax = ax;
  g_seen.di = di;
  g_seen.extended = pc::dos::GetExtendedError().code;
  return g_seen.answer;
}

class CriticalErrorTest : public DosTest {
 protected:
  explicit CriticalErrorTest(int dosVersion = 6) : DosTest(dosVersion) {
    g_seen = Seen{};
    auto drive = std::make_unique<MemoryDrive>();
    b = drive.get();
    b->AddFile("BIG.DAT", "0123456789");
    pc::MountDrive('B', std::move(drive));
  }
  void InstallHandler(uint8_t answer) {
    g_seen.answer = answer;
    pc::dos::SetVector(0x24, pc::dos::Vector{0x1234, 0x0010, &RecordingHandler});
  }
  MemoryDrive* b = nullptr;
};

TEST_F(CriticalErrorTest, HandlerReceivesDriveDirectionAndCodeAndTheExtendedError) {
  struct Row {
    const char* name;
    uint8_t code;
    bool writing;
    uint16_t extended;
    uint16_t expected;
  } rows[] = {
      {"not ready", pc::crit::kNotReady, false, 0, 21},
      {"write protected", pc::crit::kWriteProtected, true, 0, 19},
      {"data error", pc::crit::kDataError, false, 0, 23},
      {"unknown media", pc::crit::kUnknownMedia, false, 0, 26},
      {"sector not found", pc::crit::kSectorNotFound, false, 0, 27},
      {"write fault", pc::crit::kWriteFault, true, 0, 29},
      {"general failure", pc::crit::kGeneralFailure, false, 0, 31},
      {"sharing violation", pc::crit::kGeneralFailure, false, pc::doserr::kSharingViolation, 32},
      {"lock violation", pc::crit::kGeneralFailure, true, pc::doserr::kLockViolation, 33},
  };
  InstallHandler(3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_seen.calls = 0;
    uint16_t h = 0;
    ASSERT_TRUE(pc::dos::Open("B:\\BIG.DAT", 2, h).ok);
    b->FailNext(pc::CriticalError{row.code, row.writing, row.extended, "test"});
    char buf[4] = {};
    uint16_t done = 0;
    Result r = row.writing ? pc::dos::Write(h, "abcd", 4, done) : pc::dos::Read(h, buf, 4, done);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, pc::doserr::kFailOnInt24);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.ax & 0xFF, 1);  // B:
    EXPECT_EQ((g_seen.ax >> 8) & 1, row.writing ? 1 : 0);
    EXPECT_EQ(g_seen.di & 0xFF, row.code);
    EXPECT_EQ(g_seen.extended, row.expected);
    EXPECT_EQ(pc::dos::GetExtendedError().code, row.expected);
    EXPECT_TRUE(pc::dos::Close(h).ok);
  }
}

TEST_F(CriticalErrorTest, EveryCallHandsItsFaultToTheHandler) {
  InstallHandler(0);
  uint8_t fcb[44] = {0xFF, 0, 0, 0, 0, 0, pc::attr::kVolume, 2};
  std::memset(fcb + 8, '?', 11);
  uint16_t h = 0, attributes = 0;
  struct Row {
    const char* name;
    std::function<bool()> call;  // true when the call answered failure
  } rows[] = {
      {"find first", [] { return !pc::dos::FindFirst("B:\\*.*", 0x27).ok; }},
      {"create", [&] { return !pc::dos::Create("B:\\NEW.DAT", 0, h).ok; }},
      {"open", [&] { return !pc::dos::Open("B:\\BIG.DAT", 0, h).ok; }},
      {"delete", [] { return !pc::dos::Delete("B:\\BIG.DAT").ok; }},
      {"attributes", [&] { return !pc::dos::GetAttributes("B:\\BIG.DAT", attributes).ok; }},
      {"set attributes", [] { return !pc::dos::SetAttributes("B:\\BIG.DAT", 0).ok; }},
      {"free space", [] { return pc::dos::GetFreeSpace(2).sectorsPerCluster == 0xFFFF; }},
      {"label find", [&] { return pc::dos::FcbFindFirst(fcb) == 0xFF; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_seen.calls = 0;
    b->FailNext(pc::CriticalError{pc::crit::kNotReady, false, 0, ""});
    EXPECT_TRUE(row.call());
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.di, pc::crit::kNotReady);
  }
  EXPECT_EQ(b->Stored("BIG.DAT"), "0123456789");
  EXPECT_FALSE(b->EntryOf("NEW.DAT"));
}

TEST_F(CriticalErrorTest, RetryRepeatsTheCallButNotForever) {
  InstallHandler(1);
  b->FailNext(pc::CriticalError{pc::crit::kNotReady, false, 0, ""}, 1);
  EXPECT_TRUE(pc::dos::FindFirst("B:\\*.*", 0x27).ok);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(dta.data() + 30), "BIG.DAT");

  g_seen.calls = 0;
  b->FailNext(pc::CriticalError{pc::crit::kNotReady, false, 0, ""}, 1000);
  Result r = pc::dos::FindFirst("B:\\*.*", 0x27);
  EXPECT_EQ(r.error, pc::doserr::kFailOnInt24);
  EXPECT_EQ(g_seen.calls, 4);
}

TEST_F(CriticalErrorTest, AbortEndsTheProgram) {
  InstallHandler(2);
  b->FailNext(pc::CriticalError{pc::crit::kNotReady, false, 0, "no disk in the drive"});
  EXPECT_THROW(pc::dos::FindFirst("B:\\*.*", 0x27), pc::FatalError);
}

TEST_F(CriticalErrorTest, DosOwnHandlerEndsTheProgramNamingDriveAndCause) {
  a->AddFile("BIG.DAT", "data");
  uint16_t h = 0;
  ASSERT_TRUE(pc::dos::Open("A:\\BIG.DAT", 0, h).ok);
  a->FailNext(pc::CriticalError{pc::crit::kNotReady, false, 0, "no disk in the drive"});
  char buf[4];
  uint16_t done = 0;
  try {
    pc::dos::Read(h, buf, 4, done);
    ADD_FAILURE() << "no fatal error";
  } catch (const pc::FatalError& e) {
    EXPECT_STREQ(e.what(), "Drive A: not ready (no disk in the drive) while reading A:\\BIG.DAT");
  }
  a->FailNext(pc::CriticalError{pc::crit::kWriteProtected, true, 0, "the image is read-only"});
  try {
    pc::dos::Create("A:\\NEW.DAT", 0, h);
    ADD_FAILURE() << "no fatal error";
  } catch (const pc::FatalError& e) {
    EXPECT_STREQ(e.what(),
                 "Drive A: write-protected (the image is read-only) while creating A:\\NEW.DAT");
  }
}

TEST_F(CriticalErrorTest, Vector24hStartsAsDosOwnAndCanBeSetAndPutBack) {
  pc::dos::Vector dos = pc::dos::GetVector(0x24);
  EXPECT_NE(dos.handler, nullptr);
  EXPECT_NE(dos.segment, 0);
  EXPECT_EQ(machine.PeekWord(0, 0x90), dos.offset);
  EXPECT_EQ(machine.PeekWord(0, 0x92), dos.segment);

  InstallHandler(3);
  pc::dos::Vector mine{0x1234, 0x0010, &RecordingHandler};
  EXPECT_EQ(pc::dos::GetVector(0x24), mine);
  EXPECT_EQ(machine.PeekWord(0, 0x92), 0x1234);
  b->FailNext(pc::CriticalError{pc::crit::kNotReady, false, 0, ""});
  EXPECT_EQ(pc::dos::FindFirst("B:\\*.*", 0x27).error, pc::doserr::kFailOnInt24);

  pc::dos::SetVector(0x24, dos);
  EXPECT_EQ(pc::dos::GetVector(0x24), dos);
  b->FailNext(pc::CriticalError{pc::crit::kNotReady, false, 0, ""});
  EXPECT_THROW(pc::dos::FindFirst("B:\\*.*", 0x27), pc::FatalError);
  EXPECT_EQ(g_seen.calls, 1);
}

class Dos2CriticalErrorTest : public CriticalErrorTest {
 protected:
  Dos2CriticalErrorTest() : CriticalErrorTest(2) {}
};

TEST_F(Dos2CriticalErrorTest, HasNoExtendedErrorAndNoActionBits) {
  EXPECT_EQ(pc::dos::MajorVersion(), 2);
  InstallHandler(3);
  b->FailNext(
      pc::CriticalError{pc::crit::kGeneralFailure, false, pc::doserr::kSharingViolation, ""});
  EXPECT_FALSE(pc::dos::FindFirst("B:\\*.*", 0x27).ok);
  EXPECT_EQ(g_seen.ax, 0x0001);
  EXPECT_EQ(g_seen.extended, 0);
  EXPECT_EQ(pc::dos::GetExtendedError().code, 0);
}

TEST_F(DosTest, VersionComesFromTheMachine) {
  EXPECT_EQ(pc::dos::MajorVersion(), 6);
}

TEST_F(DosTest, FreeSpaceOfDrivesAndOfNoDrive) {
  pc::dos::FreeSpace a1 = pc::dos::GetFreeSpace(1);
  EXPECT_EQ(a1.bytesPerSector, 512);
  EXPECT_EQ(a1.sectorsPerCluster, 1);
  EXPECT_EQ(a1.totalClusters, 1457664 / 512);
  EXPECT_EQ(a1.freeClusters, a1.totalClusters);
  EXPECT_EQ(pc::dos::GetFreeSpace(0).bytesPerSector, 512);  // C:, the working directory
  EXPECT_EQ(pc::dos::GetFreeSpace(3).bytesPerSector, 512);
  for (uint8_t invalid : {2, 4, 17, 26, 27, 200}) {
    SCOPED_TRACE(invalid);
    EXPECT_EQ(pc::dos::GetFreeSpace(invalid).sectorsPerCluster, 0xFFFF);
  }
}

TEST_F(DosTest, CurrentDirectoryChecksTheDriveWithoutTouchingTheDisk) {
  char answer[64];
  std::memset(answer, 'x', sizeof answer);
  ASSERT_TRUE(pc::dos::GetCurrentDirectory(1, answer).ok);
  EXPECT_STREQ(answer, "");
  EXPECT_EQ(a->TotalCalls(), 0);
  EXPECT_TRUE(pc::dos::GetCurrentDirectory(0, answer).ok);
  Result r = pc::dos::GetCurrentDirectory(2, answer);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, pc::doserr::kInvalidDrive);
  EXPECT_EQ(pc::dos::GetExtendedError().code, pc::doserr::kInvalidDrive);
  EXPECT_EQ(pc::dos::GetCurrentDirectory(27, answer).error, pc::doserr::kInvalidDrive);
}

TEST_F(DosTest, IoctlTellsRemovableDrivesFromTheFixedOneWithoutTouchingTheDisk) {
  struct Row {
    const char* name;
    uint8_t drive;
    uint16_t error;   // 0: the call succeeds
    uint16_t answer;  // AX after the call (7 when left untouched)
  } rows[] = {
      {"a floppy drive", 1, 0, 0},
      {"the working directory", 3, 0, 1},
      {"the current drive, the working directory", 0, 0, 1},
      {"no drive under the letter", 2, 15, 7},
      {"past Z:", 27, 15, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint16_t answer = 7;
    const Result r = pc::dos::IoctlRemovable(row.drive, answer);
    EXPECT_EQ(r.ok, row.error == 0);
    EXPECT_EQ(r.error, row.error);
    EXPECT_EQ(answer, row.answer);
  }
  EXPECT_EQ(a->TotalCalls(), 0);
}

// The label record as the volume services build it.
std::array<uint8_t, 44> LabelFcb(uint8_t drive, const char* name = "???????????") {
  std::array<uint8_t, 44> fcb{};
  fcb[0] = 0xFF;
  fcb[6] = pc::attr::kVolume;
  fcb[7] = drive;
  std::memcpy(&fcb[8], name, 11);
  return fcb;
}

TEST_F(DosTest, LabelIsCreatedFoundAndRenamedThroughExtendedFcbs) {
  a->AddFile("FILE.DAT", "x");
  auto fcb = LabelFcb(1);
  pc::dos::SetDta(fcb.data());
  EXPECT_EQ(pc::dos::FcbFindFirst(fcb.data()), 0xFF);

  std::memcpy(&fcb[8], "Disk1      ", 11);
  ASSERT_EQ(pc::dos::FcbCreate(fcb.data()), 0);
  EXPECT_EQ(pc::dos::FcbClose(fcb.data()), 0);
  std::optional<pc::Name83> label;
  a->GetLabel(label);
  ASSERT_TRUE(label);
  EXPECT_EQ(std::string(label->begin(), label->end()), "DISK1      ");
  // A second label is refused: a disk never carries two.
  std::memcpy(&fcb[8], "OTHER      ", 11);
  EXPECT_EQ(pc::dos::FcbCreate(fcb.data()), 0xFF);

  fcb = LabelFcb(1);
  ASSERT_EQ(pc::dos::FcbFindFirst(fcb.data()), 0);
  EXPECT_EQ(fcb[0], 0xFF);
  EXPECT_EQ(fcb[6], pc::attr::kVolume);
  EXPECT_EQ(fcb[7], 1);
  EXPECT_EQ(std::string(&fcb[8], &fcb[19]), "DISK1      ");
  EXPECT_EQ(fcb[19], pc::attr::kVolume);

  std::memcpy(&fcb[24], "last1      ", 11);
  ASSERT_EQ(pc::dos::FcbRename(fcb.data()), 0);
  std::vector<std::string> names = a->Names();
  EXPECT_EQ(names, (std::vector<std::string>{"FILE.DAT", "LAST1"}));

  auto miss = LabelFcb(1, "DISK?      ");
  EXPECT_EQ(pc::dos::FcbFindFirst(miss.data()), 0xFF);
  EXPECT_EQ(pc::dos::FcbRename(miss.data()), 0xFF);
  auto hit = LabelFcb(1, "LAST?      ");
  fcb.fill(0);
  EXPECT_EQ(pc::dos::FcbFindFirst(hit.data()), 0);
  EXPECT_EQ(std::string(&fcb[8], &fcb[19]), "LAST1      ");  // the answer goes into the DTA
}

TEST_F(DosTest, LabelFcbsRefuseOtherDrivesAndOtherRequests) {
  auto none = LabelFcb(17);
  pc::dos::SetDta(none.data());
  EXPECT_EQ(pc::dos::FcbFindFirst(none.data()), 0xFF);
  EXPECT_EQ(pc::dos::FcbCreate(none.data()), 0xFF);
  EXPECT_EQ(pc::dos::FcbRename(none.data()), 0xFF);
  auto host = LabelFcb(0, "HOST       ");
  EXPECT_EQ(pc::dos::FcbFindFirst(host.data()), 0xFF);
  EXPECT_EQ(pc::dos::FcbCreate(host.data()), 0xFF);  // the working directory has no label
  auto wild = LabelFcb(1, "DISK?      ");
  EXPECT_EQ(pc::dos::FcbCreate(wild.data()), 0xFF);
  auto plain = LabelFcb(1, "DISK1      ");
  plain[6] = 0;
  EXPECT_EQ(pc::dos::FcbCreate(plain.data()), 0xFF);
  EXPECT_TRUE(a->Names().empty());
}

TEST_F(DosTest, CreateTruncatesAndCloseCommitsToTheDevice) {
  a->AddFile("OLD.DAT", "old contents");
  uint16_t h = 0;
  ASSERT_TRUE(pc::dos::Create("A:\\OLD.DAT", pc::attr::kArchive, h).ok);
  EXPECT_EQ(a->Stored("OLD.DAT"), "");
  uint16_t done = 0;
  ASSERT_TRUE(pc::dos::Write(h, "new", 3, done).ok);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(a->Stored("OLD.DAT"), "");
  ASSERT_TRUE(pc::dos::Close(h).ok);
  EXPECT_EQ(a->Stored("OLD.DAT"), "new");
  EXPECT_EQ(pc::dos::Close(h).error, pc::doserr::kInvalidHandle);
}

TEST_F(DosTest, HandleCallsReadWriteSeekAndTruncate) {
  a->AddFile("F.DAT", "0123456789");
  uint16_t h = 0;
  ASSERT_TRUE(pc::dos::Open("A:\\F.DAT", 2, h).ok);
  uint32_t pos = 0;
  ASSERT_TRUE(pc::dos::Seek(h, 2, -3, pos).ok);
  EXPECT_EQ(pos, 7u);
  char buf[8] = {};
  uint16_t done = 0;
  ASSERT_TRUE(pc::dos::Read(h, buf, 8, done).ok);
  EXPECT_EQ(std::string(buf, done), "789");
  ASSERT_TRUE(pc::dos::Seek(h, 0, 2, pos).ok);
  ASSERT_TRUE(pc::dos::Write(h, "ab", 2, done).ok);
  ASSERT_TRUE(pc::dos::Seek(h, 1, 1, pos).ok);
  EXPECT_EQ(pos, 5u);
  ASSERT_TRUE(pc::dos::Write(h, "", 0, done).ok);  // count 0 cuts the file here
  EXPECT_FALSE(pc::dos::Seek(h, 1, -6, pos).ok);
  EXPECT_FALSE(pc::dos::Seek(h, 3, 0, pos).ok);
  ASSERT_TRUE(pc::dos::Close(h).ok);
  EXPECT_EQ(a->Stored("F.DAT"), "01ab4");
}

TEST_F(DosTest, HandleErrors) {
  a->AddFile("RO.DAT", "r", pc::attr::kReadOnly);
  a->AddFile("F.DAT", "f");
  uint16_t h = 0, done = 0;
  char buf[2];
  EXPECT_EQ(pc::dos::Open("A:\\NONE.DAT", 0, h).error, pc::doserr::kFileNotFound);
  EXPECT_EQ(pc::dos::Open("A:\\RO.DAT", 2, h).error, pc::doserr::kAccessDenied);
  EXPECT_EQ(pc::dos::Open("A:\\F.DAT", 3, h).error, 12);
  EXPECT_EQ(pc::dos::Open("A:\\F?.DAT", 0, h).error, pc::doserr::kPathNotFound);
  EXPECT_EQ(pc::dos::Read(99, buf, 1, done).error, pc::doserr::kInvalidHandle);
  EXPECT_EQ(pc::dos::Write(0, buf, 1, done).error, pc::doserr::kInvalidHandle);
  ASSERT_TRUE(pc::dos::Open("A:\\F.DAT", 0, h).ok);
  EXPECT_EQ(pc::dos::Write(h, "x", 1, done).error, pc::doserr::kAccessDenied);
  ASSERT_TRUE(pc::dos::Close(h).ok);
  ASSERT_TRUE(pc::dos::Open("A:\\F.DAT", 1, h).ok);
  EXPECT_EQ(pc::dos::Read(h, buf, 1, done).error, pc::doserr::kAccessDenied);
  ASSERT_TRUE(pc::dos::Close(h).ok);

  std::vector<uint16_t> handles;
  Result r;
  while ((r = pc::dos::Open("A:\\F.DAT", 0, h)).ok) handles.push_back(h);
  EXPECT_EQ(r.error, pc::doserr::kTooManyFiles);
  EXPECT_EQ(handles.size(), 15u);
  EXPECT_EQ(std::set<uint16_t>(handles.begin(), handles.end()).size(), handles.size());
  for (uint16_t each : handles) EXPECT_TRUE(pc::dos::Close(each).ok);
}

TEST_F(DosTest, DeleteAndAttributes) {
  a->AddFile("F.DAT", "f");
  a->AddDir("SUB");
  uint16_t attributes = 0;
  ASSERT_TRUE(pc::dos::GetAttributes("A:\\F.DAT", attributes).ok);
  EXPECT_EQ(attributes, pc::attr::kArchive);
  ASSERT_TRUE(pc::dos::GetAttributes("A:\\SUB", attributes).ok);
  EXPECT_EQ(attributes, pc::attr::kDirectory);
  ASSERT_TRUE(pc::dos::SetAttributes("A:\\F.DAT", pc::attr::kReadOnly).ok);
  EXPECT_EQ(pc::dos::Delete("A:\\F.DAT").error, pc::doserr::kAccessDenied);
  EXPECT_EQ(pc::dos::SetAttributes("A:\\F.DAT", pc::attr::kDirectory).error,
            pc::doserr::kAccessDenied);
  ASSERT_TRUE(pc::dos::SetAttributes("A:\\F.DAT", 0).ok);
  EXPECT_TRUE(pc::dos::Delete("A:\\F.DAT").ok);
  EXPECT_EQ(pc::dos::Delete("A:\\F.DAT").error, pc::doserr::kFileNotFound);
  EXPECT_EQ(pc::dos::GetAttributes("A:\\F.DAT", attributes).error, pc::doserr::kFileNotFound);
  EXPECT_EQ(pc::dos::GetAttributes("A:\\NO\\F.DAT", attributes).error, pc::doserr::kPathNotFound);
}

TEST_F(DosTest, FullRootRefusesCreateWithAccessDenied) {
  auto full = std::make_unique<MemoryDrive>(2);
  full->AddLabel("DISK1");
  full->AddFile("ONE.DAT", "1");
  pc::MountDrive('B', std::move(full));
  uint16_t h = 0;
  Result r = pc::dos::Create("B:\\TWO.DAT", 0, h);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, pc::doserr::kAccessDenied);
  EXPECT_TRUE(pc::dos::Create("B:\\ONE.DAT", 0, h).ok);  // an existing entry is reused
  EXPECT_TRUE(pc::dos::Close(h).ok);
}

TEST_F(DosTest, FileCreatedOnAFloppyTakesTheWorkingFilesLowerCaseFlags) {
  work.Write("readme.txt", "");
  work.Write("Mixed.dat", "");
  work.Write("UPPER.DAT", "");
  struct Row {
    const char* name;
    uint8_t flags;
  } rows[] = {
      {"README.TXT", pc::caseflag::kLowerBase | pc::caseflag::kLowerExt},
      {"MIXED.DAT", pc::caseflag::kLowerExt},
      {"UPPER.DAT", 0},
      {"ABSENT.DAT", 0},
  };
  // The same with the working file open, as a backup has it.
  for (bool sourceOpen : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (sourceOpen ? ", source open" : ""));
      uint16_t source = 0;
      const bool opened = sourceOpen && pc::dos::Open(row.name, 0, source).ok;
      const std::string copy = std::string("A:\\") + row.name;
      uint16_t h = 0;
      ASSERT_TRUE(pc::dos::Create(copy.c_str(), 0, h).ok);
      EXPECT_TRUE(pc::dos::Close(h).ok);
      if (opened) {
        EXPECT_TRUE(pc::dos::Close(source).ok);
      }
      EXPECT_EQ(a->EntryOf(row.name)->caseFlags, row.flags);
      EXPECT_TRUE(pc::dos::Delete(copy.c_str()).ok);
    }
  }
  uint16_t h = 0;
  ASSERT_TRUE(pc::dos::Create("NEW.DAT", 0, h).ok);
  EXPECT_TRUE(pc::dos::Close(h).ok);
  EXPECT_TRUE(work.Exists("NEW.DAT"));
}

// Each call that takes a path or a drive answers as DOS does, and only with
// a code that the interrupt references list for it.
TEST_F(DosTest, EachCallAnswersTheErrorsThatDosGivesForIt) {
  a->AddFile("ONE.DAT", "one");
  a->AddFile("RO.DAT", "ro", pc::attr::kReadOnly);
  a->AddFile("HID.DAT", "hid", pc::attr::kHidden);
  a->AddFile("SYS.DAT", "sys", pc::attr::kSystem);
  a->AddFile("HIDSYS.DAT", "hs", pc::attr::kHidden | pc::attr::kSystem);
  a->AddFile("EMPTIED.DAT", "old", pc::attr::kHidden);
  a->AddDir("SUB");
  work.Write("w.dat", "w");
  const std::map<std::string, std::set<uint16_t>> listed = {
      {"3Ch", {3, 4, 5}},    {"3Dh", {1, 2, 3, 4, 5, 12}}, {"41h", {2, 3, 5}},
      {"43h", {1, 2, 3, 5}}, {"4Eh", {2, 3, 18}},          {"4Fh", {18}},
      {"47h", {15}},         {"4408h", {1, 15}},
  };
  uint16_t h = 0, attributes = 0;
  // A call that opens a file closes it again, so that every row starts alike.
  auto closed = [&](Result r) {
    if (r.ok) {
      EXPECT_TRUE(pc::dos::Close(h).ok);
    }
    return r;
  };
  auto create = [&](const char* path, uint16_t with) {
    return [=, &h] { return closed(pc::dos::Create(path, with, h)); };
  };
  auto open = [&](const char* path, uint8_t mode) {
    return [=, &h] { return closed(pc::dos::Open(path, mode, h)); };
  };
  auto find = [](const char* pattern, uint16_t with) {
    return [=] { return pc::dos::FindFirst(pattern, with); };
  };
  struct Row {
    const char* name;
    const char* function;
    std::function<Result()> call;
    uint16_t error;  // 0: the call succeeds
  } rows[] = {
      {"find, no match", "4Eh", find("A:\\*.TXT", 0x27), 18},
      {"find, no match of a plain name", "4Eh", find("A:\\NONE.DAT", 0x27), 18},
      {"find, hidden file without the hidden bit", "4Eh", find("A:\\HID.DAT", 0), 18},
      {"find, system file without the system bit", "4Eh", find("A:\\SYS.DAT", 0x02), 18},
      {"find, no match in the working directory", "4Eh", find("C:\\*.XYZ", 0x27), 18},
      {"find, plain name missing in the working directory", "4Eh", find("NONE.DAT", 0), 18},
      {"find, no directory", "4Eh", find("A:\\NONE\\*.*", 0x27), 3},
      {"find, no drive", "4Eh", find("Q:\\*.*", 0x27), 3},
      {"find, no drive letter", "4Eh", find("1:\\*.*", 0x27), 3},
      {"find, hidden file with the hidden bit", "4Eh", find("A:\\HID.DAT", 0x02), 0},
      {"find next, past the last", "4Fh",
       [] {
         EXPECT_TRUE(pc::dos::FindFirst("A:\\ONE.DAT", 0).ok);
         return pc::dos::FindNext();
       },
       18},
      {"create, no drive", "3Ch", create("Q:\\X.DAT", 0x20), 3},
      {"create, no directory", "3Ch", create("A:\\NONE\\X.DAT", 0x20), 3},
      {"create, over a read-only file", "3Ch", create("A:\\RO.DAT", 0x20), 5},
      {"create, over a directory", "3Ch", create("A:\\SUB", 0x20), 5},
      {"create, over a hidden file without the hidden bit", "3Ch", create("A:\\HID.DAT", 0x20), 5},
      {"create, over a system file without the system bit", "3Ch", create("A:\\SYS.DAT", 0x22), 5},
      {"create, over a hidden system file with the hidden bit only", "3Ch",
       create("A:\\HIDSYS.DAT", 0x22), 5},
      {"create, over a hidden file with the hidden bit", "3Ch", create("A:\\EMPTIED.DAT", 0x22), 0},
      {"create, over an ordinary file", "3Ch", create("C:\\W.DAT", 0x20), 0},
      {"open, missing file", "3Dh", open("A:\\NONE.DAT", 0), 2},
      {"open, no directory", "3Dh", open("A:\\NONE\\ONE.DAT", 0), 3},
      {"open, no drive", "3Dh", open("Q:\\ONE.DAT", 0), 3},
      {"open, a read-only file for writing", "3Dh", open("A:\\RO.DAT", 1), 5},
      {"open, access code 3", "3Dh", open("A:\\ONE.DAT", 3), 12},
      {"open, a hidden file", "3Dh", open("A:\\HID.DAT", 0), 0},
      {"delete, missing file", "41h", [] { return pc::dos::Delete("A:\\NONE.DAT"); }, 2},
      {"delete, no directory", "41h", [] { return pc::dos::Delete("A:\\NONE\\ONE.DAT"); }, 3},
      {"delete, no drive", "41h", [] { return pc::dos::Delete("Q:\\ONE.DAT"); }, 3},
      {"delete, a read-only file", "41h", [] { return pc::dos::Delete("A:\\RO.DAT"); }, 5},
      {"attributes, missing file", "43h",
       [&] { return pc::dos::GetAttributes("A:\\NONE.DAT", attributes); }, 2},
      {"attributes, no directory", "43h",
       [&] { return pc::dos::GetAttributes("A:\\NONE\\ONE.DAT", attributes); }, 3},
      {"attributes, no drive", "43h",
       [&] { return pc::dos::GetAttributes("Q:\\ONE.DAT", attributes); }, 3},
      {"set attributes, no drive", "43h", [] { return pc::dos::SetAttributes("Q:\\ONE.DAT", 0); },
       3},
      {"set attributes, missing file", "43h",
       [] { return pc::dos::SetAttributes("A:\\NONE.DAT", 0); }, 2},
      {"current directory, no drive", "47h",
       [] {
         char answer[64];
         return pc::dos::GetCurrentDirectory(17, answer);
       },
       15},
      {"removable, no drive", "4408h",
       [] {
         uint16_t answer = 0;
         return pc::dos::IoctlRemovable(17, answer);
       },
       15},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result r = row.call();
    EXPECT_EQ(r.ok, row.error == 0);
    EXPECT_EQ(r.error, row.error);
    if (row.error == 0) continue;
    EXPECT_EQ(pc::dos::GetExtendedError().code, row.error);
    EXPECT_EQ(listed.at(row.function).count(row.error), 1u)
        << row.function << " is not listed with " << row.error;
  }
  // The refused creates left their files as they were.
  struct Kept {
    const char* path;
    const char* data;
    uint8_t attributes;
  } kept[] = {
      {"RO.DAT", "ro", pc::attr::kReadOnly},
      {"HID.DAT", "hid", pc::attr::kHidden},
      {"SYS.DAT", "sys", pc::attr::kSystem},
      {"HIDSYS.DAT", "hs", pc::attr::kHidden | pc::attr::kSystem},
      {"EMPTIED.DAT", "", pc::attr::kHidden | pc::attr::kArchive},
  };
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(a->Stored(k.path), k.data);
    ASSERT_TRUE(a->EntryOf(k.path));
    EXPECT_EQ(a->EntryOf(k.path)->attributes, k.attributes);
  }
  EXPECT_EQ(work.Read("w.dat"), "");
}

// Device names are ordinary files, on the working directory as on a floppy:
// a backup must never read the console.
TEST_F(DosTest, DeviceNamesAreOrdinaryFiles) {
  for (const char* path : {"C:\\NUL", "C:\\CON.TXT", "A:\\AUX", "A:\\PRN.DAT", "A:\\CON"}) {
    SCOPED_TRACE(path);
    uint16_t h = 0, done = 0;
    ASSERT_TRUE(pc::dos::Create(path, pc::attr::kArchive, h).ok);
    ASSERT_TRUE(pc::dos::Write(h, "data", 4, done).ok);
    EXPECT_EQ(done, 4);
    ASSERT_TRUE(pc::dos::Close(h).ok);
    ASSERT_TRUE(pc::dos::FindFirst(path, 0).ok);
    EXPECT_EQ(Word(&dta[26]), 4) << "the size of the file, not of a device";
    EXPECT_EQ(dta[21], pc::attr::kArchive);
    char back[8] = {};
    ASSERT_TRUE(pc::dos::Open(path, 0, h).ok);
    ASSERT_TRUE(pc::dos::Read(h, back, sizeof back, done).ok);
    EXPECT_EQ(std::string(back, done), "data");
    ASSERT_TRUE(pc::dos::Close(h).ok);
  }
  EXPECT_EQ(work.Read("NUL"), "data");
  EXPECT_EQ(work.Read("CON.TXT"), "data");
  EXPECT_EQ(a->Stored("PRN.DAT"), "data");
}

}  // namespace
