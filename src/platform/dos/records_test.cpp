// Record access for the message file.
#include "platform/dos/records.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/machine.h"
#include "support/fatal_of.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FatalOf;

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work());
    Boot({});
  }
  void TearDown() override { machine_.reset(); }

  void Boot(std::vector<fs::path> dataDirs) {
    machine_.reset();
    pc::MachineConfig c;
    c.workDir = work();
    c.dataDirs = std::move(dataDirs);
    machine_ = std::make_unique<pc::Machine>(c);
  }

  fs::path work() const { return root_ / "work"; }
  fs::path root() const { return root_.path(); }

  static void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // A record of 82 bytes: length field and text.
  static std::string Record(const std::string& text) {
    std::string r(82, '\0');
    r[0] = static_cast<char>(text.size());
    r.replace(2, text.size(), text);
    return r;
  }

  static std::string TextOf(const std::vector<uint8_t>& record) {
    size_t length = record[0] | (size_t{record[1]} << 8);
    return std::string(record.begin() + 2, record.begin() + 2 + static_cast<long>(length));
  }

  std::unique_ptr<pc::Machine> machine_;

 private:
  e2e::TempDir root_;
};

TEST_F(RecordsTest, ReadsRecordsByNumberWithTheShortFileRules) {
  std::string bytes = Record("one") + Record("two") + Record("three");
  bytes.resize(2 * 82 + 2 + 2);  // record 3 ends after "th"
  Write(work() / "Warn.mes", bytes);
  int f = pc::records::Open("Warn.mes", 82);
  std::vector<uint8_t> r;
  pc::records::Read(f, 2, r);
  ASSERT_EQ(r.size(), 82u);
  EXPECT_EQ(TextOf(r), "two");
  pc::records::Read(f, 1, r);
  EXPECT_EQ(TextOf(r), "one");
  // Past the end inside a record: the missing bytes are 0.
  pc::records::Read(f, 3, r);
  EXPECT_EQ(TextOf(r), std::string("th\0\0\0", 5));
  // Wholly past the end: an empty record.
  pc::records::Read(f, 4, r);
  EXPECT_EQ(r, std::vector<uint8_t>(82, 0));
  pc::records::Read(f, 100000, r);
  EXPECT_EQ(r, std::vector<uint8_t>(82, 0));
  pc::records::Close(f);
}

TEST_F(RecordsTest, FileEndingInsideTheLengthFieldReadsAsEmpty) {
  Write(work() / "Warn.mes", Record("one") + std::string(1, '\x05'));
  int f = pc::records::Open("Warn.mes", 82);
  std::vector<uint8_t> r;
  pc::records::Read(f, 2, r);
  EXPECT_EQ(TextOf(r), std::string("\0\0\0\0\0", 5));
  pc::records::Close(f);
}

TEST_F(RecordsTest, BadRecordNumberAndLengthAreFatal) {
  std::string bad = Record("");
  bad[0] = 81;
  std::string longest = Record(std::string(80, 'x'));
  Write(work() / "Warn.mes", Record("ok") + bad + longest);
  int f = pc::records::Open("Warn.mes", 82);
  std::vector<uint8_t> r;
  for (int32_t k : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(k);
    std::string what = FatalOf([&] { pc::records::Read(f, k, r); });
    EXPECT_EQ(what.rfind("Bad record number", 0), 0u) << what;
  }
  std::string what = FatalOf([&] { pc::records::Read(f, 2, r); });
  EXPECT_EQ(what.rfind("Bad record length", 0), 0u) << what;
  pc::records::Read(f, 3, r);
  EXPECT_EQ(TextOf(r), std::string(80, 'x'));
  // A length field's high byte counts.
  bad[0] = 0;
  bad[1] = 1;
  Write(work() / "Other.mes", bad);
  int g = pc::records::Open("Other.mes", 82);
  what = FatalOf([&] { pc::records::Read(g, 1, r); });
  EXPECT_EQ(what.rfind("Bad record length", 0), 0u) << what;
  pc::records::CloseAll();
}

TEST_F(RecordsTest, LooksInTheWorkingDirectoryFirstThenTheDataDirectories) {
  Boot({root() / "none", root() / "first", root() / "second"});
  Write(root() / "second" / "Warn.mes", Record("second"));
  Write(root() / "first" / "WARN.MES", Record("first"));
  std::vector<uint8_t> r;
  int f = pc::records::Open("Warn.mes", 82);
  pc::records::Read(f, 1, r);
  EXPECT_EQ(TextOf(r), "first");
  pc::records::Close(f);

  Write(work() / "warn.MES", Record("work"));
  f = pc::records::Open("Warn.mes", 82);
  pc::records::Read(f, 1, r);
  EXPECT_EQ(TextOf(r), "work");
  pc::records::Close(f);
}

TEST_F(RecordsTest, ADirectoryOfTheNameIsNotTheFile) {
  Boot({root() / "share"});
  fs::create_directories(work() / "Warn.mes");
  Write(root() / "share" / "Warn.mes", Record("share"));
  std::vector<uint8_t> r;
  int f = pc::records::Open("Warn.mes", 82);
  pc::records::Read(f, 1, r);
  EXPECT_EQ(TextOf(r), "share");
  pc::records::Close(f);
}

TEST_F(RecordsTest, MissingFileIsFatalNamesThePlacesAndIsNeverCreated) {
  Boot({root() / "share", root() / "other"});
  std::string what = FatalOf([] { pc::records::Open("Warn.mes", 82); });
  EXPECT_NE(what.find("Warn.mes"), std::string::npos) << what;
  EXPECT_NE(what.find(work().string()), std::string::npos) << what;
  EXPECT_NE(what.find((root() / "share").string()), std::string::npos) << what;
  EXPECT_NE(what.find((root() / "other").string()), std::string::npos) << what;
  EXPECT_TRUE(fs::is_empty(work()));
  EXPECT_FALSE(fs::exists(root() / "share"));
}

TEST_F(RecordsTest, ReadOnlyFileIsOpenedForReading) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  Write(work() / "Warn.mes", Record("read only"));
  ASSERT_EQ(chmod((work() / "Warn.mes").c_str(), 0444), 0);
  std::vector<uint8_t> r;
  int f = pc::records::Open("Warn.mes", 82);
  pc::records::Read(f, 1, r);
  EXPECT_EQ(TextOf(r), "read only");
  pc::records::Close(f);
}

TEST_F(RecordsTest, UnreadableFileIsPassedOverAndNamedWhenNothingElseIsFound) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  Boot({root() / "share"});
  Write(work() / "Warn.mes", Record("write only"));
  ASSERT_EQ(chmod((work() / "Warn.mes").c_str(), 0222), 0);
  std::string what = FatalOf([] { pc::records::Open("Warn.mes", 82); });
  EXPECT_NE(what.find("not readable"), std::string::npos) << what;
  Write(root() / "share" / "Warn.mes", Record("share"));
  std::vector<uint8_t> r;
  int f = pc::records::Open("Warn.mes", 82);
  pc::records::Read(f, 1, r);
  EXPECT_EQ(TextOf(r), "share");
  pc::records::Close(f);
}

TEST_F(RecordsTest, FileNumbersAreTheLowestFreeAndCloseAllClosesEveryOne) {
  Write(work() / "Warn.mes", Record("a"));
  int a = pc::records::Open("Warn.mes", 82);
  int b = pc::records::Open("Warn.mes", 82);
  int c = pc::records::Open("Warn.mes", 82);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  pc::records::Close(b);
  EXPECT_EQ(pc::records::Open("Warn.mes", 82), 2);
  pc::records::CloseAll();
  std::vector<uint8_t> r;
  std::string what = FatalOf([&] { pc::records::Read(a, 1, r); });
  EXPECT_NE(what.find("Bad file"), std::string::npos) << what;
  EXPECT_EQ(pc::records::Open("Warn.mes", 82), 1);
  pc::records::Close(1);
  pc::records::Close(1);  // closing a closed file does nothing
}

TEST_F(RecordsTest, OtherRecordLengthsAreHonoured) {
  Write(work() / "short.dat", std::string("\x02\0ab\x01\0c\0", 8));
  int f = pc::records::Open("short.dat", 4);
  std::vector<uint8_t> r;
  pc::records::Read(f, 2, r);
  EXPECT_EQ(r, (std::vector<uint8_t>{1, 0, 'c', 0}));
  pc::records::Close(f);
}

}  // namespace
