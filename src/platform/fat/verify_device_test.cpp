#include "platform/fat/verify_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/drives/worn.h"
#include "platform/fat/format.h"
#include "platform/fat/volume.h"
#include "support/fat_tools.h"

namespace pc::fat {
namespace {

using fattest::N;
using fattest::Quote;
using fattest::Shell;

// A device that takes every write but the one numbered `drop` (from 1):
// that one it answers as done and never stores, as a drive whose write did
// not stick.
class DroppingDevice : public BlockDevice {
 public:
  DroppingDevice(BlockDevice& inner, uint64_t drop) : inner_(inner), drop_(drop) {}
  uint32_t SectorCount() const override { return inner_.SectorCount(); }
  bool ReadOnly() const override { return inner_.ReadOnly(); }
  void Read(uint32_t first, uint32_t count, void* buf) override { inner_.Read(first, count, buf); }
  void Write(uint32_t first, uint32_t count, const void* buf) override {
    if (++writes_ == drop_) return;
    inner_.Write(first, count, buf);
  }
  void Flush() override { inner_.Flush(); }

 private:
  BlockDevice& inner_;
  uint64_t drop_;
  uint64_t writes_ = 0;
};

// A device that stores every sector of a write but one, the `lost`-th (from
// 0) of each write, which keeps what it held: a write of several sectors
// that did not stick in one of them.
class SectorLosingDevice : public MemoryDevice {
 public:
  SectorLosingDevice(uint32_t sectors, uint32_t lost) : MemoryDevice(sectors), lost_(lost) {}
  void Write(uint32_t first, uint32_t count, const void* buf) override {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    for (uint32_t i = 0; i < count; ++i) {
      if (i != lost_) MemoryDevice::Write(first + i, 1, bytes + size_t{i} * kSectorSize);
    }
  }

 private:
  uint32_t lost_;
};

// A device whose reads fail, as a medium that cannot be read back.
class UnreadableDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  void Read(uint32_t, uint32_t, void*) override {
    throw CriticalError{crit::kReadFault, false, 0, "read fault"};
  }
};

std::vector<uint8_t> Filled(uint32_t sectors, uint8_t value) {
  return std::vector<uint8_t>(size_t{sectors} * kSectorSize, value);
}

TEST(Verify, AWriteThatDidNotStickIsAWriteFaultNamingItsSector) {
  MemoryDevice memory(100);
  DroppingDevice dropping(memory, 2);
  VerifyDevice verify(dropping);
  const auto data = Filled(4, 0x5A);
  EXPECT_NO_THROW(verify.Write(10, 4, data.data()));
  try {
    verify.Write(20, 4, data.data());
    FAIL() << "the dropped write passed the verify";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kWriteFault);
    EXPECT_TRUE(e.writing);
    EXPECT_NE(e.cause.find("sector 20 "), std::string::npos) << e.cause;
  }
  EXPECT_NO_THROW(verify.Write(30, 4, data.data()));
}

TEST(Verify, EverySectorOfAWriteOfSeveralIsComparedAndTheOneThatDiffersNamed) {
  const std::pair<const char*, uint32_t> rows[] = {
      {"the first", 0}, {"the second", 1}, {"the last", 3}};
  for (const auto& [name, lost] : rows) {
    SCOPED_TRACE(std::string(name) + " sector of four did not stick");
    SectorLosingDevice device(100, lost);
    VerifyDevice verify(device);
    const auto data = Filled(4, 0x5A);
    try {
      verify.Write(20, 4, data.data());
      FAIL() << "the write passed the verify";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, crit::kWriteFault);
      EXPECT_TRUE(e.writing);
      EXPECT_NE(e.cause.find("sector " + std::to_string(20 + lost) + " "), std::string::npos)
          << e.cause;
    }
  }
}

// A file written and flushed through the device; answers whether a call
// failed with the critical error of a failed write.
bool WriteFails(BlockDevice& device) {
  try {
    Volume volume(device);
    const std::vector<uint8_t> data = fattest::Pattern(70000, 3);
    FileHandle h;
    if (volume.Create({}, N("A.DAT"), attr::kArchive, 0, h) != 0) return false;
    uint32_t done = 0;
    volume.Write(h, 0, data.data(), static_cast<uint32_t>(data.size()), done);
    volume.Flush();
  } catch (const CriticalError& e) {
    return e.writing && (e.code == crit::kWriteFault || e.code == crit::kDataError);
  }
  return false;
}

TEST(Verify, ADroppedWriteInAVolumeFailsTheCallThatMadeIt) {
  MemoryDevice memory(2880);
  Format(memory, FormatOptions{DiskFormat::k1440K, "SET", 1});
  MemoryDevice counted(memory.bytes());
  ASSERT_FALSE(WriteFails(counted));
  ASSERT_GE(counted.writes, 2u);
  // Every device write of the volume in turn is the one that does not stick.
  for (uint64_t drop = 1; drop <= counted.writes; ++drop) {
    SCOPED_TRACE("write " + std::to_string(drop) + " of " + std::to_string(counted.writes) +
                 " dropped");
    MemoryDevice copy(memory.bytes());
    DroppingDevice dropping(copy, drop);
    VerifyDevice verify(dropping);
    EXPECT_TRUE(WriteFails(verify));
  }
}

TEST(Verify, AReadBackThatFailsIsADataErrorOfTheWrite) {
  UnreadableDevice device(100);
  VerifyDevice verify(device);
  const auto data = Filled(1, 1);
  try {
    verify.Write(5, 1, data.data());
    FAIL() << "an unreadable write passed the verify";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kDataError);
    EXPECT_TRUE(e.writing);
  }
}

// format --verify over a disk with worn data sectors.
class FormatVerify : public testing::Test {
 protected:
  static constexpr uint32_t kDataStart = 33;  // of a 1.44M disk
  MemoryDevice memory{2880};
  std::shared_ptr<pc::WornSectors> worn = std::make_shared<pc::WornSectors>();
  pc::WornDevice device{memory, worn, "worn.img"};
};

TEST_F(FormatVerify, MarksTheClustersOfFailingSectorsBadAndNoFileTakesThem) {
  worn->Add(kDataStart + 100, kDataStart + 117);  // one track's worth: clusters 102-119
  worn->Add(2879, 2879);                          // the last cluster
  FormatOptions options{DiskFormat::k1440K, "WORN", 7};
  options.verify = true;
  EXPECT_EQ(Format(device, options), 19u);
  std::vector<uint32_t> expected;
  for (uint32_t c = 102; c <= 119; ++c) expected.push_back(c);
  expected.push_back(2848);
  EXPECT_EQ(BadClusters(memory), expected);

  // The format's filler is on every good sector.
  EXPECT_EQ(memory.bytes()[size_t{kDataStart} * kSectorSize], 0xF6);

  // dosfstools and mtools take the disk as it is.
  e2e::TempDir t;
  const auto image = t / "worn.img";
  fattest::WriteBytes(image, memory.bytes());
  const auto fsck = Shell("fsck.fat -n " + Quote(image));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  const auto mdir = Shell("mdir -i " + Quote(image) + " ::");
  EXPECT_EQ(mdir.status, 0) << mdir.output;
  EXPECT_NE(mdir.output.find("WORN"), std::string::npos) << mdir.output;
  const auto check = Shell(Quote(fattest::DiskTool()) + " check " + Quote(image));
  EXPECT_NE(check.output.find("worn.img has 19 clusters marked bad"), std::string::npos)
      << check.output;

  // The allocator takes free clusters only: a file as large as the free
  // space fills the disk and leaves every bad mark where it was.
  Volume volume(memory);
  EXPECT_EQ(volume.FreeClusters(), 2847u - 19u);
  const std::vector<uint8_t> data =
      fattest::Pattern(size_t{volume.FreeClusters()} * kSectorSize, 9);
  FileHandle h;
  ASSERT_EQ(volume.Create({}, N("FULL.DAT"), attr::kArchive, 0, h), 0);
  uint32_t done = 0;
  ASSERT_EQ(volume.Write(h, 0, data.data(), static_cast<uint32_t>(data.size()), done), 0);
  EXPECT_EQ(done, data.size());
  volume.Flush();
  EXPECT_EQ(volume.FreeClusters(), 0u);
  EXPECT_EQ(BadClusters(memory), expected);
  EXPECT_TRUE(volume.Check().empty());
  uint32_t more = 0;
  const uint8_t one = 1;
  volume.Write(h, static_cast<uint32_t>(data.size()), &one, 1, more);
  EXPECT_EQ(more, 0u) << "a bad cluster was taken";
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(volume.Read(h, 0, back.data(), static_cast<uint32_t>(back.size()), done), 0);
  EXPECT_TRUE(back == data);
}

TEST_F(FormatVerify, AFailingSectorOfTheSystemAreaMakesTheDiskUnusable) {
  worn->Add(5, 5);  // in the first FAT
  FormatOptions options{DiskFormat::k1440K, "", 7};
  options.verify = true;
  try {
    Format(device, options);
    FAIL() << "a disk with a bad FAT sector was formatted";
  } catch (const CriticalError& e) {
    EXPECT_NE(e.cause.find("unusable"), std::string::npos) << e.cause;
  }
}

TEST_F(FormatVerify, WithoutVerifyNoSectorIsTriedAndNothingMarked) {
  worn->Add(kDataStart + 10, kDataStart + 10);
  EXPECT_EQ(Format(device, FormatOptions{DiskFormat::k1440K, "", 7}), 0u);
  EXPECT_TRUE(BadClusters(memory).empty());
}

}  // namespace
}  // namespace pc::fat
