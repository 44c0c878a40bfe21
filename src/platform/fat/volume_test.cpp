#include "platform/fat/volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <utility>

#include "platform/dos_names.h"
#include "platform/fat/names.h"
#include "platform/fat/system_area.h"
#include "support/fat_tools.h"

namespace pc::fat {
namespace {

using fattest::N;
using fattest::Quote;
using fattest::Shell;

// Records the order of the sectors written, and of those read, and where
// each write-back of several runs began in the writes.
class RecordingDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  void Write(uint32_t first, uint32_t count, const void* buf) override {
    log.push_back({first, count});
    MemoryDevice::Write(first, count, buf);
  }
  void WriteRuns(std::span<const SectorRun> runs) override {
    writeBacks.push_back({log.size(), runs.size()});
    MemoryDevice::WriteRuns(runs);
  }
  void Read(uint32_t first, uint32_t count, void* buf) override {
    readLog.push_back({first, count});
    MemoryDevice::Read(first, count, buf);
  }
  struct Access {
    uint32_t first, count;
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> log;
  std::vector<Access> readLog;
  // Each write-back: the index in log of its first run, and its runs.
  std::vector<std::pair<size_t, size_t>> writeBacks;
};

// The sectors from `from` on that the accesses reach more than once.
std::vector<uint32_t> Twice(const std::vector<RecordingDevice::Access>& accesses, uint32_t from) {
  std::map<uint32_t, int> times;
  for (const auto& a : accesses) {
    for (uint32_t s = a.first; s < a.first + a.count; ++s) ++times[s];
  }
  std::vector<uint32_t> out;
  for (const auto& [s, n] : times) {
    if (s >= from && n > 1) out.push_back(s);
  }
  return out;
}

class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { Reformat(DiskFormat::k1440K, "TEST"); }

  void Reformat(DiskFormat f, const std::string& label) {
    volume_.reset();
    dev_ = std::make_unique<RecordingDevice>(GeometryOf(f).totalSectors);
    Format(*dev_, FormatOptions{f, label, 0xCAFEF00D});
    volume_ = std::make_unique<Volume>(*dev_);
  }
  Volume& v() { return *volume_; }

  FileHandle CreateFile(const std::string& name, const std::vector<uint8_t>& data,
                        const DirPath& dir = {}) {
    FileHandle f;
    EXPECT_EQ(v().Create(dir, N(name), attr::kArchive, 0, f), 0) << name;
    uint32_t done = 0;
    if (!data.empty()) {
      EXPECT_EQ(v().Write(f, 0, data.data(), static_cast<uint32_t>(data.size()), done), 0);
      EXPECT_EQ(done, data.size()) << name;
    }
    return f;
  }

  std::vector<uint8_t> ReadAll(const FileHandle& f) {
    std::vector<uint8_t> out(v().Length(f));
    uint32_t done = 0;
    EXPECT_EQ(v().Read(f, 0, out.data(), static_cast<uint32_t>(out.size()), done), 0);
    EXPECT_EQ(done, out.size());
    return out;
  }

  // The image as a file, for mtools and fsck, once the files written are
  // closed (what their writes hold is written back).
  std::filesystem::path SaveImage() {
    v().WriteBack();
    const auto img = dir_ / "image.img";
    fattest::WriteBytes(img, dev_->bytes());
    return img;
  }

  void ExpectFsckClean() {
    const auto r = Shell("fsck.fat -n " + Quote(SaveImage()));
    EXPECT_EQ(r.status, 0) << r.output;
  }

  void ExpectFatCopiesEqual() {
    v().WriteBack();
    const Bpb& b = v().bpb();
    const auto* fat1 = dev_->bytes().data() + size_t{b.fatStart} * kSectorSize;
    const auto* fat2 = fat1 + size_t{b.sectorsPerFat} * kSectorSize;
    EXPECT_EQ(std::memcmp(fat1, fat2, size_t{b.sectorsPerFat} * kSectorSize), 0);
  }

  std::optional<DirEntry> Entry(const std::string& name, const DirPath& dir = {}) {
    std::vector<DirEntry> list;
    EXPECT_EQ(v().List(dir, list), 0);
    for (const auto& e : list) {
      if (e.name == N(name)) return e;
    }
    return std::nullopt;
  }

  // Sets entries of the FAT on the device and mounts the volume again.
  void SetFatEntries(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    v().WriteBack();
    const Bpb b = v().bpb();
    volume_.reset();
    {
      SystemArea area(*dev_, {b.dataStart, b.fatStart, b.sectorsPerFat, b.fatCount});
      FatTable t(b.type, area, b.fatStart, b.sectorsPerFat);
      for (const auto& [n, value] : entries) t.Set(n, value);
      area.WriteBack();
    }
    volume_ = std::make_unique<Volume>(*dev_);
  }

  const uint8_t* RootEntryBytes(size_t index) {
    v().WriteBack();
    return dev_->bytes().data() + size_t{v().bpb().rootStart} * kSectorSize + index * 32;
  }

  e2e::TempDir dir_;
  std::unique_ptr<RecordingDevice> dev_;
  std::unique_ptr<Volume> volume_;
};

// Allocation goes on from the last cluster allocated: at the disk's last
// cluster it wraps round to the clusters near the start that were freed.
TEST_F(VolumeTest, AllocationWrapsAtTheLastClusterToClustersFreedNearTheStart) {
  Reformat(DiskFormat::k160K, "WRAP");
  const uint32_t c = v().ClusterBytes(), clusters = v().bpb().clusters;
  auto pattern = [](size_t n, uint8_t seed) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
    return d;
  };
  const auto a = pattern(size_t{3} * c, 1), b = pattern(size_t{clusters - 5} * c, 2),
             wrapped = pattern(size_t{4} * c, 3);
  CreateFile("A.DAT", a);
  FileHandle fb = CreateFile("B.DAT", b);
  v().WriteBack();
  ASSERT_EQ(v().FreeClusters(), 2u);
  ASSERT_EQ(v().Delete({}, N("A.DAT")), 0);
  ASSERT_EQ(v().FreeClusters(), 5u);
  // Two clusters at the end, then two of the three freed at the start.
  FileHandle fc = CreateFile("C.DAT", wrapped);
  EXPECT_EQ(v().FreeClusters(), 1u);
  EXPECT_EQ(ReadAll(fc), wrapped);
  EXPECT_EQ(ReadAll(fb), b);
  ExpectFsckClean();
  ExpectFatCopiesEqual();
  const auto out = dir_ / "c.out";
  ASSERT_EQ(Shell("mcopy -i " + Quote(SaveImage()) + " ::C.DAT " + Quote(out)).status, 0);
  EXPECT_EQ(fattest::ReadBytes(out), wrapped);
}

TEST_F(VolumeTest, WritesAndReadsBackAtEveryBoundary) {
  struct Row {
    const char* name;
    uint32_t size;
  };
  const Row rows[] = {
      {"EMPTY", 0},      {"ONE", 1},       {"SECTORM1", 511},   {"SECTOR", 512},
      {"SECTORP1", 513}, {"PIECE", 20000}, {"CLUSTERS", 65536}, {"BIG", 700 * 1024 + 3}};
  uint32_t used = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto data = fattest::Pattern(row.size, row.size + 7);
    const FileHandle f = CreateFile(std::string(row.name) + ".DAT", data);
    EXPECT_EQ(v().Length(f), row.size);
    EXPECT_EQ(ReadAll(f), data);
    used += (row.size + 511) / 512;
    EXPECT_EQ(v().FreeClusters(), 2847 - used);
    const auto e = Entry(std::string(row.name) + ".DAT");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->size, row.size);
    EXPECT_EQ(e->attributes, attr::kArchive);
  }
  // Another mount sees the same once the files are closed: nothing was
  // left in memory only.
  v().WriteBack();
  Volume again(*dev_);
  EXPECT_EQ(again.FreeClusters(), v().FreeClusters());
  ExpectFatCopiesEqual();
  ExpectFsckClean();
  const auto img = SaveImage();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto out = dir_ / "out";
    std::filesystem::remove(out);
    const auto r = Shell("mcopy -i " + Quote(img) + " ::" + row.name + ".DAT " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fattest::ReadBytes(out), fattest::Pattern(row.size, row.size + 7));
  }
}

TEST_F(VolumeTest, WritesInsideAndPastTheEndKeepTheOtherBytes) {
  struct Row {
    const char* name;
    uint32_t pos;
    uint32_t len;
  };
  // On a 3000-byte file: inside one sector, across sectors, overlapping the
  // end, and beyond it (the gap reads as zeros).
  const Row rows[] = {{"inside a sector", 10, 20}, {"across sectors", 500, 1100},
                      {"over the end", 2900, 400}, {"at the end", 3000, 100},
                      {"past the end", 4000, 600}, {"aligned", 1024, 512},
                      {"whole file", 0, 3000},     {"far past the end", 70000, 5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reformat(DiskFormat::k720K, "");
    auto expect = fattest::Pattern(3000, 1);
    const FileHandle f = CreateFile("FILE.DAT", expect);
    const auto piece = fattest::Pattern(row.len, 99);
    uint32_t done = 0;
    ASSERT_EQ(v().Write(f, row.pos, piece.data(), row.len, done), 0);
    EXPECT_EQ(done, row.len);
    if (expect.size() < row.pos + row.len) expect.resize(row.pos + row.len, 0);
    std::copy(piece.begin(), piece.end(), expect.begin() + row.pos);
    EXPECT_EQ(ReadAll(f), expect);
    ExpectFsckClean();
  }
}

TEST_F(VolumeTest, APieceOfTwentyThousandBytesTakesAHandfulOfDeviceCalls) {
  FileHandle f;
  ASSERT_EQ(v().Create({}, N("COPY.DAT"), attr::kArchive, 0, f), 0);
  const auto piece = fattest::Pattern(20000, 3);
  for (uint32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const uint64_t reads = dev_->reads, writes = dev_->writes;
    uint32_t done = 0;
    ASSERT_EQ(v().Write(f, i * 20000, piece.data(), 20000, done), 0);
    // data, then both FAT copies and the directory entry in one write.
    EXPECT_LE(dev_->writes - writes, 2u);
    // a partial first sector, the directory entry's sector, and the
    // system area between the changed sectors.
    EXPECT_LE(dev_->reads - reads, 3u);
  }
  const uint64_t reads = dev_->reads;
  std::vector<uint8_t> back(20000);
  uint32_t done = 0;
  ASSERT_EQ(v().Read(f, 5 * 20000, back.data(), 20000, done), 0);
  EXPECT_EQ(back, piece);
  EXPECT_EQ(dev_->reads - reads, 1u);
}

// A floppy's system area is held in memory and the last sector written is
// remembered, so that a file copied piece by piece, in pieces that end
// inside a sector, reads nothing back from the device; what it wrote is
// all there.
TEST_F(VolumeTest, PiecesOfACopyReadNothingBack) {
  FileHandle f;
  ASSERT_EQ(v().Create({}, N("COPY.DAT"), attr::kArchive, 0, f), 0);
  std::vector<uint8_t> all;
  const uint64_t reads = dev_->reads;
  for (uint32_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const auto piece = fattest::Pattern(i % 2 ? 20000 : 333, i);
    uint32_t done = 0;
    ASSERT_EQ(v().Write(f, static_cast<uint32_t>(all.size()), piece.data(),
                        static_cast<uint32_t>(piece.size()), done),
              0);
    all.insert(all.end(), piece.begin(), piece.end());
    std::vector<DirEntry> list;
    ASSERT_EQ(v().List({}, list), 0);
  }
  EXPECT_EQ(dev_->reads, reads);
  EXPECT_EQ(ReadAll(f), all);
  ExpectFatCopiesEqual();
  ExpectFsckClean();
  const auto img = SaveImage();
  const auto out = dir_ / "copy.out";
  ASSERT_EQ(Shell("mcopy -i " + Quote(img) + " ::COPY.DAT " + Quote(out)).status, 0);
  EXPECT_EQ(fattest::ReadBytes(out), all);
}

// A backup's and a restore's pieces end inside sectors: each sector of the
// file still reaches the device once, and is read from it once; a mount
// reads each sector of the system area once.
TEST_F(VolumeTest, PiecesEndingInsideASectorTakeItToAndFromTheDeviceOnce) {
  constexpr uint32_t kPiece = 20000, kPieces = 12;
  const auto data = fattest::Pattern(kPiece * kPieces, 8);
  FileHandle f;
  ASSERT_EQ(v().Create({}, N("BIG.DAT"), attr::kArchive, 0, f), 0);
  for (uint32_t at = 0; at < data.size(); at += kPiece) {
    uint32_t done = 0;
    ASSERT_EQ(v().Write(f, at, data.data() + at, kPiece, done), 0);
  }
  v().WriteBack();
  const uint32_t dataStart = v().bpb().dataStart;
  EXPECT_EQ(Twice(dev_->log, dataStart), std::vector<uint32_t>{});

  volume_.reset();
  dev_->readLog.clear();
  volume_ = std::make_unique<Volume>(*dev_);
  EXPECT_EQ(dev_->readLog, (std::vector<RecordingDevice::Access>{{0, 1}, {1, dataStart - 1}}));
  ASSERT_EQ(v().Open({}, N("BIG.DAT"), false, f), 0);
  std::vector<uint8_t> back(data.size());
  for (uint32_t at = 0; at < data.size(); at += kPiece) {
    uint32_t done = 0;
    ASSERT_EQ(v().Read(f, at, back.data() + at, kPiece, done), 0);
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(Twice(dev_->readLog, 0), std::vector<uint32_t>{});
}

// A file's close writes back at once on an image; on a real drive only
// once a few seconds' work of the drive is held, so that the head goes
// back to the FAT and the root only that often.
TEST_F(VolumeTest, AFileCloseOnADriveWritesBackOnceAFewSecondsOfWorkIsHeld) {
  struct Row {
    const char* name;
    Volume::CloseWriteBack how;
    std::vector<bool> wroteBack;  // at each close
  };
  // Files of 300,000 bytes: the third brings the held data past 768 KB.
  const Row rows[] = {
      {"an image", Volume::CloseWriteBack::kEveryClose, {true, true, true, true}},
      {"a drive", Volume::CloseWriteBack::kDrive, {false, false, true, false}},
  };
  static_assert(Volume::kDriveHeldSectors * kSectorSize == 768 * 1024);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reformat(DiskFormat::k1440K, "");
    v().SetCloseWriteBack(row.how);
    std::vector<std::string> onDisk;  // the files the device holds, as it should
    std::vector<std::string> closed;
    for (size_t i = 0; i < row.wroteBack.size(); ++i) {
      const std::string name = "F" + std::to_string(i) + ".DAT";
      CreateFile(name, fattest::Pattern(300000, static_cast<uint32_t>(i)));
      closed.push_back(name);
      EXPECT_EQ(v().FileClosed(), row.wroteBack[i]) << name;
      if (row.wroteBack[i]) onDisk = closed;
      MemoryDevice copy(dev_->bytes());
      Volume seen(copy);
      std::vector<DirEntry> list;
      ASSERT_EQ(seen.List({}, list), 0);
      std::vector<std::string> names;
      for (const DirEntry& e : list) names.push_back(dosname::ToText(e.name));
      EXPECT_EQ(names, onDisk) << "after the close of " << name;
      EXPECT_TRUE(seen.Check().empty()) << "after the close of " << name;
    }
  }
}

// Files that grow in turn, while others are cut, deleted and made again,
// keep their own clusters: the chain a file knows is never one that
// another change made stale.
TEST_F(VolumeTest, FilesGrowingInTurnKeepTheirOwnClusters) {
  FileHandle a, b, c;
  ASSERT_EQ(v().Create({}, N("A.DAT"), attr::kArchive, 0, a), 0);
  ASSERT_EQ(v().Create({}, N("B.DAT"), attr::kArchive, 0, b), 0);
  std::vector<uint8_t> wantA, wantB;
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    uint32_t done = 0;
    const auto pa = fattest::Pattern(700 + i * 100, 2 * i);
    const auto pb = fattest::Pattern(1500 - i * 100, 2 * i + 1);
    ASSERT_EQ(v().Write(a, static_cast<uint32_t>(wantA.size()), pa.data(),
                        static_cast<uint32_t>(pa.size()), done),
              0);
    wantA.insert(wantA.end(), pa.begin(), pa.end());
    ASSERT_EQ(v().Write(b, static_cast<uint32_t>(wantB.size()), pb.data(),
                        static_cast<uint32_t>(pb.size()), done),
              0);
    wantB.insert(wantB.end(), pb.begin(), pb.end());
    switch (i % 4) {
      case 0:
        c = CreateFile("C.DAT", fattest::Pattern(5000, 99));
        break;
      case 1:
        c = FileHandle{};
        ASSERT_EQ(v().Delete({}, N("C.DAT")), 0);
        break;
      case 2:
        ASSERT_EQ(v().SetLength(b, static_cast<uint32_t>(wantB.size() / 2)), 0);
        wantB.resize(wantB.size() / 2);
        break;
      default:
        c = CreateFile("C.DAT", fattest::Pattern(2500, 98));
        ASSERT_EQ(v().Create({}, N("C.DAT"), attr::kArchive, 0, c), 0);
        break;
    }
  }
  EXPECT_EQ(ReadAll(a), wantA);
  EXPECT_EQ(ReadAll(b), wantB);
  EXPECT_TRUE(v().Check().empty());
  ExpectFsckClean();
}

TEST_F(VolumeTest, WritesDataThenTheChangedSectorsOfTheSystemAreaInOneWriteBack) {
  // A file of one cluster grows by two: nothing reaches the device until
  // the file is closed (WriteBack); then its data goes first, then the FAT
  // sector that changed in both copies and the directory entry's sector, in
  // the order of the disk and in one write-back, and no sector that did
  // not change.
  const Bpb b = v().bpb();  // the same layout after the reformat below
  auto kind = [&](uint32_t s) {
    if (s >= b.dataStart) return 'D';
    if (s >= b.rootStart) return 'E';
    if (s >= b.fatStart) return 'F';
    return 'B';
  };
  // The kinds of the writes, a write-back's runs in brackets.
  auto order = [&] {
    std::string out;
    for (size_t k = 0; k < dev_->log.size(); ++k) {
      for (const auto& [first, runs] : dev_->writeBacks) {
        if (k == first) out += "[";
      }
      out += kind(dev_->log[k].first);
      for (const auto& [first, runs] : dev_->writeBacks) {
        if (k + 1 == first + runs) out += "]";
      }
    }
    return out;
  };
  auto clear = [&] {
    dev_->log.clear();
    dev_->writeBacks.clear();
  };
  const FileHandle f = CreateFile("GROW.DAT", fattest::Pattern(512, 1));
  v().WriteBack();
  clear();
  const auto more = fattest::Pattern(1024, 2);
  uint32_t done = 0;
  ASSERT_EQ(v().Write(f, 512, more.data(), 1024, done), 0);
  EXPECT_TRUE(dev_->log.empty());
  v().WriteBack();
  EXPECT_EQ(order(), "D[FFE]");
  const std::vector<RecordingDevice::Access> grown{
      {b.dataStart + 1, 2}, {b.fatStart, 1}, {b.fatStart + b.sectorsPerFat, 1}, {b.rootStart, 1}};
  EXPECT_EQ(dev_->log, grown);

  // The link and the new entries in different FAT sectors: a run of two
  // in each copy.
  Reformat(DiskFormat::k1440K, "");
  const FileHandle g = CreateFile("EDGE.DAT", fattest::Pattern(339 * 512, 4));  // clusters 2..340
  v().WriteBack();
  clear();
  // New clusters 341 and 342: entry 342 lies in FAT sector 1 only, the link
  // (entry 340) in sector 0.
  const auto tail = fattest::Pattern(600, 5);
  ASSERT_EQ(v().Write(g, 339 * 512, tail.data(), 600, done), 0);
  v().WriteBack();
  EXPECT_EQ(order(), "D[FFE]");
  ASSERT_EQ(dev_->log.size(), 4u);
  EXPECT_EQ(dev_->log[1], (RecordingDevice::Access{b.fatStart, 2}));
  EXPECT_EQ(dev_->log[2], (RecordingDevice::Access{b.fatStart + b.sectorsPerFat, 2}));
  ExpectFatCopiesEqual();
  ExpectFsckClean();

  // A file in a subdirectory: its entry lies in the data area and is
  // written after the FAT.
  Reformat(DiskFormat::k1440K, "");
  const auto img = SaveImage();
  ASSERT_EQ(Shell("mmd -i " + Quote(img) + " ::SUB").status, 0);
  volume_.reset();
  dev_->bytes() = fattest::ReadBytes(img);
  volume_ = std::make_unique<Volume>(*dev_);
  const FileHandle h = CreateFile("IN.DAT", fattest::Pattern(512, 6), {N("SUB")});
  v().WriteBack();
  clear();
  ASSERT_EQ(v().Write(h, 512, more.data(), 1024, done), 0);
  v().WriteBack();
  EXPECT_EQ(order(), "D[FF]D");
  ExpectFatCopiesEqual();
  ExpectFsckClean();
}

TEST_F(VolumeTest, AChainThroughTheFat12SectorBoundaryReadsBackWithMtools) {
  // Clusters 2 to 400: entries 340 to 342 straddle the first two FAT sectors.
  const auto data = fattest::Pattern(399 * 512, 8);
  CreateFile("SPAN.DAT", data);
  // A second file allocated from the last allocated cluster on.
  const auto second = fattest::Pattern(1000, 9);
  CreateFile("NEXT.DAT", second);
  ExpectFatCopiesEqual();
  ExpectFsckClean();
  const auto img = SaveImage();
  const auto out = dir_ / "span";
  ASSERT_EQ(Shell("mcopy -i " + Quote(img) + " ::SPAN.DAT " + Quote(out)).status, 0);
  EXPECT_EQ(fattest::ReadBytes(out), data);
  const auto* fat = dev_->bytes().data() + size_t{v().bpb().fatStart} * kSectorSize;
  // Entry 341 -> 342 (156h): high nibble of byte 511 is 6, byte 512 is 15h.
  EXPECT_EQ(fat[511] >> 4, 0x6);
  EXPECT_EQ(fat[512], 0x15);
}

TEST_F(VolumeTest, AFullDiskWritesWhatFitsAndSaysSo) {
  Reformat(DiskFormat::k160K, "");
  const uint32_t capacity = 313 * 512;
  const auto data = fattest::Pattern(capacity + 5000, 11);
  FileHandle f;
  ASSERT_EQ(v().Create({}, N("HUGE.DAT"), attr::kArchive, 0, f), 0);
  uint32_t done = 0;
  ASSERT_EQ(v().Write(f, 0, data.data(), 20000, done), 0);
  EXPECT_EQ(done, 20000u);
  ASSERT_EQ(
      v().Write(f, 20000, data.data() + 20000, static_cast<uint32_t>(data.size()) - 20000, done),
      0);
  EXPECT_EQ(done, capacity - 20000);
  EXPECT_EQ(v().FreeClusters(), 0u);
  ASSERT_EQ(v().Write(f, capacity, data.data(), 10, done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(v().Length(f), capacity);
  EXPECT_EQ(v().SetLength(f, capacity + 1), doserr::kAccessDenied);
  EXPECT_EQ(v().Length(f), capacity);
  std::vector<uint8_t> expect(data.begin(), data.begin() + capacity);
  EXPECT_EQ(ReadAll(f), expect);
  // A file created on the full disk stays empty.
  FileHandle g;
  ASSERT_EQ(v().Create({}, N("MORE.DAT"), attr::kArchive, 0, g), 0);
  ASSERT_EQ(v().Write(g, 0, data.data(), 100, done), 0);
  EXPECT_EQ(done, 0u);
  ExpectFsckClean();
}

TEST_F(VolumeTest, AFullRootDirectoryRefusesCreate) {
  Reformat(DiskFormat::k360K, "LABEL");  // 112 entries, one of them the label
  for (int i = 0; i < 111; ++i) {
    FileHandle f;
    ASSERT_EQ(v().Create({}, N("F" + std::to_string(i)), attr::kArchive, 0, f), 0) << i;
  }
  FileHandle f;
  EXPECT_EQ(v().Create({}, N("ONEMORE"), attr::kArchive, 0, f), doserr::kAccessDenied);
  // Re-creating an existing name still works; a deleted slot is reused.
  EXPECT_EQ(v().Create({}, N("F5"), attr::kArchive, 0, f), 0);
  f = {};
  EXPECT_EQ(v().Delete({}, N("F5")), 0);
  EXPECT_EQ(v().Create({}, N("ONEMORE"), attr::kArchive, 0, f), 0);
  ExpectFsckClean();
  // With room at the end as well, the first deleted slot is still the one taken.
  Reformat(DiskFormat::k1440K, "");
  for (const char* name : {"A", "B", "C", "D"}) {
    ASSERT_EQ(v().Create({}, N(name), attr::kArchive, 0, f), 0) << name;
  }
  f = {};
  EXPECT_EQ(v().Delete({}, N("C")), 0);
  EXPECT_EQ(v().Delete({}, N("B")), 0);
  EXPECT_EQ(v().Create({}, N("NEW"), attr::kArchive, 0, f), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(RootEntryBytes(1)), 11), "NEW        ");
  EXPECT_EQ(RootEntryBytes(2)[0], 0xE5);
  // A search in vain is not trusted once the root changed: the slot it saw
  // free is taken by then (by a label, which no search of a name made).
  EXPECT_EQ(v().Open({}, N("LATE"), false, f), doserr::kFileNotFound);
  ASSERT_EQ(v().CreateLabel(N("VOL")), 0);
  ASSERT_EQ(v().Create({}, N("LATE"), attr::kArchive, 0, f), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(RootEntryBytes(2)), 11), "VOL        ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(RootEntryBytes(4)), 11), "LATE       ");
  ExpectFsckClean();
}

TEST_F(VolumeTest, LabelIsOneRootEntryAndTheBootSectorField) {
  Reformat(DiskFormat::k1440K, "");
  std::optional<Name83> label;
  ASSERT_EQ(v().GetLabel(label), 0);
  EXPECT_FALSE(label.has_value());
  EXPECT_EQ(v().RenameLabel(N("NONE")), doserr::kFileNotFound);
  CreateFile("FIRST.DAT", {1, 2, 3});
  ASSERT_EQ(v().CreateLabel(N("Disk1")), 0);
  EXPECT_EQ(v().CreateLabel(N("DISK9")), doserr::kAccessDenied);
  ASSERT_EQ(v().GetLabel(label), 0);
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(NameText(*label), "DISK1      ");
  ASSERT_EQ(v().RenameLabel(N("last12")), 0);
  ASSERT_EQ(v().GetLabel(label), 0);
  EXPECT_EQ(NameText(*label), "LAST12     ");
  EXPECT_EQ(NameText(v().bpb().bootLabel), "LAST12     ");
  EXPECT_EQ(std::memcmp(dev_->bytes().data() + boot::kLabel, "LAST12     ", 11), 0);
  std::vector<DirEntry> list;
  ASSERT_EQ(v().List({}, list), 0);
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const DirEntry& e) { return e.attributes & attr::kVolume; }),
            1);
  // The label is not a file: a file may bear the same name.
  FileHandle f;
  EXPECT_EQ(v().Open({}, N("LAST12"), false, f), doserr::kFileNotFound);
  ExpectFsckClean();
  const auto r = Shell("mlabel -s -i " + Quote(SaveImage()) + " ::");
  EXPECT_NE(r.output.find("LAST12"), std::string::npos) << r.output;
  // Labels that DOS could not store are refused.
  EXPECT_EQ(v().RenameLabel(N("A*B")), doserr::kAccessDenied);
  Name83 blank;
  blank.fill(' ');
  EXPECT_EQ(v().RenameLabel(blank), doserr::kAccessDenied);
}

TEST_F(VolumeTest, LowerCaseNamePartsSetTheCaseFlags) {
  struct Row {
    const char* given;
    const char* stored;
    uint8_t flags;
    const char* mtoolsName;
  };
  const Row rows[] = {
      {"readme.txt", "README  TXT", 0x18, "readme.txt"},
      {"README.txt", "README  TXT", 0x10, "README.txt"},
      {"readme.TXT", "README  TXT", 0x08, "readme.TXT"},
      {"ReadMe.txt", "README  TXT", 0x10, "README.txt"},
      {"NOTES", "NOTES      ", 0x00, "NOTES"},
      {"a1.b2", "A1      B2 ", 0x18, "a1.b2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given);
    Reformat(DiskFormat::k720K, "");
    CreateFile(row.given, {'x'});
    const uint8_t* e = RootEntryBytes(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e), 11), row.stored);
    EXPECT_EQ(e[0x0C], row.flags);
    std::vector<DirEntry> list;
    ASSERT_EQ(v().List({}, list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(NameText(list[0].name), row.stored);
    EXPECT_EQ(list[0].caseFlags, row.flags);
    const auto r = Shell("mdir -b -i " + Quote(SaveImage()) + " ::");
    EXPECT_NE(r.output.find(row.mtoolsName), std::string::npos) << r.output;
  }
  // Flags handed in are kept for an upper-case name.
  Reformat(DiskFormat::k720K, "");
  FileHandle f;
  ASSERT_EQ(v().Create({}, N("DATA.BIN"), attr::kArchive, caseflag::kLowerBase, f), 0);
  EXPECT_EQ(RootEntryBytes(0)[0x0C], caseflag::kLowerBase);
}

// A lookup takes a name in either case of its letters: a to z and the code
// page's pairs, whether the difference lies in the first eight characters
// or the extension.
TEST_F(VolumeTest, LookupsFoldLetterCaseByTheCodePage) {
  struct Row {
    const char* name;
    const char* stored;  // written into the entry as another system would
    const char* wanted;
    bool found;
  } rows[] = {
      {"ASCII", "a       dat", "A       DAT", true},
      {"the code page's pair", "\x82       DAT", "\x90       DAT", true},
      {"the same bytes", "\x82       DAT", "\x82       DAT", true},
      {"pairs among ASCII letters",
       "\x84"
       "bcdefg\x82\x87\x94x",
       "\x8E"
       "BCDEFG\x90\x80\x99X",
       true},
      {"a letter without a pair", "\x83       DAT", "A       DAT", false},
      {"another letter of the code page", "\x82       DAT", "\x81       DAT", false},
      {"bit 5 of no letter", "@       DAT", "`       DAT", false},
  };
  for (const Row& row : rows) {
    Reformat(DiskFormat::k720K, "");
    CreateFile("A.DAT", {'a'});
    v().WriteBack();
    const size_t at = size_t{v().bpb().rootStart} * kSectorSize;
    std::memcpy(dev_->bytes().data() + at, row.stored, 11);
    volume_ = std::make_unique<Volume>(*dev_);
    Name83 wanted;
    std::memcpy(wanted.data(), row.wanted, 11);
    FileHandle f;
    EXPECT_EQ(v().Open({}, wanted, false, f), row.found ? 0 : doserr::kFileNotFound) << row.name;
    std::vector<DirEntry> found;
    ASSERT_EQ(v().Lookup({}, wanted, found), 0) << row.name;
    EXPECT_EQ(found.size(), row.found ? 1u : 0u) << row.name;
  }
}

TEST_F(VolumeTest, AnE5FirstCharacterIsStoredAs05) {
  Name83 name = N("XFILE.DAT");
  name[0] = static_cast<char>(0xE5);
  FileHandle f;
  ASSERT_EQ(v().Create({}, name, attr::kArchive, 0, f), 0);
  // Entry 0 is the label.
  EXPECT_EQ(RootEntryBytes(1)[0], 0x05);
  std::vector<DirEntry> list;
  ASSERT_EQ(v().List({}, list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, name);
  ASSERT_EQ(v().Open({}, name, false, f), 0);
  f = {};
  ASSERT_EQ(v().Delete({}, name), 0);
  EXPECT_EQ(RootEntryBytes(1)[0], 0xE5);
  ASSERT_EQ(v().List({}, list), 0);
  EXPECT_EQ(list.size(), 1u);
  ExpectFsckClean();
}

TEST_F(VolumeTest, CreateTruncatesDeleteFreesAndBothHonourAttributes) {
  const auto data = fattest::Pattern(10000, 1);
  {
    const FileHandle f = CreateFile("KEEP.DAT", data);
    EXPECT_EQ(v().Delete({}, N("KEEP.DAT")), doserr::kAccessDenied) << "open files stay";
  }
  EXPECT_EQ(v().FreeClusters(), 2847u - 20);
  FileHandle f;
  ASSERT_EQ(v().Create({}, N("KEEP.DAT"), attr::kArchive, 0, f), 0);
  EXPECT_EQ(v().Length(f), 0u);
  EXPECT_EQ(v().FreeClusters(), 2847u);
  f = {};
  ASSERT_EQ(v().SetAttributes({}, N("KEEP.DAT"), attr::kReadOnly | attr::kArchive), 0);
  EXPECT_EQ(Entry("KEEP.DAT")->attributes, attr::kReadOnly | attr::kArchive);
  EXPECT_EQ(v().Create({}, N("KEEP.DAT"), attr::kArchive, 0, f), doserr::kAccessDenied);
  EXPECT_EQ(v().Delete({}, N("KEEP.DAT")), doserr::kAccessDenied);
  EXPECT_EQ(v().Open({}, N("KEEP.DAT"), true, f), doserr::kAccessDenied);
  ASSERT_EQ(v().Open({}, N("KEEP.DAT"), false, f), 0);
  uint32_t done = 1;
  EXPECT_EQ(v().Write(f, 0, data.data(), 1, done), doserr::kAccessDenied);
  EXPECT_EQ(done, 0u);
  f = {};
  EXPECT_EQ(v().SetAttributes({}, N("KEEP.DAT"), attr::kVolume), doserr::kAccessDenied);
  EXPECT_EQ(v().SetAttributes({}, N("KEEP.DAT"), attr::kDirectory), doserr::kAccessDenied);
  ASSERT_EQ(v().SetAttributes({}, N("KEEP.DAT"), 0), 0);
  EXPECT_EQ(v().Delete({}, N("KEEP.DAT")), 0);
  EXPECT_EQ(v().Delete({}, N("KEEP.DAT")), doserr::kFileNotFound);
  EXPECT_EQ(v().Open({}, N("KEEP.DAT"), false, f), doserr::kFileNotFound);
  EXPECT_EQ(v().Create({N("NODIR")}, N("X"), 0, 0, f), doserr::kPathNotFound);
  EXPECT_EQ(v().Create({}, N("A?B"), 0, 0, f), doserr::kPathNotFound);
  ExpectFsckClean();
}

TEST_F(VolumeTest, SetLengthCutsAndExtends) {
  const auto data = fattest::Pattern(5000, 2);
  const FileHandle f = CreateFile("LEN.DAT", data);
  ASSERT_EQ(v().SetLength(f, 1500), 0);
  EXPECT_EQ(v().FreeClusters(), 2847u - 3);
  EXPECT_EQ(ReadAll(f), std::vector<uint8_t>(data.begin(), data.begin() + 1500));
  ASSERT_EQ(v().SetLength(f, 3000), 0);
  auto expect = std::vector<uint8_t>(data.begin(), data.begin() + 1500);
  expect.resize(3000, 0);
  EXPECT_EQ(ReadAll(f), expect);
  ASSERT_EQ(v().SetLength(f, 0), 0);
  EXPECT_EQ(v().FreeClusters(), 2847u);
  EXPECT_EQ(Entry("LEN.DAT")->size, 0u);
  ExpectFsckClean();
}

TEST_F(VolumeTest, HandlesOfOneFileShareItsLength) {
  const FileHandle a = CreateFile("SHARED.DAT", fattest::Pattern(100, 1));
  FileHandle b;
  ASSERT_EQ(v().Open({}, N("SHARED.DAT"), true, b), 0);
  const auto more = fattest::Pattern(900, 2);
  uint32_t done = 0;
  ASSERT_EQ(v().Write(b, 100, more.data(), 900, done), 0);
  EXPECT_EQ(v().Length(a), 1000u);
  ASSERT_EQ(v().Write(a, 1000, more.data(), 10, done), 0);
  EXPECT_EQ(v().Length(b), 1010u);
  ExpectFsckClean();
}

TEST_F(VolumeTest, SubdirectoriesListAndGrow) {
  // A subdirectory made by mtools: one cluster of 16 entries on 1.44M.
  auto img = SaveImage();
  ASSERT_EQ(Shell("mmd -i " + Quote(img) + " ::SUB").status, 0);
  ASSERT_EQ(Shell("echo hi > " + Quote(dir_ / "hi.txt") + " && mcopy -i " + Quote(img) + " " +
                  Quote(dir_ / "hi.txt") + " ::SUB/HI.TXT")
                .status,
            0);
  volume_.reset();
  dev_->bytes() = fattest::ReadBytes(img);
  volume_ = std::make_unique<Volume>(*dev_);
  std::vector<DirEntry> list;
  ASSERT_EQ(v().List({N("SUB")}, list), 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(NameText(list[0].name), ".          ");
  EXPECT_EQ(NameText(list[1].name), "..         ");
  EXPECT_EQ(list[2].name, N("HI.TXT"));
  EXPECT_EQ(list[2].size, 3u);
  EXPECT_EQ(v().List({N("NOPE")}, list), doserr::kPathNotFound);
  EXPECT_EQ(v().List({N("SUB"), N("HI.TXT")}, list), doserr::kPathNotFound);
  FileHandle f;
  EXPECT_EQ(v().Open({}, N("SUB"), false, f), doserr::kAccessDenied);
  EXPECT_EQ(v().Delete({}, N("SUB")), doserr::kAccessDenied);
  EXPECT_EQ(v().Create({}, N("SUB"), 0, 0, f), doserr::kAccessDenied);
  // 20 more files: the directory grows by a cluster.
  const uint32_t free = v().FreeClusters();
  for (int i = 0; i < 20; ++i)
    CreateFile("F" + std::to_string(i) + ".DAT", {uint8_t(i)}, {N("SUB")});
  EXPECT_EQ(v().FreeClusters(), free - 20 - 1);
  ASSERT_EQ(v().List({N("SUB")}, list), 0);
  EXPECT_EQ(list.size(), 23u);
  ExpectFsckClean();
  const auto r = Shell("mdir -b -i " + Quote(SaveImage()) + " ::SUB");
  EXPECT_NE(r.output.find("F19.DAT"), std::string::npos) << r.output;
}

// Builds a corrupt chain for the file of the first root entry after the label.
struct ChainRow {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // FAT entry -> value
};

TEST_F(VolumeTest, ACorruptChainIsADataErrorNeverAHang) {
  const ChainRow rows[] = {
      {"loop to itself", {{3, 3}}},
      {"loop back to the start", {{4, 2}}},
      {"beyond the last cluster", {{3, 4000}}},
      {"cluster 1", {{2, 1}}},
      {"a free cluster in the chain", {{3, 0}}},
      {"a bad cluster in the chain", {{3, 0xFF7}}},
      {"shorter than the size", {{2, 0xFFF}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reformat(DiskFormat::k1440K, "");
    const auto data = fattest::Pattern(4 * 512, 1);  // clusters 2..5
    CreateFile("BAD.DAT", data);
    SetFatEntries(row.entries);
    FileHandle f;
    ASSERT_EQ(v().Open({}, N("BAD.DAT"), true, f), 0);
    std::vector<uint8_t> buf(data.size());
    uint32_t done = 0;
    try {
      v().Read(f, 0, buf.data(), static_cast<uint32_t>(buf.size()), done);
      ADD_FAILURE() << "read succeeded";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, crit::kDataError);
      EXPECT_FALSE(e.writing);
      EXPECT_NE(e.cause.find("BAD.DAT"), std::string::npos) << e.cause;
    }
    try {
      v().Write(f, 3000, buf.data(), 10, done);
      ADD_FAILURE() << "write succeeded";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, crit::kDataError);
      EXPECT_TRUE(e.writing);
    }
    f = {};
    if (row.entries.front().second == 0xFFF) {
      // A sound chain, only short: the file can go with its one cluster
      // (the three cut off stay lost, for fsck to reclaim).
      EXPECT_EQ(v().Delete({}, N("BAD.DAT")), 0);
      EXPECT_EQ(v().FreeClusters(), 2847u - 3);
    } else {
      EXPECT_THROW(v().Delete({}, N("BAD.DAT")), CriticalError);
    }
  }
}

// A write-back cut short may have linked a closed file's last cluster to
// clusters it had not marked yet: a read follows the chain only as far as
// the file's size, as DOS does; a write past the end finds the fault.
TEST_F(VolumeTest, AFileReadsAsFarAsItsSizeLeadsWhateverItsChainDoesPastIt) {
  const ChainRow rows[] = {
      {"into a free cluster", {{5, 6}}},
      {"beyond the last cluster", {{5, 4000}}},
      {"into a bad cluster", {{5, 0xFF7}}},
      {"back to its start", {{5, 2}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reformat(DiskFormat::k1440K, "");
    const auto data = fattest::Pattern(4 * 512, 1);  // clusters 2..5
    CreateFile("LONG.DAT", data);
    SetFatEntries(row.entries);
    FileHandle f;
    ASSERT_EQ(v().Open({}, N("LONG.DAT"), true, f), 0);
    EXPECT_EQ(ReadAll(f), data);
    uint32_t done = 0;
    try {
      v().Write(f, 4 * 512, data.data(), 10, done);
      ADD_FAILURE() << "a write went on from the broken chain";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, crit::kDataError);
    }
  }
}

struct BootRow {
  const char* name;
  size_t offset;
  std::vector<uint8_t> bytes;
};

TEST_F(VolumeTest, ABadBootSectorIsUnknownMedia) {
  const BootRow rows[] = {
      {"bytes per sector 0", boot::kBytesPerSector, {0, 0}},
      {"bytes per sector 1024", boot::kBytesPerSector, {0, 4}},
      {"sectors per cluster 3", boot::kSectorsPerCluster, {3}},
      {"sectors per cluster 0", boot::kSectorsPerCluster, {0}},
      {"no reserved sector", boot::kReservedSectors, {0, 0}},
      {"no FAT", boot::kFatCount, {0}},
      {"three FATs", boot::kFatCount, {3}},
      {"no root entries", boot::kRootEntries, {0, 0}},
      {"FAT sectors 0 (FAT32)", boot::kSectorsPerFat, {0, 0}},
      {"media byte 12h", boot::kMedia, {0x12}},
      {"no data area", boot::kTotalSectors16, {30, 0}},
      {"FAT too small", boot::kSectorsPerFat, {1, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reformat(DiskFormat::k1440K, "");
    volume_.reset();
    std::copy(row.bytes.begin(), row.bytes.end(), dev_->bytes().begin() + row.offset);
    try {
      Volume bad(*dev_);
      ADD_FAILURE() << "mounted";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, crit::kUnknownMedia);
      EXPECT_FALSE(e.cause.empty());
    }
  }
  MemoryDevice zeros(2880);
  EXPECT_THROW(Volume{zeros}, CriticalError);
  MemoryDevice noSectors(std::vector<uint8_t>(100));
  try {
    Volume tiny(noSectors);
    ADD_FAILURE() << "mounted";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kUnknownMedia);
  }
  MemoryDevice garbage(fattest::Pattern(2880 * 512, 77));
  EXPECT_THROW(Volume{garbage}, CriticalError);
}

TEST_F(VolumeTest, DeviceFaultsReachTheCaller) {
  const auto data = fattest::Pattern(100000, 4);
  CreateFile("FAR.DAT", data);
  v().WriteBack();
  volume_.reset();
  // Truncated: the boot sector and FAT remain, the file's data does not.
  dev_->bytes().resize(100 * 512);
  volume_ = std::make_unique<Volume>(*dev_);
  FileHandle f;
  ASSERT_EQ(v().Open({}, N("FAR.DAT"), false, f), 0);
  std::vector<uint8_t> buf(data.size());
  uint32_t done = 0;
  try {
    v().Read(f, 0, buf.data(), static_cast<uint32_t>(buf.size()), done);
    ADD_FAILURE() << "read past the end succeeded";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kSectorNotFound);
  }
  dev_->SetReadOnly(true);
  try {
    v().Create({}, N("NEW.DAT"), 0, 0, f);
    ADD_FAILURE() << "create on a read-only device succeeded";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kWriteProtected);
    EXPECT_TRUE(e.writing);
  }
  // Reading still works.
  std::vector<DirEntry> list;
  EXPECT_EQ(v().List({}, list), 0);
}

TEST_F(VolumeTest, AFailedWriteLeavesMemoryAndDiskAgreeing) {
  const FileHandle f = CreateFile("A.DAT", fattest::Pattern(1000, 1));
  v().WriteBack();
  const uint32_t free = v().FreeClusters();
  const auto more = fattest::Pattern(5000, 2);
  uint32_t done = 0;
  dev_->SetReadOnly(true);
  try {
    v().Write(f, 1000, more.data(), 5000, done);
    ADD_FAILURE() << "the write reached a write-protected disk";
  } catch (const CriticalError& e) {
    EXPECT_EQ(e.code, crit::kWriteProtected);
  }
  dev_->SetReadOnly(false);
  std::vector<DirEntry> list;
  ASSERT_EQ(v().List({}, list), 0);
  EXPECT_EQ(v().Length(f), 1000u);
  EXPECT_EQ(v().FreeClusters(), free);
  ASSERT_EQ(v().Write(f, 1000, more.data(), 5000, done), 0);
  EXPECT_EQ(v().FreeClusters(), free - 10);
  auto want = fattest::Pattern(1000, 1);
  want.insert(want.end(), more.begin(), more.end());
  EXPECT_EQ(ReadAll(f), want);
  ExpectFsckClean();
}

// A fault after a file's writes, at its close or in a later call, loses
// none of them: the retry writes them back.
TEST_F(VolumeTest, AFaultKeepsWhatEarlierWritesHold) {
  const auto first = fattest::Pattern(3000, 5);
  const auto second = fattest::Pattern(2000, 6);
  struct Row {
    const char* name;
    bool atClose;  // else: in the next write
  };
  for (const Row row : {Row{"at the close", true}, Row{"in the next write", false}}) {
    SCOPED_TRACE(row.name);
    Reformat(DiskFormat::k1440K, "TEST");
    const uint32_t free = v().FreeClusters();
    const FileHandle f = CreateFile("HELD.DAT", first);
    uint32_t done = 0;
    dev_->SetReadOnly(true);
    try {
      if (row.atClose) {
        v().WriteBack();
      } else {
        v().Write(f, 3000, second.data(), 2000, done);
      }
      ADD_FAILURE() << "a write-protected disk took the changes";
    } catch (const CriticalError& e) {
      EXPECT_EQ(e.code, crit::kWriteProtected);
    }
    dev_->SetReadOnly(false);
    std::vector<DirEntry> list;
    ASSERT_EQ(v().List({}, list), 0);
    EXPECT_EQ(v().Length(f), 3000u);
    EXPECT_EQ(v().FreeClusters(), free - 6);
    EXPECT_EQ(ReadAll(f), first);
    // The retry.
    if (!row.atClose) {
      ASSERT_EQ(v().Write(f, 3000, second.data(), 2000, done), 0);
    }
    v().WriteBack();
    volume_ = std::make_unique<Volume>(*dev_);
    FileHandle again;
    ASSERT_EQ(v().Open({}, N("HELD.DAT"), false, again), 0);
    auto want = first;
    if (!row.atClose) want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(ReadAll(again), want);
    ExpectFsckClean();
  }
}

// A root of 8 entries fills half of its one sector: a new entry's sector
// is written back whole, the other half as it was.
TEST_F(VolumeTest, ARootShorterThanItsSectorKeepsTheRestOfIt) {
  const uint32_t rootSector = v().bpb().rootStart;
  volume_.reset();
  store_u16le(dev_->bytes().data() + boot::kRootEntries, 8);
  std::fill_n(dev_->bytes().data() + size_t{rootSector} * kSectorSize + 8 * 32, 256, 0xA5);
  volume_ = std::make_unique<Volume>(*dev_);
  ASSERT_EQ(v().bpb().rootEntries, 8u);
  const auto data = fattest::Pattern(1500, 9);
  CreateFile("ONE.DAT", data);
  FileHandle empty;
  ASSERT_EQ(v().Create({}, N("TWO.DAT"), attr::kArchive, 0, empty), 0);
  v().WriteBack();
  const uint8_t* tail = dev_->bytes().data() + size_t{rootSector} * kSectorSize + 8 * 32;
  EXPECT_TRUE(std::all_of(tail, tail + 256, [](uint8_t b) { return b == 0xA5; }));
  volume_ = std::make_unique<Volume>(*dev_);
  FileHandle f;
  ASSERT_EQ(v().Open({}, N("ONE.DAT"), false, f), 0);
  EXPECT_EQ(ReadAll(f), data);
  ASSERT_EQ(v().Open({}, N("TWO.DAT"), false, f), 0);
}

TEST(VolumeFat16, WorksOnAVolumeMadeByMkfs) {
  e2e::TempDir dir;
  const auto img = dir / "fat16.img";
  ASSERT_EQ(Shell("mkfs.fat -C -F 16 -n BIGDISK " + Quote(img) + " 20480").status, 0);
  const auto data = fattest::Pattern(300000, 5);
  {
    FileDevice dev(img);
    Volume v(dev);
    EXPECT_EQ(v.bpb().type, FatType::kFat16);
    std::optional<Name83> label;
    ASSERT_EQ(v.GetLabel(label), 0);
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(NameText(*label), "BIGDISK    ");
    FileHandle f;
    ASSERT_EQ(v.Create({}, N("BIG.BIN"), attr::kArchive, 0, f), 0);
    uint32_t done = 0;
    ASSERT_EQ(v.Write(f, 0, data.data(), static_cast<uint32_t>(data.size()), done), 0);
    EXPECT_EQ(done, data.size());
    ASSERT_EQ(v.RenameLabel(N("RENAMED")), 0);
  }
  const auto fsck = Shell("fsck.fat -n " + Quote(img));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  const auto out = dir / "big.bin";
  ASSERT_EQ(Shell("mcopy -i " + Quote(img) + " ::BIG.BIN " + Quote(out)).status, 0);
  EXPECT_EQ(fattest::ReadBytes(out), data);
  EXPECT_NE(Shell("mlabel -s -i " + Quote(img) + " ::").output.find("RENAMED"), std::string::npos);
}

}  // namespace
}  // namespace pc::fat
