#include "platform/fat/disk_open.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fat/format.h"
#include "support/fat_tools.h"

namespace {

namespace fs = std::filesystem;
using fattest::Quote;
using fattest::Shell;

constexpr size_t k1440K = 1474560;

TEST(DiskOpen, SaysWhyAPathIsNoDisk) {
  e2e::TempDir t;
  fs::create_directory(t.path() / "folder.img");
  struct Row {
    const char* name;
    fs::path path;
    std::string said;
  };
  const Row rows[] = {
      {"missing", t.path() / "gone.img", (t.path() / "gone.img").string() + ": no such image"},
      {"a folder", t.path() / "folder.img",
       (t.path() / "folder.img").string() + " is a directory, not a disk image"},
      {"a character device", "/dev/null", "/dev/null is neither a disk image nor a block device"},
  };
  for (const Row& row : rows) {
    for (const pc::fat::DiskUse use : {pc::fat::DiskUse::kTool, pc::fat::DiskUse::kDrive}) {
      try {
        pc::fat::OpenDisk(row.path, use);
        ADD_FAILURE() << row.name << ": opened";
      } catch (const pc::CriticalError& e) {
        EXPECT_EQ(e.code, pc::crit::kNotReady) << row.name;
        EXPECT_EQ(e.cause, row.said) << row.name;
      }
    }
  }
}

TEST(DiskOpen, ADrivesImageFileOfAnySizeOpens) {
  // An image's size is judged by its boot sector when it is mounted; only a
  // block device's medium must be of a floppy's size.
  e2e::TempDir t;
  fattest::WriteBytes(t.path() / "odd.img", std::vector<uint8_t>(3 * 1048576, 0));
  EXPECT_EQ(pc::fat::OpenDisk(t.path() / "odd.img", pc::fat::DiskUse::kDrive)->SectorCount(),
            6144u);
}

TEST(DiskOpen, FloppySizesAreTheStandardFormats) {
  for (const uint64_t kb : {160, 180, 320, 360, 720, 1200, 1440, 2880})
    EXPECT_TRUE(pc::fat::FloppySize(kb * 1024)) << kb << "K";
  for (const uint64_t bytes : {0ul, 512ul, 1474560ul + 512, 64ul << 20})
    EXPECT_FALSE(pc::fat::FloppySize(bytes)) << bytes;
}

TEST(DiskOpen, FormatIsRefusedWhatItWouldDestroy) {
  e2e::TempDir t;
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string refusal;  // empty: formatting is fine
  };
  auto bytes = [](std::vector<uint8_t> b) {
    return [b](const fs::path& p) { fattest::WriteBytes(p, b); };
  };
  auto mkfs = [](const std::string& kind, size_t size) {
    return [kind, size](const fs::path& p) {
      fattest::WriteBytes(p, std::vector<uint8_t>(size, 0));
      const auto r = Shell("mkfs." + kind + " -q -F " + Quote(p.string()));
      ASSERT_EQ(r.status, 0) << r.output;
    };
  };
  std::vector<uint8_t> mbr(k1440K, 0);
  mbr[446 + 4] = 0x83;  // one Linux partition from sector 1, 100 sectors long
  mbr[446 + 8] = 1;
  mbr[446 + 12] = 100;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  const Row rows[] = {
      {"an empty file", bytes({}), ""},
      {"a floppy-sized file of zeros", bytes(std::vector<uint8_t>(k1440K, 0)), ""},
      {"our 1.44M floppy",
       [](const fs::path& p) { pc::fat::FormatImage(p, pc::fat::FormatOptions{}); }, ""},
      {"an mtools 720K floppy",
       [](const fs::path& p) {
         const auto r = Shell("mformat -C -f 720 -i " + Quote(p.string()) + " ::");
         ASSERT_EQ(r.status, 0) << r.output;
       },
       ""},
      {"a text file", bytes({'h', 'i', '\n'}), "is 3 bytes, no floppy size (160K to 2.88M)"},
      {"floppy-sized noise", bytes(fattest::Pattern(k1440K, 7)),
       "holds data of no filesystem that libblkid knows"},
      {"a floppy-sized ext2", mkfs("ext2", k1440K), "holds an ext2 filesystem"},
      {"a 64 MB ext4", mkfs("ext4", 64 << 20),
       "holds an ext4 filesystem; is 64 MB (67108864 bytes), no floppy size (160K to 2.88M)"},
      {"a partition table", bytes(mbr), "holds a partition table (dos)"},
  };
  for (const Row& row : rows) {
    const fs::path image = t.path() / (std::string(row.name) + ".img");
    row.make(image);
    const auto device = pc::fat::OpenDisk(image, pc::fat::DiskUse::kTool);
    const pc::Result<void> refused = pc::fat::FormatRefusal(*device);
    EXPECT_EQ(refused.ok(), row.refusal.empty()) << row.name;
    EXPECT_EQ(refused.reason(), row.refusal) << row.name;
  }
}

}  // namespace
