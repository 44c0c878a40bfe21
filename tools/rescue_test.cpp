// A disk read into an image with retries over stand-ins of a worn and a
// flaky disk, an image written back a track at a time, and an image and
// its map saved whole or not at all.
#include "rescue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "platform/drives/unreadable_map.h"
#include "platform/drives/worn.h"
#include "platform/fat/verify_device.h"
#include "support/fat_tools.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pc::fat::kSectorSize;

// A disk whose given sectors fail a number of reads (then read), a read
// of several failing as a whole; and whose medium can be taken out.
class FlakyDevice : public pc::fat::BlockDevice {
 public:
  FlakyDevice(pc::fat::BlockDevice& inner, std::map<uint32_t, int> failures)
      : inner_(inner), failures_(std::move(failures)) {}

  uint32_t SectorCount() const override { return inner_.SectorCount(); }
  bool ReadOnly() const override { return inner_.ReadOnly(); }
  void Read(uint32_t first, uint32_t count, void* buf) override {
    ++reads;
    if (gone) throw pc::CriticalError{pc::crit::kNotReady, false, 0, "no medium"};
    bool fails = false;
    for (uint32_t s = first; s < first + count; ++s) {
      auto it = failures_.find(s);
      if (it != failures_.end() && it->second > 0) {
        --it->second;
        fails = true;
      }
    }
    if (fails) throw pc::CriticalError{pc::crit::kReadFault, false, 0, "Input/output error"};
    inner_.Read(first, count, buf);
  }
  void Write(uint32_t first, uint32_t count, const void* buf) override {
    inner_.Write(first, count, buf);
  }
  void Flush() override { inner_.Flush(); }

  int reads = 0;
  bool gone = false;

 private:
  pc::fat::BlockDevice& inner_;
  std::map<uint32_t, int> failures_;
};

std::vector<uint8_t> Marked(uint32_t sector) {
  std::vector<uint8_t> mark(kSectorSize);
  pc::unreadable::Mark(sector, mark.data());
  return mark;
}

TEST(RescueTest, ReadDiskRetriesFillsAndListsWhatNeverReads) {
  constexpr uint32_t kSectors = 2880, kTrack = 18;
  struct Row {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> worn;  // fail every read (the wear model)
    std::map<uint32_t, int> flaky;                    // fail that many reads
    std::vector<uint32_t> unreadable;
    uint32_t readOnRetry;
    int reads;  // of the device
  };
  const Row rows[] = {
      {"a whole disk, a track a read", {}, {}, {}, 0, kSectors / kTrack},
      {"one worn sector", {{40, 40}}, {}, {40}, 0, kSectors / kTrack + 17 + 3},
      {"a worn run over two tracks",
       {{34, 37}},
       {},
       {34, 35, 36, 37},
       0,
       kSectors / kTrack + 2 * 16 + 4 * 3},
      {"the last sector worn", {{2879, 2879}}, {}, {2879}, 0, kSectors / kTrack + 17 + 3},
      {"a sector that reads at the second try", {}, {{100, 2}}, {}, 1, kSectors / kTrack + 18 + 1},
      {"a sector that fails as often as it is tried",
       {},
       {{100, 4}},
       {100},
       0,
       kSectors / kTrack + 17 + 3},
      {"a track that fails once, then reads", {}, {{200, 1}}, {}, 0, kSectors / kTrack + 18},
      {"worn and flaky on one track",
       {{500, 500}},
       {{502, 2}},
       {500},
       1,
       kSectors / kTrack + 16 + 3 + 2},
  };
  for (const Row& row : rows) {
    const std::vector<uint8_t> data = fattest::Pattern(size_t{kSectors} * kSectorSize, 4);
    pc::fat::MemoryDevice memory(data);
    auto worn = std::make_shared<pc::WornSectors>();
    for (const auto& [first, last] : row.worn) worn->Add(first, last);
    pc::WornDevice wornDevice(memory, worn, "disk");
    FlakyDevice device(wornDevice, row.flaky);
    const rescue::DiskRead r = rescue::ReadDisk(device, kTrack);
    EXPECT_EQ(r.unreadable, row.unreadable) << row.name;
    EXPECT_EQ(r.readOnRetry, row.readOnRetry) << row.name;
    EXPECT_EQ(device.reads, row.reads) << row.name;
    ASSERT_EQ(r.bytes.size(), data.size()) << row.name;
    for (uint32_t s = 0; s < kSectors; ++s) {
      const bool lost =
          std::find(row.unreadable.begin(), row.unreadable.end(), s) != row.unreadable.end();
      const std::vector<uint8_t> want =
          lost ? Marked(s)
               : std::vector<uint8_t>(data.begin() + s * kSectorSize,
                                      data.begin() + (s + 1) * kSectorSize);
      ASSERT_EQ(0, std::memcmp(r.bytes.data() + size_t{s} * kSectorSize, want.data(), kSectorSize))
          << row.name << ": sector " << s << (lost ? " is not marked" : " is not the disk's");
    }
  }
}

TEST(RescueTest, ADiskGoneFromItsDriveEndsTheRead) {
  pc::fat::MemoryDevice memory(720);
  FlakyDevice device(memory, {});
  device.gone = true;
  try {
    rescue::ReadDisk(device, 9);
    ADD_FAILURE() << "a disk without a medium read as all unreadable sectors";
  } catch (const pc::CriticalError& e) {
    EXPECT_EQ(e.code, pc::crit::kNotReady) << e.cause;
  }
  EXPECT_EQ(device.reads, 1);
}

TEST(RescueTest, WriteDiskWritesTrackByTrackAndFlushes) {
  const std::vector<uint8_t> data = fattest::Pattern(720 * kSectorSize, 8);
  pc::fat::MemoryDevice memory(720);
  rescue::WriteDisk(memory, data, 9);
  EXPECT_EQ(memory.bytes(), data);
  EXPECT_EQ(memory.writes, 80u);
  EXPECT_EQ(memory.flushes, 1u);
  // A sector that cannot be written ends it with the device's fault.
  auto worn = std::make_shared<pc::WornSectors>();
  worn->Add(300, 300);
  pc::WornDevice device(memory, worn, "disk");
  EXPECT_THROW(rescue::WriteDisk(device, data, 9), pc::CriticalError);
}

TEST(RescueTest, SaveImageWritesTheMapOnlyForUnreadSectorsAndNothingOverAFile) {
  struct Row {
    const char* name;
    std::vector<uint32_t> unreadable;
    const char* existing;  // a file there before; nullptr: none
    bool saved;
  };
  const Row rows[] = {
      {"a whole disk", {}, nullptr, true},
      {"unreadable sectors", {7, 8, 9, 100}, nullptr, true},
      {"the image there", {}, "disk.img", false},
      {"the image there, with a map to write", {7}, "disk.img", false},
      {"a map there", {7}, "disk.img.bad", false},
  };
  for (const Row& row : rows) {
    e2e::TempDir t;
    rescue::DiskRead read;
    read.bytes = fattest::Pattern(40 * kSectorSize, 2);
    read.unreadable = row.unreadable;
    if (row.existing) t.Write(row.existing, "before");
    const fs::path image = t / "disk.img";
    try {
      rescue::SaveImage(image, read, "/dev/fd0");
      EXPECT_TRUE(row.saved) << row.name << ": written over a file";
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(row.saved) << row.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
    }
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(t.path())) {
      static_cast<void>(e);
      ++entries;
    }
    if (!row.saved) {
      EXPECT_EQ(entries, 1u) << row.name << ": something was left besides the file there";
      EXPECT_EQ(t.Read(row.existing), "before") << row.name;
      continue;
    }
    EXPECT_EQ(entries, row.unreadable.empty() ? 1u : 2u) << row.name;
    const auto bytes = fattest::ReadBytes(image);
    EXPECT_EQ(bytes, read.bytes) << row.name;
    pc::unreadable::Ranges ranges, want = pc::unreadable::RangesOf(row.unreadable);
    std::string problem;
    EXPECT_EQ(pc::unreadable::ReadMap(image, ranges, problem), !row.unreadable.empty()) << row.name;
    EXPECT_EQ(problem, "") << row.name;
    EXPECT_EQ(ranges, want) << row.name;
  }
}

}  // namespace
