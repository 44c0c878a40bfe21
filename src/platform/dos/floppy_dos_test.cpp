// The emulated DOS over floppy drives holding real FAT images, with mtools
// and fsck.fat as the peers that check what it wrote.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/drives/floppy.h"
#include "platform/machine.h"
#include "support/fat_tools.h"
#include "support/temp_dir.h"

namespace {

using e2e::TempDir;
using fattest::Quote;
using fattest::Shell;

class FloppyDosTest : public ::testing::Test {
 protected:
  FloppyDosTest() : machine(Config()) { pc::dos::SetDta(dta.data()); }
  pc::MachineConfig Config() {
    pc::MachineConfig c;
    c.workDir = work.path();
    return c;
  }
  // A blank image made by mtools, put into drive A:.
  std::filesystem::path Insert(const std::string& mformatOptions) {
    std::filesystem::path image = images / "disk.img";
    fattest::CommandResult r =
        Shell("mformat -C " + mformatOptions + " -i " + Quote(image) + " ::");
    EXPECT_EQ(r.status, 0) << r.output;
    auto drive =
        std::make_unique<pc::FloppyDrive>('A', std::vector<std::filesystem::path>{image},
                                          pc::FloppyOptions{.blankFormat = pc::DiskFormat::k1440K});
    floppy = drive.get();
    pc::MountDrive('A', std::move(drive));
    return image;
  }
  std::string Mtools(const std::string& command, const std::filesystem::path& image,
                     const std::string& rest = "") {
    fattest::CommandResult r = Shell(command + " -i " + Quote(image) + " " + rest);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
  std::string FoundName() const { return reinterpret_cast<const char*>(dta.data() + 30); }

  TempDir work, images;
  pc::Machine machine;
  pc::FloppyDrive* floppy = nullptr;
  std::array<uint8_t, 64> dta{};
};

TEST_F(FloppyDosTest, SearchesAndLabelsOfAnMtoolsDisk) {
  auto image = Insert("-f 1440 -v DISK3");
  work.Write("a.dat", "alpha");
  Mtools("mcopy", image, Quote(work / "a.dat") + " ::A.DAT");
  Mtools("mcopy", image, Quote(work / "a.dat") + " ::HIDDEN.DAT");
  Mtools("mattrib +h", image, "::HIDDEN.DAT");
  Mtools("mmd", image, "::SUB");

  std::vector<std::string> names;
  for (auto r = pc::dos::FindFirst("A:\\*.*", 0x27); r.ok; r = pc::dos::FindNext()) {
    names.push_back(FoundName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "HIDDEN.DAT"}));
  ASSERT_TRUE(pc::dos::FindFirst("A:\\*.*", 0x10).ok);
  EXPECT_EQ(FoundName(), "A.DAT");
  ASSERT_TRUE(pc::dos::FindNext().ok);
  EXPECT_EQ(FoundName(), "SUB");
  EXPECT_EQ(pc::dos::FindFirst("A:\\SUB\\*.*", 0x27).error, pc::doserr::kNoMoreFiles);

  std::array<uint8_t, 44> fcb{0xFF, 0, 0, 0, 0, 0, pc::attr::kVolume, 1};
  std::memset(&fcb[8], '?', 11);
  pc::dos::SetDta(fcb.data());
  ASSERT_EQ(pc::dos::FcbFindFirst(fcb.data()), 0);
  EXPECT_EQ(std::string(&fcb[8], &fcb[19]), "DISK3      ");
  std::memcpy(&fcb[24], "Last3      ", 11);
  ASSERT_EQ(pc::dos::FcbRename(fcb.data()), 0);
  pc::files::FlushDrive('A');
  EXPECT_NE(Mtools("mlabel -s", image).find("LAST3"), std::string::npos);
  EXPECT_EQ(Shell("fsck.fat -n " + Quote(image)).status, 0);
}

// A search keeps the listing of the disk it read; a disk put in meanwhile
// (a machine action, no DOS call) is listed afresh at the search's place.
TEST_F(FloppyDosTest, ASearchGoesOnOverTheDiskNowInTheDrive) {
  std::vector<std::filesystem::path> disks;
  for (const char* letter : {"P", "Q"}) {
    disks.push_back(images / (std::string(letter) + ".img"));
    Shell("mformat -C -f 1440 -i " + Quote(disks.back()) + " ::");
    for (int i = 1; i <= 3; ++i) {
      work.Write("x", letter);
      Mtools("mcopy", disks.back(),
             Quote(work / "x") + " ::" + letter + std::to_string(i) + ".DAT");
    }
  }
  auto drive = std::make_unique<pc::FloppyDrive>(
      'A', disks, pc::FloppyOptions{.blankFormat = pc::DiskFormat::k1440K});
  pc::FloppyDrive* a = drive.get();
  pc::MountDrive('A', std::move(drive));

  ASSERT_TRUE(pc::dos::FindFirst("A:\\*.DAT", 0).ok);
  EXPECT_EQ(FoundName(), "P1.DAT");
  ASSERT_TRUE(pc::dos::FindNext().ok);
  EXPECT_EQ(FoundName(), "P2.DAT");
  a->Next();
  ASSERT_TRUE(pc::dos::FindNext().ok);
  EXPECT_EQ(FoundName(), "Q3.DAT");
  EXPECT_EQ(pc::dos::FindNext().error, pc::doserr::kNoMoreFiles);
}

// A plain name is looked up without the disk's listing, and finds what the
// listing would: on a disk that holds the name twice, both entries in
// turn, or the one that the search attributes let through.
TEST_F(FloppyDosTest, APlainNameFindsEveryEntryOfItsNameOnTheDisk) {
  auto image = Insert("-f 1440");
  work.Write("one", "1");
  work.Write("two", "22");
  Mtools("mcopy", image, Quote(work / "one") + " ::TWIN.DAT");
  Mtools("mcopy", image, Quote(work / "two") + " ::OTHER.DAT");
  // The second root entry takes the first one's name.
  auto bytes = fattest::ReadBytes(image);
  std::memcpy(bytes.data() + 19 * 512 + 32, "TWIN    DAT", 11);
  fattest::WriteBytes(image, bytes);
  floppy->Eject();
  floppy->Insert(image);

  auto sizeFound = [&] { return dta[26] | dta[27] << 8; };
  ASSERT_TRUE(pc::dos::FindFirst("A:\\twin.dat", 0).ok);
  EXPECT_EQ(FoundName(), "TWIN.DAT");
  EXPECT_EQ(sizeFound(), 1);
  ASSERT_TRUE(pc::dos::FindNext().ok);
  EXPECT_EQ(sizeFound(), 2);
  EXPECT_EQ(pc::dos::FindNext().error, pc::doserr::kNoMoreFiles);

  // The second one hidden.
  bytes[19 * 512 + 32 + 11] |= pc::attr::kHidden;
  fattest::WriteBytes(image, bytes);
  floppy->Eject();
  floppy->Insert(image);
  ASSERT_TRUE(pc::dos::FindFirst("A:\\TWIN.DAT", 0).ok);
  EXPECT_EQ(sizeFound(), 1);
  EXPECT_EQ(pc::dos::FindNext().error, pc::doserr::kNoMoreFiles);
  ASSERT_TRUE(pc::dos::FindFirst("A:\\TWIN.DAT", pc::attr::kHidden).ok);
  ASSERT_TRUE(pc::dos::FindNext().ok);
  EXPECT_EQ(sizeFound(), 2);
  EXPECT_EQ(pc::dos::FindFirst("A:\\NONE.DAT", 0).error, pc::doserr::kNoMoreFiles);
  uint16_t attributes = 0;
  ASSERT_TRUE(pc::dos::GetAttributes("A:\\TWIN.DAT", attributes).ok);
  EXPECT_EQ(attributes, pc::attr::kArchive);
}

TEST_F(FloppyDosTest, LabelCreatedOnAnUnlabelledDisk) {
  auto image = Insert("-f 720");
  std::array<uint8_t, 44> fcb{0xFF, 0, 0, 0, 0, 0, pc::attr::kVolume, 1};
  std::memset(&fcb[8], '?', 11);
  pc::dos::SetDta(fcb.data());
  ASSERT_EQ(pc::dos::FcbFindFirst(fcb.data()), 0xFF);
  std::memcpy(&fcb[8], "Disk1      ", 11);
  ASSERT_EQ(pc::dos::FcbCreate(fcb.data()), 0);
  EXPECT_EQ(pc::dos::FcbClose(fcb.data()), 0);
  EXPECT_EQ(pc::dos::FcbCreate(fcb.data()), 0xFF);
  pc::files::FlushDrive('A');
  EXPECT_NE(Mtools("mlabel -s", image).find("DISK1"), std::string::npos);
  EXPECT_EQ(Shell("fsck.fat -n " + Quote(image)).status, 0);
}

TEST_F(FloppyDosTest, FilesWrittenReadBackWithMtoolsAndKeepTheWorkingCase) {
  auto image = Insert("-f 1440");
  work.Write("data.dat", "");
  Mtools("mcopy", image, Quote(work / "data.dat") + " ::lower.dat");
  std::string data(30000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  int h = pc::files::OpenByte("A:\\DATA.DAT");
  pc::files::Write(h, data.data(), static_cast<uint32_t>(data.size()));
  pc::files::Close(h);
  h = pc::files::OpenByte("A:\\OTHER.DAT");
  pc::files::Write(h, "x", 1);
  pc::files::Close(h);
  pc::files::FlushDrive('A');

  std::string listing = Mtools("mdir", image, "::");
  EXPECT_NE(listing.find("data     dat"), std::string::npos) << listing;
  EXPECT_NE(listing.find("OTHER    DAT"), std::string::npos) << listing;
  Mtools("mcopy", image, "::DATA.DAT " + Quote(images / "back.dat"));
  std::vector<uint8_t> back = fattest::ReadBytes(images / "back.dat");
  EXPECT_EQ(std::string(back.begin(), back.end()), data);
  EXPECT_EQ(Shell("fsck.fat -n " + Quote(image)).status, 0);

  // And back into the working directory under the disk's case.
  int part = pc::files::OpenByte("A:\\DATA.DAT");
  int copy = pc::files::OpenByteLike("RESTORED.DAT", "A:\\DATA.DAT");
  pc::files::Close(copy);
  pc::files::Close(part);
  EXPECT_TRUE(work.Exists("restored.dat"));  // the model DATA.DAT is lower case there
  copy = pc::files::OpenByteLike("LOWER.DAT", "A:\\LOWER.DAT");
  pc::files::Close(copy);
  EXPECT_TRUE(work.Exists("lower.dat"));
}

// Answers each key wait with Enter, after a look at the disk images as
// they are at the wait.
class LookAtTheWait : public pc::FrontEnd {
 public:
  explicit LookAtTheWait(std::function<void()> look) : look_(std::move(look)) {}
  void Poll(pc::Machine&) override {}
  void WaitForKey(pc::Machine& m) override {
    look_();
    m.PushKey({13, 0x1C});
  }
  void TimedWait(pc::Machine&, int) override {}

 private:
  std::function<void()> look_;
};

// At a key wait the user may change disks: what was written to the disk in
// each drive is on it then, also of a file still open.
TEST_F(FloppyDosTest, AKeyWaitPutsWhatWasWrittenOnTheDiskInEveryDrive) {
  const std::map<char, std::filesystem::path> image = {{'A', Insert("-f 1440")},
                                                       {'B', images / "b.img"}};
  Mtools("mformat -C -f 720", image.at('B'), "::");
  pc::MountDrive('B', std::make_unique<pc::FloppyDrive>(
                          'B', std::vector<std::filesystem::path>{image.at('B')},
                          pc::FloppyOptions{.blankFormat = pc::DiskFormat::k720K}));
  std::map<char, std::string> data;
  std::map<char, int> handle;
  for (const auto& [letter, path] : image) {
    data[letter] = std::string(70000, letter);
    handle[letter] = pc::files::OpenByte(std::string(1, letter) + ":\\OPEN.DAT");
    pc::files::Write(handle[letter], data[letter].data(),
                     static_cast<uint32_t>(data[letter].size()));
  }
  std::map<char, std::string> seen;
  LookAtTheWait front([&] {
    for (const auto& [letter, path] : image) {
      const std::filesystem::path copy = images / (std::string(1, letter) + ".back");
      Mtools("mcopy", path, "::OPEN.DAT " + Quote(copy));
      const std::vector<uint8_t> back = fattest::ReadBytes(copy);
      seen[letter] = std::string(back.begin(), back.end());
    }
  });
  machine.SetFrontEnd(&front);
  machine.WaitKey();
  machine.SetFrontEnd(nullptr);
  for (const auto& [letter, path] : image) {
    EXPECT_EQ(seen[letter].size(), data[letter].size()) << letter << ":";
    EXPECT_TRUE(seen[letter] == data[letter]) << letter << ":";
    pc::files::Close(handle[letter]);
  }
}

TEST_F(FloppyDosTest, FullRootDirectoryDeniesTheCreate) {
  auto image = Insert("-f 720");  // 112 root entries
  uint16_t h = 0;
  int made = 0;
  pc::dos::Result r;
  while ((r = pc::dos::Create(("A:\\F" + std::to_string(made) + ".DAT").c_str(), 0, h)).ok) {
    ASSERT_TRUE(pc::dos::Close(h).ok);
    ++made;
    ASSERT_LE(made, 112);
  }
  EXPECT_EQ(made, 112);
  EXPECT_EQ(r.error, pc::doserr::kAccessDenied);
  uint16_t error = 0;
  EXPECT_EQ(pc::files::TryOpenByte("A:\\MORE.DAT", error), -1);
  EXPECT_EQ(error, pc::doserr::kAccessDenied);
  pc::files::FlushDrive('A');
  EXPECT_EQ(Shell("fsck.fat -n " + Quote(image)).status, 0);
}

TEST_F(FloppyDosTest, DeleteByPatternOnAnMtoolsDisk) {
  auto image = Insert("-f 1440 -v SET");
  work.Write("x", "x");
  for (const char* name : {"A.DAT", "B.DAT", "RO.DAT", "H.DAT"}) {
    Mtools("mcopy", image, Quote(work / "x") + " ::" + name);
  }
  Mtools("mattrib +r", image, "::RO.DAT");
  Mtools("mattrib +h", image, "::H.DAT");
  EXPECT_FALSE(pc::files::DeleteByPattern("A:\\*.*"));
  pc::files::FlushDrive('A');
  std::string listing = Mtools("mdir -a", image, "::");
  EXPECT_EQ(listing.find("A        DAT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("RO       DAT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("H        DAT"), std::string::npos) << listing;
  EXPECT_NE(Mtools("mlabel -s", image).find("SET"), std::string::npos);

  ASSERT_TRUE(pc::dos::SetAttributes("A:\\RO.DAT", 0).ok);
  EXPECT_TRUE(pc::files::DeleteByPattern("A:\\*.*"));   // the hidden file stays
  EXPECT_FALSE(pc::files::DeleteByPattern("A:\\*.*"));  // only it is left
  EXPECT_EQ(Shell("fsck.fat -n " + Quote(image)).status, 0);
}

// What the program's handler received.
uint16_t g_ax = 0, g_di = 0, g_extended = 0;
uint8_t Recording(uint16_t ax, uint16_t di) {
  g_ax = ax;
  g_di = di;
  g_extended = pc::dos::GetExtendedError().code;
  return 0;
}

TEST_F(FloppyDosTest, DriveFaultsReachTheHandlerOrEndTheProgram) {
  Insert("-f 1440");
  uint16_t h = 0;
  floppy->Protect(true);
  try {
    pc::dos::Create("A:\\NEW.DAT", 0, h);
    ADD_FAILURE() << "no fatal error";
  } catch (const pc::FatalError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Drive A: write-protected (", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(" while creating A:\\NEW.DAT"), std::string::npos);
  }
  pc::dos::Vector dos = pc::dos::GetVector(0x24);
  pc::dos::SetVector(0x24, pc::dos::Vector{0x3000, 0x0100, &Recording});
  EXPECT_EQ(pc::dos::Create("A:\\NEW.DAT", 0, h).error, pc::doserr::kFailOnInt24);
  EXPECT_EQ(g_ax & 0x01FF, 0x0100);  // a write on A:
  EXPECT_EQ(g_di & 0xFF, pc::crit::kWriteProtected);
  EXPECT_EQ(g_extended, pc::doserr::kWriteProtect);

  floppy->Eject();
  EXPECT_EQ(pc::dos::FindFirst("A:\\*.*", 0x27).error, pc::doserr::kFailOnInt24);
  EXPECT_EQ(g_ax & 0x01FF, 0x0000);
  EXPECT_EQ(g_di & 0xFF, pc::crit::kNotReady);
  EXPECT_EQ(g_extended, pc::doserr::kNotReady);
  EXPECT_EQ(pc::dos::GetFreeSpace(1).sectorsPerCluster, 0xFFFF);
  char answer[64];
  EXPECT_TRUE(pc::dos::GetCurrentDirectory(1, answer).ok);  // the drive exists

  pc::dos::SetVector(0x24, dos);
  try {
    pc::dos::FindFirst("A:\\*.*", 0x27);
    ADD_FAILURE() << "no fatal error";
  } catch (const pc::FatalError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Drive A: not ready (", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(" while searching A:\\*.*"), std::string::npos);
  }
}

TEST_F(FloppyDosTest, FreeSpaceOfAFloppy) {
  Insert("-f 1440");
  pc::dos::FreeSpace space = pc::dos::GetFreeSpace(1);
  EXPECT_EQ(space.bytesPerSector, 512);
  EXPECT_EQ(space.sectorsPerCluster, 1);
  EXPECT_EQ(space.totalClusters, 2847);
  EXPECT_EQ(space.freeClusters, 2847);
}

}  // namespace
