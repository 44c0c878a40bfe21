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
using e2e::WriteFile;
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

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The root directory of an image as its boot sector places it.
struct Root {
  size_t start = 0;    // byte offset of its first entry
  size_t entries = 0;  // its size in entries
  size_t data = 0;     // byte offset of cluster 2
  size_t cluster = 0;  // bytes per cluster
};

Root RootOf(const std::vector<uint8_t>& b) {
  const size_t reserved = b[14] | b[15] << 8, fats = b[16], perFat = b[22] | b[23] << 8;
  Root r;
  r.start = (reserved + fats * perFat) * 512;
  r.entries = b[17] | b[18] << 8;
  r.data = r.start + r.entries * 32;
  r.cluster = size_t{b[13]} * 512;
  return r;
}

// The byte offset of the root entry named name83 ("A       DAT"), or of the
// label's entry when name83 is empty.
size_t EntryAt(const std::vector<uint8_t>& b, const std::string& name83) {
  const Root root = RootOf(b);
  for (size_t at = root.start; at < root.data; at += 32) {
    if (b[at] == 0) break;
    const bool label = (b[at + 11] & 0x08) && b[at + 11] != 0x0F;
    const std::string name(b.begin() + static_cast<long>(at),
                           b.begin() + static_cast<long>(at) + 11);
    if (name83.empty() ? label : (!label && name == name83)) return at;
  }
  ADD_FAILURE() << (name83.empty() ? "the label" : name83) << " is not in the root";
  return root.start;
}

// Gives the image's label entry the date day-month-year (the time kept).
void StampLabel(const fs::path& img, int year, int month, int day) {
  std::vector<uint8_t> b = fattest::ReadBytes(img);
  const size_t at = EntryAt(b, "");
  const int date = (year - 1980) << 9 | month << 5 | day;
  b[at + 24] = static_cast<uint8_t>(date);
  b[at + 25] = static_cast<uint8_t>(date >> 8);
  fattest::WriteBytes(img, b);
}

// A 720K disk labelled label (none when empty) holding the files, as
// dir/label.img (dir/nolabel.img).
fs::path Disk(const fs::path& dir, const std::string& label,
              const std::vector<std::pair<std::string, std::string>>& files, int sizeK = 720) {
  fs::path img = dir / (label.empty() ? "nolabel.img" : label + ".img");
  Mformat(img, sizeK, label);
  for (const auto& [name, bytes] : files) Mput(img, name, bytes);
  return img;
}

// A set of three 1.44M disks that the real program backs up onto an empty
// tray, made once for the tests of this file.
class BackupSetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new e2e::TempDir;
    const fs::path work = dir_->path() / "work";
    fs::create_directories(work);
    WriteFile(work / "A.DAT", Bytes(1000, 1));
    WriteFile(work / "B.DAT", Bytes(2000000, 2));
    WriteFile(work / "C.DAT", Bytes(1200000, 3));
    WriteFile(work / "D.DAT", "");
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

TEST_F(BackupSetTest, ADiskGivenTwiceIsThatOneProblem) {
  const std::vector<fs::path> all = Images();
  const fs::path copy = dir_->path() / "copy-of-disk-1.img";
  fs::copy_file(all[0], copy, fs::copy_options::overwrite_existing);
  struct Case {
    const char* name;
    std::vector<fs::path> images;
    std::string said;
  };
  const Case cases[] = {
      {"the first image again after the second",
       {all[0], all[1], all[0], all[2]},
       "disk 1 is there twice: disk-001.img (DISK1) is given twice; it is read once"},
      {"a copy of the first image after the second",
       {all[0], all[1], copy, all[2]},
       "disk 1 is there twice: disk-001.img (DISK1) and copy-of-disk-1.img (DISK1); the second is "
       "left out"},
      {"the last image again first", {all[2], all[0], all[1], all[2]}, ""},
      {"the tray and an image in it", {Tray(), all[1]}, "disk 2 is there twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Checked r = Check(c.images);
    EXPECT_EQ(r.status, 1) << r.out;
    if (!c.said.empty()) {
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("out of sequence"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Set NOT complete: 3 disks, 4 files, 3,201,000 bytes; 1 problem\n"),
                std::string::npos)
          << r.out;
    } else {
      // Out of sequence before it comes again: both are said.
      EXPECT_EQ(Count(r.out, "Problem: "), 2u) << r.out;
      EXPECT_NE(r.out.find("out of sequence"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("disk 3 is there twice"), std::string::npos) << r.out;
    }
    // Each image is listed once.
    for (const fs::path& p : c.images) {
      if (fs::is_directory(p)) continue;
      std::string line = p.filename().string();
      line.resize(21, ' ');
      EXPECT_EQ(Count(r.out, line), 1u) << line << "\n" << r.out;
    }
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
       {"Problem: disk 2 is missing", "Set NOT complete: 2 disks"}},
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
         WriteFile(d / "junk.img", std::string(737280, 'x'));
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
       {"the tray", "holds no disk image", "no image is a disk of a backup set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    Checked r = Check(c.make(dir.path()));
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Set NOT complete"), std::string::npos) << r.out;
  }
}

// An image cut short: the files in what is left are read, the others are lost.
TEST(SetCheck, EveryClusterOfEveryFileIsRead) {
  struct Case {
    const char* name;
    std::function<uint64_t(const Root&, size_t aCluster)> cutAt;  // the image's new size
    std::vector<std::string> said, unsaid;
  };
  const Case cases[] = {
      {"a LAST1 cut to 20,000 bytes",
       [](const Root&, size_t) { return 20000; },
       {"LAST1.img is cut short: it holds 20,000 bytes of the disk's 737,280",
        "A.DAT on LAST1.img cannot be read whole: sector"},
       {"B.DAT on"}},
      {"cut inside the last cluster of A.DAT",
       [](const Root& root, size_t a) { return root.data + (a - 2 + 97) * root.cluster + 100; },
       {"cut short", "A.DAT on LAST1.img cannot be read whole: sector"},
       {"B.DAT on"}},
      {"cut just after A.DAT",
       [](const Root& root, size_t a) { return root.data + (a - 2 + 98) * root.cluster; },
       {"LAST1.img is cut short"},
       {"A.DAT on", "B.DAT on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    // B.DAT (one cluster) first, then A.DAT in 98 clusters of 1,024 bytes.
    const fs::path img = Disk(dir.path(), "LAST1", {{"B.DAT", "b"}, {"A.DAT", Bytes(100000, 1)}});
    const std::vector<uint8_t> bytes = fattest::ReadBytes(img);
    const size_t at = EntryAt(bytes, "A       DAT");
    const size_t first = bytes[at + 26] | bytes[at + 27] << 8;
    ASSERT_EQ(RootOf(bytes).cluster, 1024u);
    fs::resize_file(img, c.cutAt(RootOf(bytes), first));
    Checked r = Check({img});
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
    for (const std::string& s : c.unsaid) EXPECT_EQ(r.out.find(s), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Set NOT complete"), std::string::npos) << r.out;
  }
}

// Names a crafted disk holds in its entry: the restore stops at any that is
// no plain DOS name; code page 437 letters are names like any other.
TEST(SetCheck, ANameTheRestoreRefusesIsAProblem) {
  struct Case {
    std::string entry;  // the 11 bytes of the entry's name
    std::string shown;  // how the check names it
    bool taken;
  };
  const Case cases[] = {
      {"A B     DAT", "A B.DAT", false},
      {"A\x1b[2J   DAT", "A\\x1b[2J.DAT", false},
      {std::string("A\0      DAT", 11), "A\\x00.DAT", false},
      {"A\x7f      DAT", "A\\x7f.DAT", false},
      {"A?      DAT", "A?.DAT", false},
      {"A.B     DAT", "A.B.DAT", false},
      {"A+      DAT", "A+.DAT", false},
      {"A       D T", "A.D T", false},
      {"\x8eRGER   DAT", "\xc3\x84RGER.DAT", true},
      {"\201BER    DAT", "\303\274BER.DAT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    e2e::TempDir dir;
    const fs::path img = Disk(dir.path(), "LAST1", {{"X.DAT", "x"}, {"Z.DAT", "z"}});
    std::vector<uint8_t> bytes = fattest::ReadBytes(img);
    std::copy(c.entry.begin(), c.entry.end(), bytes.begin() + EntryAt(bytes, "X       DAT"));
    fattest::WriteBytes(img, bytes);
    Checked r = Check({img});
    EXPECT_EQ(r.status, c.taken ? 0 : 1) << r.out;
    const std::string problem = "Problem: LAST1.img holds a file named '" + c.shown +
                                "', which is no plain DOS name: the restore stops there\n";
    EXPECT_EQ(r.out.find(problem) != std::string::npos, !c.taken) << r.out;
    EXPECT_NE(r.out.find("\n" + c.shown + " "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find_first_of(std::string("\x1b\x7f\0", 3)), std::string::npos) << r.out;
  }
}

// Sets that the restore reads whole, with what is unusual about them.
TEST(SetCheck, WhatTheRestoreReadsWholeIsANote) {
  struct Case {
    const char* name;
    std::function<std::vector<fs::path>(const fs::path&)> make;
    std::vector<std::string> said, unsaid;
  };
  // DISK1 with A.DAT, continued on LAST2 before B.DAT.
  auto set = [](const fs::path& d) {
    return std::vector{Disk(d, "DISK1", {{"A.DAT", "a1"}}),
                       Disk(d, "LAST2", {{"A.DAT", "a2"}, {"B.DAT", "b"}})};
  };
  const Case cases[] = {
      {"a blank image at the end of a tray",
       [&](const fs::path& d) {
         const fs::path tray = d / "tray";
         fs::create_directories(tray);
         set(tray);
         Mformat(tray / "~blank.img", 720);
         return std::vector{tray};
       },
       {"Note: ~blank.img is blank (no label, no file): the restore does not need it\n",
        "Set complete: 2 disks, 2 files, 5 bytes"},
       {"Problem"}},
      {"two blank images at the end, one labelled",
       [&](const fs::path& d) {
         std::vector<fs::path> images = set(d);
         Mformat(d / "blank.img", 720);
         images.push_back(d / "blank.img");
         images.push_back(Disk(d, "SPARE", {}));
         return images;
       },
       {"Note: blank.img is blank (no label, no file)",
        "Note: SPARE.img is blank (labelled \"SPARE\", no file)"},
       {"Problem"}},
      {"disk 2's label older than disk 1's",
       [&](const fs::path& d) {
         std::vector<fs::path> images = set(d);
         StampLabel(images[1], 2001, 2, 3);
         return images;
       },
       {"Note: disk 2's label is older than disk 1's: are they one set? (LAST2.img labelled "
        "2001-02-03 "},
       {"Problem", "not continued"}},
      {"another set's disks mixed in",
       [&](const fs::path& d) {
         // Disk 1 of this set, disks 2 and 3 of an older one.
         const fs::path older = d / "older";
         fs::create_directories(older);
         const fs::path two = Disk(older, "DISK2", {{"X.DAT", "x2"}, {"Y.DAT", "y"}});
         const fs::path three = Disk(older, "LAST3", {{"Y.DAT", "y3"}});
         StampLabel(two, 2001, 2, 3);
         StampLabel(three, 2001, 2, 3);
         return std::vector{Disk(d, "DISK1", {{"A.DAT", "a"}}), two, three};
       },
       {"disk 2's label is older than disk 1's: are they one set? (DISK2.img",
        "the last file of disk 1, A.DAT, is not continued on disk 2 as the backup continues it\n",
        "Set complete: 3 disks, 3 files, 6 bytes"},
       {"Problem", "disk 3's label is older"}},
      {"three disks whose last files are not continued",
       [&](const fs::path& d) {
         return std::vector{Disk(d, "DISK1", {{"A.DAT", "a"}}), Disk(d, "DISK2", {{"B.DAT", "b"}}),
                            Disk(d, "DISK3", {{"C.DAT", "c"}}), Disk(d, "LAST4", {{"D.DAT", "d"}})};
       },
       {"Note: the last file of disk 1, A.DAT, is not continued on disk 2 as the backup continues "
        "it; nor is the last file of disks 2 and 3\n"},
       {"Problem"}},
      {"a disk whose root directory is full",
       [&](const fs::path& d) {
         // A 160K disk's root holds 64 entries: the label and 63 files.
         const fs::path img = d / "DISK1.img";
         Mformat(img, 160, "DISK1");
         const fs::path files = d / "files";
         fs::create_directories(files);
         for (int i = 0; i < 63; ++i)
           WriteFile(files / ("F" + std::to_string(100 + i) + ".DAT"), "f");
         EXPECT_EQ(fattest::Shell("mcopy -i " + fattest::Quote(img) + " " + fattest::Quote(files) +
                                  "/* ::")
                       .status,
                   0);
         return std::vector{img, Disk(d, "LAST2", {{"G.DAT", "g"}})};
       },
       {"Set complete: 2 disks, 64 files, 64 bytes"},
       {"Note", "Problem"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    Checked r = Check(c.make(dir.path()));
    EXPECT_EQ(r.status, 0) << r.out;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
    for (const std::string& s : c.unsaid) EXPECT_EQ(r.out.find(s), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Set complete"), std::string::npos) << r.out;
  }
}

// Sets made with mtools, compared with a folder that holds what they should:
// a file the set cannot give whole, and a writing the restore loses, are
// never counted as equal.
TEST(SetCheck, CompareCountsOnlyWhatTheRestoreGivesWholeAsEqual) {
  struct Case {
    const char* name;
    // Makes the set's images in dir, in the order given, and the folder's files in work.
    std::function<std::vector<fs::path>(const fs::path& dir, const fs::path& work)> make;
    std::string said;
    std::string checkLeavesOut;  // what the check does not repeat of it; empty: nothing
  };
  // Ends the FAT chain that begins at cluster first after its second
  // cluster, in every FAT copy of the image.
  auto cutChain = [](const fs::path& img, size_t first) {
    std::vector<uint8_t> b = fattest::ReadBytes(img);
    const size_t reserved = b[14] | b[15] << 8, fats = b[16], perFat = b[22] | b[23] << 8;
    const size_t n = first + 1;
    for (size_t k = 0; k < fats; ++k) {
      const size_t at = (reserved + k * perFat) * 512 + n * 3 / 2;
      if (n % 2 == 0) {
        b[at] = 0xFF;
        b[at + 1] |= 0x0F;
      } else {
        b[at] |= 0xF0;
        b[at + 1] = 0xFF;
      }
    }
    fattest::WriteBytes(img, b);
  };
  const std::string older(3000, 'o'), newer(3000, 'n');
  const Case cases[] = {
      {"a FAT chain cut to 2 clusters",
       [&](const fs::path& d, const fs::path& work) {
         const std::string a = Bytes(20000, 1);
         WriteFile(work / "A.DAT", a);
         const fs::path img = Disk(d, "LAST1", {{"A.DAT", a}});
         const std::vector<uint8_t> b = fattest::ReadBytes(img);
         const size_t at = EntryAt(b, "A       DAT");
         cutChain(img, b[at + 26] | b[at + 27] << 8);
         return std::vector{img};
       },
       "A.DAT cannot be read whole on LAST1.img: ", "cannot be read whole"},
      {"an older writing given after the last",
       [&](const fs::path& d, const fs::path& work) {
         WriteFile(work / "A.DAT", older);
         WriteFile(work / "B.DAT", "b");
         const fs::path last = Disk(d, "LAST2", {{"A.DAT", newer}});
         return std::vector{last, Disk(d, "DISK1", {{"A.DAT", older}, {"B.DAT", "b"}})};
       },
       "A.DAT differs at byte 0\n", ""},
      {"the same in number order",
       [&](const fs::path& d, const fs::path& work) {
         WriteFile(work / "A.DAT", older);
         WriteFile(work / "B.DAT", "b");
         const fs::path first = Disk(d, "DISK1", {{"A.DAT", older}, {"B.DAT", "b"}});
         return std::vector{first, Disk(d, "LAST2", {{"A.DAT", newer}})};
       },
       "A.DAT differs at byte 0\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directories(work);
    const std::vector<fs::path> images = c.make(dir.path(), work);
    std::string command = fattest::Quote(fattest::DiskTool()) + " compare";
    for (const fs::path& p : images) command += " " + fattest::Quote(p);
    const fattest::CommandResult r = fattest::Shell(command + " --dir " + fattest::Quote(work));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Set NOT equal"), std::string::npos) << r.output;
    if (!c.checkLeavesOut.empty()) {
      const Checked check = Check(images);
      EXPECT_EQ(check.out.find(c.checkLeavesOut), std::string::npos) << check.out;
    }
  }
}

TEST(SetCheck, ABlankImageBeforeADiskOfTheSetIsAProblem) {
  e2e::TempDir dir;
  Mformat(dir / "blank.img", 720);
  Checked r = Check({dir / "blank.img", Disk(dir.path(), "LAST1", {{"A.DAT", "a"}})});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Problem: blank.img is not labelled: no disk of a backup set"),
            std::string::npos)
      << r.out;
}

TEST(SetCheck, ATrayIsReadInTheDrivesOrderAndWithItsKindsOfImage) {
  // disk-1000 after disk-999 as numbers, an .IMA taken, a text file not: in
  // byte order the set would read out of sequence.
  e2e::TempDir dir;
  const fs::path tray = dir / "tray";
  fs::create_directories(tray);
  Mformat(tray / "disk-999.img", 720, "DISK1");
  Mformat(tray / "disk-1000.IMA", 720, "LAST2");
  Mput(tray / "disk-999.img", "A.DAT", "a");
  Mput(tray / "disk-1000.IMA", "A.DAT", "b");
  WriteFile(tray / "notes.txt", "not a disk");
  Checked r = Check({tray});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Set complete: 2 disks, 1 file, 2 bytes"), std::string::npos) << r.out;
}

TEST(SetCheck, WhatTheRestoreStillReadsIsOnlyANote) {
  e2e::TempDir dir;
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

// Every command of the tool reads its options alike: --help, "--" before
// a path that starts with a dash, an option that goes with another command.
TEST(SetCheck, EveryCommandReadsItsOptionsAlike) {
  e2e::TempDir t;
  const std::string tool = fattest::Quote(fattest::DiskTool());
  const std::string work = fattest::Quote(t.path());
  struct Row {
    const char* name;
    std::string args;
    int status;
    std::string said;
  };
  const Row rows[] = {
      {"compare --help", tool + " compare --help", 0, "Usage: floppyset-disk format IMAGE"},
      {"a path after --", "mkdir -- -tray && " + tool + " compare --dir " + work + " -- -tray", 1,
       "the tray -tray holds no disk image"},
      {"an option of compare given to check", tool + " check x.img --pattern '*.DAT'", 2,
       "--pattern does not go with check\nUsage: floppyset-disk check IMAGE|TRAY...\n"},
      {"a value missing", tool + " compare x.img --dir", 2, "--dir needs a value"},
  };
  for (const Row& row : rows) {
    const fattest::CommandResult r = fattest::Shell("cd " + work + " && " + row.args);
    EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.output;
    EXPECT_NE(r.output.find(row.said), std::string::npos) << row.name << "\n" << r.output;
  }
}
