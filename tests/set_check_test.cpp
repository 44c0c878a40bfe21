// floppyset-disk check: a set that the real backup made, the same set with
// disks left out or out of order, and sets made with mtools that are wrong
// in one way each.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e_run.h"
#include "support/fat_tools.h"
#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::Mformat;
using testing_support::Mput;

struct Checked {
  int status = -1;
  std::string out;
};

Checked Check(const std::vector<fs::path>& images) {
  std::string command = fattest::Quote(fattest::DiskTool()) + " check";
  for (const fs::path& p : images) command += " " + fattest::Quote(p);
  fattest::CommandResult r = fattest::Shell(command);
  return {r.status, r.output};
}

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A set of three 1.44M disks that the real program backs up onto an empty
// tray, made once for the tests of this file.
class BackupSetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new e2e::TempDir;
    const fs::path work = dir_->path() / "work";
    fs::create_directories(work);
    Write(work / "A.DAT", Bytes(1000, 1));
    Write(work / "B.DAT", Bytes(2000000, 2));
    Write(work / "C.DAT", Bytes(1200000, 3));
    Write(work / "D.DAT", "");
    run_ = new e2e::RunResult(e2e::RunFloppyset(
        {"--drive=A:" + Tray().string(),
         "--keys={Enter}{next A}{Enter}{next A}{Enter}{next A}{Enter}", "A", "B", "*.DAT"},
        work));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_EQ(run_->status, 0) << run_->err;
    ASSERT_EQ(Images().size(), 3u) << "the backup needs three disks";
  }
  static fs::path Tray() { return dir_->path() / "tray"; }
  static std::vector<fs::path> Images() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(Tray())) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  static e2e::TempDir* dir_;
  static e2e::RunResult* run_;
};

e2e::TempDir* BackupSetTest::dir_ = nullptr;
e2e::RunResult* BackupSetTest::run_ = nullptr;

TEST_F(BackupSetTest, TheSetIsCompleteWithEveryFileOnItsDisks) {
  for (const auto& given : {std::vector<fs::path>{Tray()}, Images()}) {
    SCOPED_TRACE(given.size() == 1 ? "the tray" : "the images");
    Checked c = Check(given);
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("Set complete: 3 disks, 4 files, 3,201,000 bytes"), std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("A.DAT                 1,000 bytes  disk 1\n"), std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("B.DAT             2,000,000 bytes  disks 1-2\n"), std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("C.DAT             1,200,000 bytes  disks 2-3\n"), std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("D.DAT                     0 bytes  disk 3\n"), std::string::npos)
        << c.out;
    EXPECT_EQ(c.out.find("Problem"), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("Note"), std::string::npos) << c.out;
  }
}

TEST_F(BackupSetTest, ADiskLeftOutOrOutOfOrderIsNamed) {
  const std::vector<fs::path> all = Images();
  struct Case {
    const char* name;
    std::vector<fs::path> images;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"the middle disk left out",
       {all[0], all[2]},
       {"Problem: disk 2 is missing", "Set NOT complete: 3 disks"}},
      {"the first disk left out", {all[1], all[2]}, {"Problem: disk 1 is missing"}},
      {"the last disk left out",
       {all[0], all[1]},
       {"no disk is labelled LAST: after disk 2 the restore asks for disk 3"}},
      {"two disks swapped",
       {all[1], all[0], all[2]},
       {"out of sequence: disk-001.img (DISK1) comes after disk-002.img (DISK2)"}},
      {"a disk given twice", {all[0], all[1], all[1], all[2]}, {"disk 2 is there twice"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Checked r = Check(c.images);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Set complete"), std::string::npos) << r.out;
  }
}

// Sets made with mtools, each wrong in one way.
TEST(SetCheck, WhatIsWrongWithASetIsSaid) {
  struct Case {
    const char* name;
    std::function<std::vector<fs::path>(const fs::path&)> make;
    std::vector<std::string> said;
  };
  auto disk = [](const fs::path& dir, const std::string& label,
                 const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path img = dir / (label.empty() ? "nolabel.img" : label + ".img");
    Mformat(img, 720, label);
    for (const auto& [name, bytes] : files) Mput(img, name, bytes);
    return img;
  };
  // The byte offset of a file's directory entry in a 720K image's root.
  auto entry = [](const fs::path& img, const std::string& name83) {
    std::vector<uint8_t> bytes = fattest::ReadBytes(img);
    const size_t root = 7 * 512;  // one reserved sector, two FATs of three sectors
    for (size_t at = root; at < root + 112 * 32; at += 32) {
      if (std::string(bytes.begin() + static_cast<long>(at),
                      bytes.begin() + static_cast<long>(at) + 11) == name83)
        return at;
    }
    ADD_FAILURE() << name83 << " is not in the root of " << img;
    return root;
  };
  const Case cases[] = {
      {"a disk without files",
       [&](const fs::path& d) {
         return std::vector{disk(d, "DISK1", {{"A.DAT", "a"}}), disk(d, "LAST2", {})};
       },
       {"disk 2 (LAST2.img) holds no file"}},
      {"a disk after the LAST disk",
       [&](const fs::path& d) {
         return std::vector{disk(d, "LAST1", {{"A.DAT", "a"}}), disk(d, "DISK2", {{"B.DAT", "b"}})};
       },
       {"DISK2.img (DISK2) follows the LAST disk 1"}},
      {"a disk without a label",
       [&](const fs::path& d) {
         return std::vector{disk(d, "", {{"A.DAT", "a"}}), disk(d, "LAST2", {{"B.DAT", "b"}})};
       },
       {"nolabel.img is not labelled", "disk 1 is missing"}},
      {"a label the restore does not take",
       [&](const fs::path& d) {
         return std::vector{disk(d, "DISK01", {{"A.DAT", "a"}}),
                            disk(d, "LAST2", {{"B.DAT", "b"}})};
       },
       {"DISK01.img is labelled \"DISK01\": no disk of a backup set", "disk 1 is missing"}},
      {"a file that comes again without continuing",
       [&](const fs::path& d) {
         return std::vector{disk(d, "DISK1", {{"A.DAT", "first"}, {"B.DAT", "b"}}),
                            disk(d, "LAST2", {{"A.DAT", "second"}})};
       },
       {"A.DAT on disk 2 (LAST2.img) does not continue the A.DAT of disk 1"}},
      {"an image that is no FAT disk",
       [&](const fs::path& d) {
         Write(d / "junk.img", std::string(737280, 'x'));
         return std::vector{d / "junk.img", disk(d, "LAST2", {{"B.DAT", "b"}})};
       },
       {"junk.img is not a FAT disk image", "disk 1 is missing"}},
      {"an image that is not there",
       [&](const fs::path& d) {
         return std::vector{d / "gone.img", disk(d, "LAST2", {{"B.DAT", "b"}})};
       },
       {"gone.img: no such image", "disk 1 is missing"}},
      {"FAT copies that differ",
       [&](const fs::path& d) {
         fs::path img = disk(d, "LAST1", {{"A.DAT", Bytes(5000, 1)}});
         std::vector<uint8_t> bytes = fattest::ReadBytes(img);
         bytes[4 * 512 + 10] ^= 0xFF;  // in the second FAT
         fattest::WriteBytes(img, bytes);
         return std::vector{img};
       },
       {"LAST1.img: the FAT copies differ"}},
      {"a file longer than its clusters",
       [&](const fs::path& d) {
         fs::path img = disk(d, "LAST1", {{"A.DAT", Bytes(100, 1)}});
         size_t at = entry(img, "A       DAT");
         std::vector<uint8_t> bytes = fattest::ReadBytes(img);
         bytes[at + 29] = 0x40;  // 16,484 bytes in one cluster
         fattest::WriteBytes(img, bytes);
         return std::vector{img};
       },
       {"LAST1.img: ", "clusters for 16484 bytes"}},
      {"a tray without images",
       [&](const fs::path& d) {
         fs::create_directories(d / "empty");
         return std::vector{d / "empty"};
       },
       {"the tray", "holds no *.img image", "no image is a disk of a backup set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fattest::TempDir dir;
    Checked r = Check(c.make(dir.path()));
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Set NOT complete"), std::string::npos) << r.out;
  }
}

TEST(SetCheck, WhatTheRestoreStillReadsIsOnlyANote) {
  fattest::TempDir dir;
  const fs::path one = dir / "1.img", two = dir / "2.img";
  Mformat(one, 720, "DISK1");
  Mformat(two, 720, "LAST2");
  Mput(one, "A.DAT", "a");
  Mput(two, "B.DAT", "b");
  ASSERT_EQ(fattest::Shell("mmd -i " + fattest::Quote(two) + " ::/SUB").status, 0);
  Checked r = Check({one, two});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Note: the last file of disk 1, A.DAT, is not continued on disk 2"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Note: 2.img holds the folder SUB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Set complete: 2 disks, 2 files, 2 bytes"), std::string::npos) << r.out;
}

TEST(SetCheck, ABadCommandLineIsAUsageError) {
  fattest::CommandResult r = fattest::Shell(fattest::Quote(fattest::DiskTool()) + " check");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("check takes the images of a set"), std::string::npos) << r.output;
}

}  // namespace
