// Writes seed inputs that follow the code as it is now: a disk of every
// standard format made by our formatter, with a label, files and a deleted
// entry, cut after its last byte that is not zero (fuzz::ImageSectors pads
// it back); runs of the program over such disks; and message-file inputs
// around the shipped Warn.mes.
//
//   fuzz_make_seeds DIR   writes DIR/fat_walk/, DIR/message_file/ and
//                         DIR/run_disk/
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "platform/fat/block_device.h"
#include "platform/fat/format.h"
#include "platform/dos_names.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"

namespace {

namespace fs = std::filesystem;

constexpr pc::DiskFormat kFormats[] = {
    pc::DiskFormat::k160K, pc::DiskFormat::k180K,  pc::DiskFormat::k320K,  pc::DiskFormat::k360K,
    pc::DiskFormat::k720K, pc::DiskFormat::k1200K, pc::DiskFormat::k1440K, pc::DiskFormat::k2880K,
};

void AddFile(pc::fat::Volume& v, const char* name, uint32_t length, uint8_t attributes) {
  pc::fat::FileHandle h;
  if (v.Create({}, pc::dosname::ParseName(name)->name, attributes, 0, h) != 0) return;
  std::vector<uint8_t> data(length);
  for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>('A' + i % 26);
  uint32_t done = 0;
  v.Write(h, 0, data.data(), length, done);
}

// The image without its trailing zeros, never a whole number of sectors.
std::string Trimmed(const std::vector<uint8_t>& image) {
  size_t end = image.size();
  while (end > 0 && image[end - 1] == 0) --end;
  std::string out(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(end));
  if (out.size() % pc::fat::kSectorSize == 0) out.push_back('\0');
  return out;
}

bool Write(const fs::path& path, const std::string& bytes) {
  if (fuzz::WriteFile(path, bytes)) return true;
  std::fprintf(stderr, "fuzz_make_seeds: cannot write %s\n", path.c_str());
  return false;
}

bool DiskSeeds(const fs::path& dir) {
  fs::create_directories(dir);
  for (pc::DiskFormat f : kFormats) {
    const pc::fat::FormatGeometry& g = pc::fat::GeometryOf(f);
    pc::fat::MemoryDevice device(g.totalSectors);
    pc::fat::FormatOptions options;
    options.format = f;
    options.label = "SEED";
    options.serial = 0x1234ABCD;
    pc::fat::Format(device, options);
    {
      pc::fat::Volume v(device);
      AddFile(v, "README.TXT", 100, pc::attr::kArchive);
      AddFile(v, "GONE.DAT", 700, pc::attr::kArchive);
      AddFile(v, "BIG.DAT", 3 * v.ClusterBytes() + 17, pc::attr::kArchive);
      AddFile(v, "HIDDEN.SYS", 10, pc::attr::kHidden | pc::attr::kSystem | pc::attr::kReadOnly);
      v.Delete({}, pc::dosname::ParseName("GONE.DAT")->name);
      v.Flush();
    }
    if (!Write(dir / ("gen-" + pc::DiskSizeName(f) + ".img"), Trimmed(device.bytes()))) {
      return false;
    }
  }
  return true;
}

// A blank disk of a format with the label given; totalSectors, when not 0,
// cuts the volume to that many sectors (a small disk that fills soon).
std::vector<uint8_t> Blank(pc::DiskFormat format, const char* label, uint16_t totalSectors = 0) {
  const pc::fat::FormatGeometry& g = pc::fat::GeometryOf(format);
  pc::fat::MemoryDevice device(g.totalSectors);
  pc::fat::FormatOptions options;
  options.format = format;
  options.label = label;
  options.serial = 0x5EED0001;
  pc::fat::Format(device, options);
  if (totalSectors != 0) {
    pc::fat::store_u16le(device.bytes().data() + pc::fat::boot::kTotalSectors16, totalSectors);
    device.bytes().resize(size_t{totalSectors} * pc::fat::kSectorSize);
  }
  return device.bytes();
}

// The disk with files put on it: name and contents.
std::vector<uint8_t> WithFiles(std::vector<uint8_t> image,
                               const std::vector<std::pair<const char*, std::string>>& files) {
  pc::fat::MemoryDevice device(std::move(image));
  {
    pc::fat::Volume v(device);
    for (const auto& [name, data] : files) {
      pc::fat::FileHandle h;
      if (v.Create({}, pc::dosname::ParseName(name)->name, pc::attr::kArchive, 0, h) != 0) continue;
      uint32_t done = 0;
      v.Write(h, 0, data.data(), static_cast<uint32_t>(data.size()), done);
    }
    v.Flush();  // what the writes hold; a volume destroyed drops it
  }
  return device.bytes();
}

// The image with the first stored name `from` (11 bytes, as a directory
// holds it) renamed to `to`.
std::vector<uint8_t> Renamed(std::vector<uint8_t> image, const char* from, const char* to) {
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  const size_t at = bytes.find(std::string_view(from, 11));
  if (at != std::string_view::npos) std::memcpy(image.data() + at, to, 11);
  return image;
}

// A blank disk whose root directory holds only `entries` entries.
std::vector<uint8_t> SmallRoot(std::vector<uint8_t> image, uint16_t entries) {
  pc::fat::store_u16le(image.data() + pc::fat::boot::kRootEntries, entries);
  return image;
}

// Runs of the program: flags, key count, keys, the working files of the
// input, with two disks the first one's length in 16-byte units, then the
// disks.
bool RunSeeds(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string big(30000, 'B');
  const std::string keys = "xyyYyyyyyyyyyyyy";
  // Alt-F4 (FCh) is the next disk: for the backup at the first prompt after
  // the notice, for the restore once disk 1 is done.
  const std::string backupNextKeys = "x\xFCyyyyyyyyyyy";
  const std::string restoreNextKeys = "xyyYy\xFCyyyyyyyyyy";
  struct Seed {
    const char* name;
    uint8_t flags;
    std::string keys;
    std::vector<std::vector<uint8_t>> disks;
    std::string workFiles = {};  // count, then length, name and size of each
  };
  const std::string workFiles = std::string("\x06") + "\x05" + "a.dat" + "\x01" + "\x05" + "B.DAT" +
                                "\x02" + "\x03" + "CON" + "\x01" + "\x0A" + "\xC3\x84RGER.DAT" +
                                "\x01" + "\x0C" + "LONGNAME.DAT" + "\x01" + "\x06" + "b.DaT " +
                                "\x01";
  const Seed seeds[] = {
      {"gen-backup-blank-360K", 0x01, keys, {Blank(pc::DiskFormat::k360K, "")}},
      {"gen-backup-full-720K",
       0x03,
       keys,
       {WithFiles(Blank(pc::DiskFormat::k720K, "OLD"), {{"OLD.DAT", "old"}})}},
      {"gen-backup-two-disks",
       0x21,
       backupNextKeys,
       {Blank(pc::DiskFormat::k160K, "", 50), Blank(pc::DiskFormat::k360K, "")}},
      {"gen-backup-more-files", 0x41, keys, {Blank(pc::DiskFormat::k1440K, "")}, workFiles},
      {"gen-restore-more-files",
       0x40,
       keys,
       {WithFiles(Blank(pc::DiskFormat::k1440K, "LAST1"), {{"A.DAT", "restored"}, {"B.DAT", "b"}})},
       workFiles},
      {"gen-restore-last1-1.44M",
       0x00,
       keys,
       {WithFiles(Blank(pc::DiskFormat::k1440K, "LAST1"),
                  {{"A.DAT", "restored"}, {"BIG.DAT", big}, {"NOTES.TXT", "notes"}})}},
      {"gen-backup-root-full",
       0x21,
       backupNextKeys,
       {SmallRoot(Blank(pc::DiskFormat::k160K, ""), 2), Blank(pc::DiskFormat::k160K, "")}},
      {"gen-restore-odd-name",
       0x00,
       keys,
       {Renamed(WithFiles(Blank(pc::DiskFormat::k720K, "LAST1"),
                          {{"A.DAT", "restored"}, {"BIG.DAT", "big"}}),
                "BIG     DAT", "A/B     DAT")}},
      {"gen-restore-ctrl-c",
       0x00,
       "x\xFF\x00\xF0yyy",
       {WithFiles(Blank(pc::DiskFormat::k720K, "LAST1"), {{"BIG.DAT", big}, {"C.DAT", "c"}})}},
      {"gen-restore-first-disk-skipped",
       0x20,
       "x\xFCyyy",
       {WithFiles(Blank(pc::DiskFormat::k160K, "OTHER"), {{"A.DAT", "other"}}),
        WithFiles(Blank(pc::DiskFormat::k160K, "LAST1"), {{"A.DAT", "restored"}})}},
      {"gen-restore-two-disks",
       0x20,
       restoreNextKeys,
       {WithFiles(Blank(pc::DiskFormat::k160K, "DISK1"),
                  {{"A.DAT", "first"}, {"BIG.DAT", big.substr(0, 12000)}}),
        WithFiles(Blank(pc::DiskFormat::k160K, "LAST2"),
                  {{"BIG.DAT", big.substr(12000)}, {"NOTES.TXT", "notes"}})}},
  };
  for (const Seed& seed : seeds) {
    std::string input(1, static_cast<char>(seed.flags));
    input += static_cast<char>(seed.keys.size());
    input += seed.keys;
    input += seed.workFiles;
    if (seed.disks.size() == 2) {
      // The first disk padded to 16-byte units, never to whole sectors.
      std::string first = Trimmed(seed.disks[0]);
      first.resize((first.size() + 15) / 16 * 16, '\0');
      if (first.size() % pc::fat::kSectorSize == 0) first.resize(first.size() + 16, '\0');
      const size_t units = first.size() / 16;
      input += static_cast<char>(units & 0xFF);
      input += static_cast<char>(units >> 8);
      input += first;
    }
    input += Trimmed(seed.disks.back());
    if (!Write(dir / seed.name, input)) return false;
  }
  return true;
}

bool MessageSeeds(const fs::path& dir) {
  std::ifstream in(fs::path(FUZZ_DATA_DIR) / "Warn.mes", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.empty()) {
    std::fprintf(stderr, "fuzz_make_seeds: no Warn.mes in %s\n", FUZZ_DATA_DIR);
    return false;
  }
  fs::create_directories(dir);
  // Box, page, number (2 bytes), drive, attribute, key count, keys.
  const std::string kPrefixes[] = {
      std::string("\x00\x0A\x03\x00"
                  "A\x1F\x02"
                  "x\x2Dy\x15",
                  11),
      std::string("\x01\x0B\x07\x00"
                  "B\x4F\x01"
                  "Y\x15",
                  9),
      std::string("\x09\x0A\x00\x01"
                  "A\x70\x02\x03\x2E\x0D\x1C",
                  11),
  };
  int n = 0;
  for (const std::string& prefix : kPrefixes) {
    if (!Write(dir / ("gen-shipped-" + std::to_string(++n)), prefix + file)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  try {
    if (!DiskSeeds(dir / "fat_walk") || !MessageSeeds(dir / "message_file") ||
        !RunSeeds(dir / "run_disk")) {
      return 1;
    }
  } catch (const pc::CriticalError& e) {
    std::fprintf(stderr, "fuzz_make_seeds: %s\n", e.cause.c_str());
    return 1;
  }
  return 0;
}
