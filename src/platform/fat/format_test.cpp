#include "platform/fat/format.h"

#include <gtest/gtest.h>

#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "support/fat_tools.h"

namespace pc::fat {
namespace {

using fattest::N;
using fattest::Quote;
using fattest::Shell;

struct GeometryRow {
  DiskFormat format;
  const char* name;
  uint32_t totalSectors;
  uint8_t sectorsPerCluster;
  uint16_t rootEntries;
  uint16_t sectorsPerFat;
  uint8_t media;
  uint32_t clusters;
  const char* mformatSize;  // mformat -f
};

const GeometryRow kRows[] = {
    {DiskFormat::k160K, "160K", 320, 1, 64, 1, 0xFE, 313, "160"},
    {DiskFormat::k180K, "180K", 360, 1, 64, 2, 0xFC, 351, "180"},
    {DiskFormat::k320K, "320K", 640, 2, 112, 1, 0xFF, 315, "320"},
    {DiskFormat::k360K, "360K", 720, 2, 112, 2, 0xFD, 354, "360"},
    {DiskFormat::k720K, "720K", 1440, 2, 112, 3, 0xF9, 713, "720"},
    {DiskFormat::k1200K, "1.2M", 2400, 1, 224, 7, 0xF9, 2371, "1200"},
    {DiskFormat::k1440K, "1.44M", 2880, 1, 224, 9, 0xF0, 2847, "1440"},
    {DiskFormat::k2880K, "2.88M", 5760, 2, 240, 9, 0xF0, 2863, "2880"},
};

TEST(Format, GeometryOfEveryStandardFormat) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DiskSizeName(row.format), row.name);
    EXPECT_EQ(ParseDiskSize(row.name), row.format);
    MemoryDevice dev(row.totalSectors);
    Format(dev, FormatOptions{row.format, "", 0x12345678});
    Volume v(dev);
    const Bpb& b = v.bpb();
    EXPECT_EQ(b.totalSectors, row.totalSectors);
    EXPECT_EQ(b.sectorsPerCluster, row.sectorsPerCluster);
    EXPECT_EQ(b.rootEntries, row.rootEntries);
    EXPECT_EQ(b.sectorsPerFat, row.sectorsPerFat);
    EXPECT_EQ(b.media, row.media);
    EXPECT_EQ(b.fatCount, 2);
    EXPECT_EQ(b.type, FatType::kFat12);
    EXPECT_EQ(b.clusters, row.clusters);
    EXPECT_EQ(v.FreeClusters(), row.clusters);
    EXPECT_EQ(v.StandardFormat(), row.format);
    EXPECT_TRUE(b.extended);
    EXPECT_EQ(b.serial, 0x12345678u);
    EXPECT_EQ(NameText(b.bootLabel), "NO NAME    ");
    const uint8_t* boot = dev.bytes().data();
    EXPECT_EQ(boot[0x26], 0x29);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot + 0x36), 8), "FAT12   ");
    EXPECT_EQ(boot[0x1FE], 0x55);
    EXPECT_EQ(boot[0x1FF], 0xAA);
    // The same BPB as mtools lays down for this size.
    e2e::TempDir dir;
    const auto img = dir / "m.img";
    ASSERT_EQ(
        Shell("mformat -C -f " + std::string(row.mformatSize) + " -i " + Quote(img) + " ::").status,
        0);
    FileDevice mdev(img);
    Volume mv(mdev);
    EXPECT_EQ(mv.bpb().clusters, row.clusters);
    EXPECT_EQ(mv.bpb().rootEntries, row.rootEntries);
    EXPECT_EQ(mv.bpb().sectorsPerFat, row.sectorsPerFat);
    EXPECT_EQ(mv.bpb().media, row.media);
  }
}

TEST(Format, SizeNamesParseInEitherCaseAndRejectOthers) {
  EXPECT_EQ(ParseDiskSize("1.44m"), DiskFormat::k1440K);
  EXPECT_EQ(ParseDiskSize("1440K"), DiskFormat::k1440K);
  EXPECT_EQ(ParseDiskSize("720k"), DiskFormat::k720K);
  EXPECT_EQ(ParseDiskSize("2880K"), DiskFormat::k2880K);
  for (const char* bad : {"", "1.4M", "1440", "800K", "1.44MB", " 720K"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDiskSize(bad).has_value());
  }
}

// Every format we make is clean for fsck.fat, carries its label for mtools,
// and files written through our volume code come back identical by mcopy.
TEST(Format, EveryFormatIsCleanAndReadableByMtools) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    e2e::TempDir dir;
    const auto img = dir / "disk.img";
    FormatImage(img,
                FormatOptions{row.format, "Vol " + std::string(row.mformatSize), std::nullopt});
    EXPECT_EQ(std::filesystem::file_size(img), uint64_t{row.totalSectors} * 512);
    auto fsck = Shell("fsck.fat -n " + Quote(img));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    auto label = Shell("mlabel -s -i " + Quote(img) + " ::");
    EXPECT_EQ(label.status, 0) << label.output;
    EXPECT_NE(label.output.find("VOL " + std::string(row.mformatSize)), std::string::npos)
        << label.output;

    const auto data = fattest::Pattern(3 * 4096 + 17, row.totalSectors);
    {
      FileDevice dev(img);
      Volume v(dev);
      FileHandle f;
      ASSERT_EQ(v.Create({}, N("DATA.BIN"), attr::kArchive, 0, f), 0);
      uint32_t done = 0;
      ASSERT_EQ(v.Write(f, 0, data.data(), static_cast<uint32_t>(data.size()), done), 0);
      EXPECT_EQ(done, data.size());
      v.Flush();
    }
    fsck = Shell("fsck.fat -n " + Quote(img));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const auto out = dir / "out.bin";
    const auto copy = Shell("mcopy -i " + Quote(img) + " ::DATA.BIN " + Quote(out));
    ASSERT_EQ(copy.status, 0) << copy.output;
    EXPECT_EQ(fattest::ReadBytes(out), data);
  }
}

TEST(Format, RefusesBadLabelsAndSmallDevices) {
  MemoryDevice dev(2880);
  EXPECT_THROW(Format(dev, FormatOptions{DiskFormat::k1440K, "TWELVE CHARS", std::nullopt}),
               std::invalid_argument);
  EXPECT_THROW(Format(dev, FormatOptions{DiskFormat::k1440K, "A*B", std::nullopt}),
               std::invalid_argument);
  try {
    Format(dev, FormatOptions{DiskFormat::k2880K, "", std::nullopt});
    ADD_FAILURE() << "a 1.44M device took a 2.88M format";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kSectorNotFound);
  }
  dev.SetReadOnly(true);
  try {
    Format(dev, FormatOptions{DiskFormat::k1440K, "", std::nullopt});
    ADD_FAILURE() << "a write-protected device was formatted";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kWriteProtected);
    EXPECT_TRUE(e.writing);
  }
}

}  // namespace
}  // namespace pc::fat
