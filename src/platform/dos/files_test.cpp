#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "platform/dos/records.h"
#include "platform/drive.h"
#include "platform/machine.h"
#include "support/dos_memory_drive.h"
#include "support/fatal_of.h"
#include "support/temp_dir.h"

namespace {

using e2e::TempDir;
using testsupport::FatalOf;
using testsupport::MemoryDrive;

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() : machine(Config()) {
    auto drive = std::make_unique<MemoryDrive>(224, 4096);
    a = drive.get();
    pc::MountDrive('A', std::move(drive));
  }
  pc::MachineConfig Config() {
    pc::MachineConfig c;
    c.workDir = work.path();
    c.freeMemory = 123456;
    return c;
  }
  TempDir work;
  pc::Machine machine;
  MemoryDrive* a = nullptr;
};

TEST_F(FilesTest, OpenByteCreatesAMissingFileAndNeverEmptiesOne) {
  work.Write("DATA.DAT", "keep me");
  int h = pc::files::OpenByte("DATA.DAT");
  EXPECT_EQ(pc::files::Length(h), 7u);
  char buf[16] = {};
  EXPECT_EQ(pc::files::Read(h, buf, sizeof buf), 7u);
  EXPECT_EQ(std::string(buf, 7), "keep me");
  EXPECT_EQ(pc::files::Position(h), 7u);
  pc::files::Close(h);

  int copy = pc::files::OpenByte("A:\\COPY.DAT");
  EXPECT_EQ(pc::files::Length(copy), 0u);
  pc::files::Write(copy, "part one", 8);
  pc::files::Close(copy);
  copy = pc::files::OpenByte("A:\\COPY.DAT");
  pc::files::Seek(copy, 8);
  pc::files::Write(copy, "+two", 4);
  pc::files::Close(copy);
  EXPECT_EQ(a->Stored("COPY.DAT"), "part one+two");
}

TEST_F(FilesTest, ReadOnlyFilesOpenForReading) {
  a->AddFile("RO.DAT", "locked", pc::attr::kReadOnly);
  int h = pc::files::OpenByte("A:\\RO.DAT");
  char buf[6];
  EXPECT_EQ(pc::files::Read(h, buf, 6), 6u);
  EXPECT_EQ(FatalOf([&] { pc::files::Write(h, "x", 1); }),
            "Cannot write A:\\RO.DAT: access denied");
}

TEST_F(FilesTest, SeekLengthAndSetLength) {
  int h = pc::files::OpenByte("A:\\F.DAT");
  pc::files::Write(h, "0123456789", 10);
  pc::files::Seek(h, 3);
  EXPECT_EQ(pc::files::Position(h), 3u);
  char buf[4] = {};
  EXPECT_EQ(pc::files::Read(h, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  pc::files::SetLength(h, 5);
  EXPECT_EQ(pc::files::Length(h), 5u);
  EXPECT_EQ(pc::files::Position(h), 7u);
  EXPECT_EQ(pc::files::Read(h, buf, 4), 0u);
  pc::files::SetLength(h, 8);
  pc::files::Close(h);
  EXPECT_EQ(a->Stored("F.DAT"), std::string("01234\0\0\0", 8));
}

TEST_F(FilesTest, LargeTransfersCrossTheSixteenBitCount) {
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  int h = pc::files::OpenByte("BIG.DAT");
  pc::files::Write(h, data.data(), static_cast<uint32_t>(data.size()));
  pc::files::Seek(h, 0);
  std::string back(data.size() + 10, '\0');
  EXPECT_EQ(pc::files::Read(h, back.data(), static_cast<uint32_t>(back.size())), data.size());
  back.resize(data.size());
  EXPECT_EQ(back, data);
  pc::files::Close(h);
  EXPECT_EQ(work.Read("BIG.DAT"), data);
}

TEST_F(FilesTest, FailuresAreFatalAndNameTheFileAndTheCause) {
  a->AddDir("SUB");
  auto full = std::make_unique<MemoryDrive>(1);
  full->AddLabel("DISK1");
  pc::MountDrive('B', std::move(full));
  int h = pc::files::OpenByte("A:\\FULL.DAT");
  struct Row {
    const char* name;
    std::function<void()> call;
    std::string message;
  } rows[] = {
      {"no drive", [] { pc::files::OpenByte("Q:\\X.DAT"); },
       "Cannot open Q:\\X.DAT: path not found"},
      {"no directory", [] { pc::files::OpenByte("A:\\NONE\\X.DAT"); },
       "Cannot open A:\\NONE\\X.DAT: path not found"},
      {"a directory", [] { pc::files::OpenByte("A:\\SUB"); }, "Cannot open A:\\SUB: access denied"},
      {"full root", [] { pc::files::OpenByte("B:\\NEW.DAT"); },
       "Cannot create B:\\NEW.DAT: access denied (the directory is full or does not take the "
       "name)"},
      {"disk full", [&] { pc::files::Write(h, std::string(5000, 'x').data(), 5000); },
       "Cannot write A:\\FULL.DAT: disk full"},
      {"bad handle", [] { pc::files::Read(77, nullptr, 1); },
       "Bad file name or number (handle 77)"},
      {"bad flush", [] { pc::files::FlushDrive('Q'); }, "Cannot flush drive Q: (invalid drive)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FatalOf(row.call), row.message);
  }
}

TEST_F(FilesTest, TryOpenByteAnswersTheErrorInstead) {
  auto full = std::make_unique<MemoryDrive>(1);
  full->AddLabel("DISK1");
  pc::MountDrive('B', std::move(full));
  uint16_t error = 0;
  EXPECT_EQ(pc::files::TryOpenByte("B:\\NEW.DAT", error), -1);
  EXPECT_EQ(error, pc::doserr::kAccessDenied);
  EXPECT_EQ(pc::files::TryOpenByte("Q:\\NEW.DAT", error), -1);
  EXPECT_EQ(error, pc::doserr::kPathNotFound);
  int h = pc::files::TryOpenByte("A:\\NEW.DAT", error);
  EXPECT_GE(h, 0);
  pc::files::Close(h);
}

TEST_F(FilesTest, DeviceFaultWithoutAProgramHandlerIsFatal) {
  a->AddFile("BIG.DAT", "data");
  int h = pc::files::OpenByte("A:\\BIG.DAT");
  a->FailNext(pc::CriticalError{pc::crit::kNotReady, false, 0, "no disk in the drive"});
  char buf[4];
  EXPECT_EQ(FatalOf([&] { pc::files::Read(h, buf, 4); }),
            "Drive A: not ready (no disk in the drive) while reading A:\\BIG.DAT");
}

uint8_t FailingHandler(uint16_t, uint16_t) {
  return 3;
}

TEST_F(FilesTest, DeviceFaultThatTheProgramFailsIsFatalWithTheFault) {
  a->AddFile("BIG.DAT", "data");
  int h = pc::files::OpenByte("A:\\BIG.DAT");
  pc::dos::SetVector(0x24, pc::dos::Vector{0x2000, 0, &FailingHandler});
  a->FailNext(pc::CriticalError{pc::crit::kWriteProtected, true, 0, ""});
  EXPECT_EQ(FatalOf([&] { pc::files::Write(h, "x", 1); }),
            "Cannot write A:\\BIG.DAT: Drive A: write-protected");
}

TEST_F(FilesTest, OpenByteLikeTakesTheModelsCase) {
  a->AddFile("LOWER.DAT", "1", pc::attr::kArchive,
             pc::caseflag::kLowerBase | pc::caseflag::kLowerExt);
  a->AddFile("BASE.DAT", "2", pc::attr::kArchive, pc::caseflag::kLowerBase);
  a->AddFile("UPPER.DAT", "3");
  work.Write("Exists.dat", "old");
  struct Row {
    const char* name;
    const char* host;
  } rows[] = {
      {"LOWER.DAT", "lower.dat"},     {"BASE.DAT", "base.DAT"},     {"UPPER.DAT", "UPPER.DAT"},
      {"NOMODEL.DAT", "NOMODEL.DAT"}, {"EXISTS.DAT", "Exists.dat"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int h = pc::files::OpenByteLike(row.name, std::string("A:\\") + row.name);
    pc::files::Close(h);
    EXPECT_TRUE(work.Exists(row.host));
  }
  EXPECT_EQ(work.Read("Exists.dat"), "old");
}

TEST_F(FilesTest, DeleteByPatternTakesOrdinaryFilesAndFailsOnWhatItCannotDelete) {
  struct File {
    const char* name;
    uint8_t attributes;
  };
  using Files = std::vector<File>;
  using Names = std::vector<std::string>;
  struct Row {
    const char* name;
    Files files;
    const char* pattern;
    bool ok;
    Names left;
  } rows[] = {
      {"ordinary files", Files{{"A.DAT", 0x20}, {"B.TXT", 0x00}}, "A:\\*.*", true, Names{"DISK1"}},
      {"a pattern", Files{{"A.DAT", 0x20}, {"B.TXT", 0x20}}, "A:\\*.DAT", true,
       Names{"DISK1", "B.TXT"}},
      {"a read-only file", Files{{"A.DAT", 0x20}, {"RO.DAT", 0x21}, {"C.DAT", 0x20}}, "A:\\*.*",
       false, Names{"DISK1", "RO.DAT"}},
      {"hidden and system only", Files{{"IO.SYS", 0x27}, {"H.DAT", 0x22}}, "A:\\*.*", false,
       Names{"DISK1", "IO.SYS", "H.DAT"}},
      {"hidden beside ordinary", Files{{"H.DAT", 0x22}, {"A.DAT", 0x20}}, "A:\\*.*", true,
       Names{"DISK1", "H.DAT"}},
      {"no files", Files{}, "A:\\*.*", false, Names{"DISK1"}},
      {"no match", Files{{"A.DAT", 0x20}}, "A:\\*.TXT", false, Names{"DISK1", "A.DAT"}},
      {"no drive", Files{}, "Q:\\*.*", false, Names{"DISK1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto drive = std::make_unique<MemoryDrive>();
    MemoryDrive* d = drive.get();
    d->AddLabel("DISK1");
    for (const File& f : row.files) d->AddFile(f.name, "x", f.attributes);
    d->AddDir("SUB");
    pc::MountDrive('A', std::move(drive));
    EXPECT_EQ(pc::files::DeleteByPattern(row.pattern), row.ok);
    Names left = row.left;
    left.push_back("SUB");
    EXPECT_EQ(d->Names(), left);
  }
}

TEST_F(FilesTest, DeleteByPatternFailsOnADeviceFaultSoTheCallerMayRetry) {
  a->AddFile("A.DAT", "x");
  a->FailNext(pc::CriticalError{pc::crit::kNotReady, false, 0, ""});
  EXPECT_FALSE(pc::files::DeleteByPattern("A:\\*.*"));
  EXPECT_TRUE(pc::files::DeleteByPattern("A:\\*.*"));
  EXPECT_TRUE(a->Names().empty());
}

TEST_F(FilesTest, CloseAllAndFlushDriveCommitEveryOpenFile) {
  int one = pc::files::OpenByte("A:\\ONE.DAT");
  int two = pc::files::OpenByte("A:\\TWO.DAT");
  int local = pc::files::OpenByte("LOCAL.DAT");
  work.Write("Warn.mes", std::string(82, '\0'));
  int records = pc::records::Open("Warn.mes", 82);
  pc::files::Write(one, "1", 1);
  pc::files::Write(two, "2", 1);
  EXPECT_EQ(a->Stored("ONE.DAT"), "");
  pc::files::FlushDrive('a');
  EXPECT_EQ(a->Stored("ONE.DAT"), "1");
  EXPECT_EQ(a->Calls(MemoryDrive::Op::kFlush), 1);
  pc::files::Write(two, "2", 1);
  pc::files::CloseAll();
  EXPECT_EQ(a->Stored("TWO.DAT"), "22");
  for (int h : {one, two, local}) {
    SCOPED_TRACE(h);
    EXPECT_NE(FatalOf([&] { pc::files::Position(h); }), "");
  }
  std::vector<uint8_t> record;
  EXPECT_NE(FatalOf([&] { pc::records::Read(records, 1, record); }), "");
}

TEST_F(FilesTest, CloseAllClosesTheRestWhenOneFails) {
  int one = pc::files::OpenByte("A:\\ONE.DAT");
  int two = pc::files::OpenByte("A:\\TWO.DAT");
  pc::files::Write(two, "2", 1);
  a->FailNext(pc::CriticalError{pc::crit::kNotReady, true, 0, ""}, 1, MemoryDrive::Op::kCommit);
  EXPECT_NE(FatalOf([] { pc::files::CloseAll(); }), "");
  EXPECT_EQ(a->Stored("TWO.DAT"), "2");
  EXPECT_NE(FatalOf([&] { pc::files::Close(one); }), "");
  EXPECT_NE(FatalOf([&] { pc::files::Close(two); }), "");
}

TEST_F(FilesTest, FreeMemoryComesFromTheMachine) {
  EXPECT_EQ(pc::files::FreeMemory(), 123456u);
}

}  // namespace
