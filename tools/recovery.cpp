#include "recovery.h"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "backup/labels.h"
#include "par2_run.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/drives/unreadable_map.h"
#include "platform/fat/block_device.h"
#include "platform/fat/disk_open.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "platform/temporary.h"
#include "screen/count_format.h"
#include "set_check.h"

namespace recovery {

namespace fs = std::filesystem;

uint32_t BlockSizeFor(uint64_t imageBytes, int disks) {
  constexpr uint64_t kMostBlocks = 2048;
  uint32_t size = 512;
  while (size < (1u << 24) && disks * ((imageBytes + size - 1) / size) > kMostBlocks) size *= 2;
  return size;
}

uint64_t RecoveryBlocksFor(uint64_t sourceBlocks, uint64_t blocksPerDisk, const Redundancy& r) {
  if (r.lostDisks > 0) return uint64_t(r.lostDisks) * blocksPerDisk;
  const auto blocks = static_cast<uint64_t>(std::ceil(sourceBlocks * r.percent / 100 - 1e-9));
  return std::max<uint64_t>(blocks, 1);
}

namespace {

std::string BlockSizeText(uint32_t blockSize) {
  if (blockSize % 1024 == 0) return std::to_string(blockSize / 1024) + " KB";
  return std::to_string(blockSize) + "-byte";
}

}  // namespace

std::string RepairsText(uint64_t recoveryBlocks, uint32_t blockSize, uint64_t blocksPerDisk) {
  const uint64_t disks = blocksPerDisk ? recoveryBlocks / blocksPerDisk : 0;
  std::string text = "any " + GroupedDigits(recoveryBlocks) + " damaged " +
                     BlockSizeText(blockSize) + (recoveryBlocks == 1 ? " block" : " blocks") +
                     " of the set, or ";
  if (disks == 0) return text + "no whole lost disk";
  return text + std::to_string(disks) + (disks == 1 ? " whole lost disk" : " whole lost disks");
}

std::string SectorRanges(const std::vector<uint32_t>& sectors, size_t limit) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (uint32_t s : sectors) {
    if (!ranges.empty() && ranges.back().second + 1 == s) {
      ranges.back().second = s;
    } else {
      ranges.emplace_back(s, s);
    }
  }
  std::string text =
      ranges.size() == 1 && ranges[0].first == ranges[0].second ? "sector " : "sectors ";
  for (size_t i = 0; i < ranges.size() && i < limit; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(ranges[i].first);
    if (ranges[i].second != ranges[i].first) text += "-" + std::to_string(ranges[i].second);
  }
  if (ranges.size() > limit) {
    const size_t more = ranges.size() - limit;
    text += " and " + std::to_string(more) + (more == 1 ? " more range" : " more ranges");
  }
  return text;
}

namespace {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int kDamaged = 3;
constexpr int kBeyondRepair = 4;
// The name of each recovery disk's one file: RECOV001.PAR on RECOVERY1.
constexpr const char* kParExtension = ".PAR";
constexpr char kParMagic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};

std::string Shown(const fs::path& p) {
  return pc::cp437::ShownHost(p.string());
}

// The name of disk n in the recovery data and in a rebuilt set.
std::string DiskImageName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "disk-%03d.img", n);
  return name;
}

// The disk number of a name DiskImageName made, 0 for another name.
int DiskNumberOf(const std::string& name) {
  int n = 0;
  if (name.size() != 12 || name.rfind("disk-", 0) != 0) return 0;
  const auto [ptr, ec] = std::from_chars(name.data() + 5, name.data() + 8, n);
  if (ec != std::errc{} || ptr != name.data() + 8 || name.compare(8, 4, ".img") != 0) return 0;
  return n;
}

// A scratch folder, removed with everything in it at the end.
class WorkDir {
 public:
  WorkDir() {
    std::string pattern = (fs::temp_directory_path() / "floppyset-recovery.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw Failure("cannot make a scratch folder");
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole of a file or device. Throws Failure when it cannot.
std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Failure(Shown(p) + " cannot be read");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure(Shown(p) + " cannot be read");
  return bytes;
}

// Writes bytes as the file p, whole or not at all: under a hidden name
// first, renamed into place. Throws Failure.
void WriteWhole(const fs::path& p, const std::string& bytes) {
  const fs::path temp = p.parent_path() / pc::temporary::NameFor(p.filename().string());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      throw Failure(Shown(p) + " cannot be written");
    }
  }
  std::error_code ec;
  fs::rename(temp, p, ec);
  if (ec) throw Failure(Shown(p) + " cannot be written (" + ec.message() + ")");
}

// Runs par2 and fails with what it said unless it ended with one of the
// statuses expected.
par2run::Ran Par2(const std::vector<std::string>& args, const fs::path& dir,
                  std::initializer_list<int> expected) {
  par2run::Ran ran = par2run::RunPar2(args, dir);
  if (!ran.started) throw Failure(ran.output);
  if (std::find(expected.begin(), expected.end(), ran.status) == expected.end()) {
    std::string tail = ran.output.substr(ran.output.size() > 400 ? ran.output.size() - 400 : 0);
    for (char& c : tail)
      if (c == '\r' || c == '\n') c = ' ';
    throw Failure("par2 " + args[0] + " failed (status " + std::to_string(ran.status) +
                  "): " + pc::cp437::ShownHost(tail));
  }
  return ran;
}

// The options of a recovery command.
struct Options {
  std::string command;
  std::vector<std::string> disks;
  std::optional<std::string> out;
  std::optional<double> percent;
  std::optional<int> lostDisks;
};

Options ParseArgs(const std::vector<std::string>& args) {
  Options o;
  bool optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const std::string& name) -> std::string {
      if (a.size() > name.size() && a.compare(0, name.size() + 1, name + "=") == 0)
        return a.substr(name.size() + 1);
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      return args[++i];
    };
    auto is = [&](const std::string& name) { return a == name || a.rfind(name + "=", 0) == 0; };
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && is("--out")) {
      o.out = value("--out");
    } else if (!optionsEnd && is("--redundancy")) {
      const std::string text = value("--redundancy");
      double p = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), p);
      if (ec != std::errc{} || ptr != text.data() + text.size() || !(p > 0) || p > 100)
        throw UsageError("--redundancy takes a percentage above 0 and up to 100, not " + text);
      o.percent = p;
    } else if (!optionsEnd && is("--lost-disks")) {
      const std::string text = value("--lost-disks");
      int k = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), k);
      if (ec != std::errc{} || ptr != text.data() + text.size() || k < 1)
        throw UsageError("--lost-disks takes a number of disks from 1, not " + text);
      o.lostDisks = k;
    } else if (!optionsEnd && a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.disks.push_back(a);
    }
  }
  return o;
}

// The format of a standard floppy image, and its clusters free when blank.
struct FloppyFormat {
  pc::DiskFormat format;
  uint64_t clusters = 0;
  uint32_t clusterBytes = 0;
};

FloppyFormat FormatOfImage(const fs::path& image) {
  try {
    const pc::fat::MountedDisk disk = pc::fat::MountDisk(image, pc::fat::DiskUse::kTool);
    const std::optional<pc::DiskFormat> format = disk.volume->StandardFormat();
    if (!format) throw Failure(Shown(image) + " is no disk of a standard floppy format");
    const pc::fat::FormatGeometry& g = pc::fat::GeometryOf(*format);
    return {*format, g.clusters, uint32_t{g.sectorsPerCluster} * pc::fat::kSectorSize};
  } catch (const pc::CriticalError& e) {
    throw Failure(pc::cp437::ShownHost(e.cause));
  }
}

// The folder recovery disks go to when --out is not given: beside the
// set's tray (or the folder of its first image), its name + ".recovery".
fs::path DefaultOut(const std::vector<std::string>& args, const std::vector<fs::path>& images) {
  std::error_code ec;
  fs::path tray = args.size() == 1 && fs::is_directory(args[0], ec) ? fs::path(args[0])
                                                                    : images.front().parent_path();
  tray = fs::weakly_canonical(fs::absolute(tray), ec);
  return tray.parent_path() / (tray.filename().string() + ".recovery");
}

// Fails when dir is a folder that holds an image of the set, or holds a
// file of one of the names to be written.
void CheckOutFolder(const fs::path& dir, const std::vector<fs::path>& images,
                    const std::vector<std::string>& names) {
  std::error_code ec;
  const fs::path out = fs::weakly_canonical(fs::absolute(dir), ec);
  for (const fs::path& image : images) {
    if (fs::weakly_canonical(fs::absolute(image), ec).parent_path() == out)
      throw Failure(Shown(dir) + " holds the disk " + Shown(image.filename()) +
                    ": the new images go to a folder of their own (a later backup or restore "
                    "of the folder would take them as disks of the set)");
  }
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
    throw Failure(Shown(dir) + " is not a folder");
  for (const std::string& name : names) {
    if (fs::exists(fs::symlink_status(dir / name, ec)))
      throw Failure(Shown(dir / name) + " already exists: nothing is written over it");
  }
}

void MakeFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Failure(Shown(dir) + " cannot be made (" + ec.message() + ")");
}

// Writes a recovery disk: a blank floppy of the format labelled
// RECOVERYn holding the one file. Throws Failure.
void WriteRecoveryDisk(const fs::path& image, pc::DiskFormat format, int n,
                       const std::string& fileName, const std::string& bytes) {
  const fs::path temp = image.parent_path() / pc::temporary::NameFor(image.filename().string());
  try {
    pc::fat::FormatOptions options{format, SetLabelText(kRecoveryWord, int16_t(n)), std::nullopt};
    pc::fat::FormatImage(temp, options);
    pc::fat::FileDevice device(temp);
    pc::fat::Volume volume(device);
    const std::optional<pc::dosname::ParsedName> name = pc::dosname::ParseName(fileName);
    pc::fat::FileHandle file;
    uint16_t code = volume.Create({}, name->name, pc::attr::kArchive, 0, file);
    uint32_t done = 0;
    if (code == 0)
      code = volume.Write(file, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), done);
    if (code != 0 || done != bytes.size())
      throw Failure(Shown(image) + ": " + fileName + " does not fit on the disk");
    volume.Flush();
  } catch (const pc::CriticalError& e) {
    std::error_code ec;
    fs::remove(temp, ec);
    throw Failure(Shown(image) + ": " + pc::cp437::ShownHost(e.cause));
  } catch (...) {
    std::error_code ec;
    fs::remove(temp, ec);
    throw;
  }
  std::error_code ec;
  fs::rename(temp, image, ec);
  if (ec) throw Failure(Shown(image) + " cannot be written (" + ec.message() + ")");
}

std::string RecoveryImageName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "recovery-%03d.img", n);
  return name;
}

std::string RecoveryFileName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "RECOV%03d%s", n, kParExtension);
  return name;
}

// The recovery files par2 made in dir, in name order.
std::vector<fs::path> VolumeFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("rec.vol", 0) == 0) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int Make(const Options& o, std::ostream& out) {
  if (o.disks.empty()) throw UsageError("recovery make takes the images of a set, or its tray");
  if (o.percent && o.lostDisks)
    throw UsageError("--redundancy and --lost-disks exclude each other");
  std::vector<std::string> problems;
  const std::vector<fs::path> images = setcheck::SetImages(o.disks, problems);
  if (!problems.empty()) throw Failure(problems.front());
  const setcheck::SetReport report = setcheck::CheckSet(images);
  if (!report.complete())
    throw Failure("the set is not whole (" + report.problems.front() +
                  "): recovery data is made over a whole set; floppyset-disk check tells more");

  // The disks the restore reads, not those after the LAST one.
  std::map<int, fs::path> disks;
  for (int n = 1; n <= report.diskCount; ++n)
    if (report.Reads(n)) disks[n] = report.disks[report.numbered.at(n)].image;
  // Marks of sectors that were never read would go into the recovery data
  // as the disk's own bytes.
  for (const auto& [n, image] : disks) {
    pc::unreadable::Ranges unread;
    std::string problem;
    if (pc::unreadable::ReadMap(image, unread, problem))
      throw Failure(Shown(image) + " has sectors that could not be read (listed in " +
                    Shown(pc::unreadable::MapPath(image)) +
                    "): recovery data is made over whole disks only");
  }
  const FloppyFormat format = FormatOfImage(disks.begin()->second);
  const fs::path outDir = o.out ? fs::path(*o.out) : DefaultOut(o.disks, images);

  WorkDir work;
  uint64_t imageBytes = 0;
  std::vector<std::string> targets;
  for (const auto& [n, image] : disks) {
    const std::string bytes = ReadWhole(image);
    if (imageBytes != 0 && bytes.size() != imageBytes)
      throw Failure(Shown(image) + " is not of the size of the set's other disks");
    imageBytes = bytes.size();
    targets.push_back(DiskImageName(n));
    WriteWhole(work.path() / targets.back(), bytes);
  }
  const int count = static_cast<int>(disks.size());
  const uint32_t blockSize = BlockSizeFor(imageBytes, count);
  const uint64_t blocksPerDisk = (imageBytes + blockSize - 1) / blockSize;
  Redundancy wanted;
  if (o.percent) wanted.percent = *o.percent;
  if (o.lostDisks) wanted.lostDisks = *o.lostDisks;
  const uint64_t recoveryBlocks = RecoveryBlocksFor(blocksPerDisk * count, blocksPerDisk, wanted);
  constexpr uint64_t kMostRecoveryBlocks = 32768;
  if (recoveryBlocks > kMostRecoveryBlocks)
    throw UsageError("that is " + GroupedDigits(recoveryBlocks) + " recovery blocks; PAR2 makes " +
                     "at most " + GroupedDigits(kMostRecoveryBlocks));

  // One recovery file a disk: as few disks as the blocks and the copies
  // of the set's checksums in each file take.
  const uint64_t diskBytes = format.clusters * format.clusterBytes;
  uint64_t floppies =
      std::max<uint64_t>(1, (recoveryBlocks * (blockSize + 68) + diskBytes - 1) / diskBytes);
  std::vector<fs::path> files;
  const std::string index = "rec.par2";
  for (;; ++floppies) {
    if (floppies > recoveryBlocks)
      throw Failure("the recovery data does not fit on " + pc::DiskSizeName(format.format) +
                    " disks");
    // What a try that did not fit made: par2 makes none of its files anew.
    for (const fs::path& f : VolumeFiles(work.path())) fs::remove(f);
    fs::remove(work.path() / index);
    std::vector<std::string> args{"create",
                                  "-q",
                                  "-s" + std::to_string(blockSize),
                                  "-c" + std::to_string(recoveryBlocks),
                                  "-n" + std::to_string(floppies),
                                  "-u",
                                  index};
    args.insert(args.end(), targets.begin(), targets.end());
    Par2(args, work.path(), {0});
    files = VolumeFiles(work.path());
    bool fits = !files.empty();
    for (const fs::path& f : files)
      fits = fits &&
             (fs::file_size(f) + format.clusterBytes - 1) / format.clusterBytes <= format.clusters;
    if (fits) break;
  }

  std::vector<std::string> names;
  for (size_t i = 0; i < files.size(); ++i) names.push_back(RecoveryImageName(int(i + 1)));
  CheckOutFolder(outDir, images, names);
  MakeFolder(outDir);
  out << "Recovery data over " << count << (count == 1 ? " disk" : " disks") << " ("
      << GroupedDigits(imageBytes * count) << " bytes) in " << BlockSizeText(blockSize)
      << " blocks: " << GroupedDigits(recoveryBlocks) << " recovery blocks on " << files.size()
      << (files.size() == 1 ? " disk" : " disks") << "\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    const std::string bytes = ReadWhole(files[i]);
    WriteRecoveryDisk(outDir / names[i], format.format, n, RecoveryFileName(n), bytes);
    out << Shown(outDir / names[i]) << "  " << kRecoveryWord << n << "  " << RecoveryFileName(n)
        << "  " << GroupedDigits(bytes.size()) << " bytes\n";
  }
  out << "Repairs " << RepairsText(recoveryBlocks, blockSize, blocksPerDisk) << "\n";
  if (recoveryBlocks < blocksPerDisk)
    out << "Warning: this cannot repair one whole lost disk (a disk is "
        << GroupedDigits(blocksPerDisk) << " blocks); --lost-disks 1 makes enough for one\n";
  return 0;
}

// A disk given to check or repair, as its content shows it.
struct Given {
  fs::path image;
  int recoveryNumber = 0;  // RECOVERYn; 0 for a disk that is no recovery disk
  bool recovery = false;   // holds recovery data, or is labelled as a recovery disk
  std::string problem;     // a recovery disk whose data cannot be read
  // The sectors that its map (IMAGE.bad) says could not be read from its disk.
  pc::unreadable::Ranges unreadable;
};

// Looks at the disk: one labelled RECOVERYn, or one that bears no label of
// a set and holds PAR2 files, is a recovery disk; its PAR2 files are copied
// into dir as rec-K-J.par2 (K: its place among the disks given) and listed
// in parFiles.
Given Recognise(const fs::path& image, size_t k, const fs::path& dir,
                std::vector<std::string>& parFiles) {
  Given g;
  g.image = image;
  try {
    const pc::fat::MountedDisk disk = pc::fat::MountDisk(image, pc::fat::DiskUse::kTool);
    pc::fat::Volume& volume = *disk.volume;
    std::optional<pc::Name83> label;
    if (volume.GetLabel(label) == 0 && label) {
      const std::string text = pc::fat::NameText(*label);
      g.recoveryNumber = LabelNumber(text, kRecoveryWord);
      // A disk of a set is data, whatever files the backup put on it.
      bool last = false;
      if (setcheck::SetLabelNumber(text, last) > 0) return g;
    }
    g.recovery = g.recoveryNumber > 0;
    std::vector<pc::DirEntry> list;
    if (volume.List({}, list) != 0) return g;
    int j = 0;
    for (const pc::DirEntry& e : list) {
      if (e.attributes & (pc::attr::kVolume | pc::attr::kDirectory)) continue;
      pc::fat::FileHandle file;
      if (volume.Open({}, e.name, false, file) != 0) continue;
      std::string bytes(pc::fat::Volume::Length(file), '\0');
      uint32_t done = 0;
      try {
        volume.Read(file, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), done);
      } catch (const pc::CriticalError& e) {
        g.problem =
            "its recovery data cannot be read (" + pc::cp437::ShownHost(e.cause) + "): left out";
        // The file is left out; the other recovery disks may still be enough.
        done = 0;
      }
      bytes.resize(done);
      if (bytes.size() < sizeof kParMagic || bytes.compare(0, 8, kParMagic, 8) != 0) continue;
      g.recovery = true;
      const std::string name = "rec-" + std::to_string(k) + "-" + std::to_string(++j) + ".par2";
      WriteWhole(dir / name, bytes);
      parFiles.push_back(name);
    }
  } catch (const pc::CriticalError&) {
    // No FAT disk that can be read: a damaged disk of the set, for par2.
  }
  return g;
}

// One disk of the set as check and repair find it.
struct DiskState {
  int number = 0;
  std::string target;                // its name in the recovery data
  std::vector<const Given*> givens;  // the disks given that hold its data
  bool whole = false;                // one of them is it, byte for byte
  uint64_t found = 0, blocks = 0;    // the blocks found in the best of them
};

// What check and repair found: the set's disks, the disks given that are
// none of its disks, and whether par2 repaired it in the scratch folder.
struct Findings {
  std::vector<Given> given;
  std::vector<DiskState> disks;
  std::vector<const Given*> strangers;
  par2run::Verified verified;
  bool repaired = false;
  bool anyDamage = false;
};

// Copies the image to copy with every sector that its map lists filled
// with the mark, whatever the image holds there: par2 counts their blocks
// as damaged, never as the disk's data.
void GivenWithoutUnread(const fs::path& image, const pc::unreadable::Ranges& unreadable,
                        const fs::path& copy) {
  std::string bytes = ReadWhole(image);
  constexpr size_t kSector = pc::fat::kSectorSize;
  for (const auto& [first, last] : unreadable) {
    for (uint64_t s = first; s <= last && (s + 1) * kSector <= bytes.size(); ++s) {
      pc::unreadable::Mark(static_cast<uint32_t>(s),
                           reinterpret_cast<uint8_t*>(bytes.data() + s * kSector));
    }
  }
  WriteWhole(copy, bytes);
}

Findings Examine(const std::vector<std::string>& args, const WorkDir& work) {
  std::vector<std::string> problems;
  std::vector<fs::path> images = setcheck::SetImages(args, problems);
  if (!problems.empty()) throw Failure(problems.front());
  // The map of an image given beside it (rescued/*) is no disk.
  std::vector<fs::path> maps;
  for (const fs::path& image : images) maps.push_back(pc::unreadable::MapPath(image));
  std::erase_if(images, [&](const fs::path& p) {
    return std::find(maps.begin(), maps.end(), p) != maps.end();
  });
  Findings f;
  f.given.reserve(images.size());
  std::vector<std::string> parFiles, dataFiles;
  const fs::path givenDir = work.path() / "given";
  MakeFolder(givenDir);
  std::map<std::string, const Given*> byLink;
  for (size_t k = 0; k < images.size(); ++k) {
    f.given.push_back(Recognise(images[k], k + 1, work.path(), parFiles));
    if (f.given.back().recovery) continue;
    const std::string link = "given/" + std::to_string(k + 1);
    std::string problem;
    if (pc::unreadable::ReadMap(images[k], f.given.back().unreadable, problem)) {
      if (!problem.empty()) throw Failure(pc::cp437::ShownHost(problem));
      std::error_code ec;
      const uint64_t sectors = fs::file_size(images[k], ec) / pc::fat::kSectorSize;
      for (const auto& [first, last] : f.given.back().unreadable)
        if (last >= sectors)
          throw Failure(Shown(pc::unreadable::MapPath(images[k])) + " lists sector " +
                        std::to_string(last) + ", past the end of " + Shown(images[k]) +
                        ": it is the map of another image");
      GivenWithoutUnread(images[k], f.given.back().unreadable, work.path() / link);
    } else {
      std::error_code ec;
      fs::create_symlink(fs::absolute(images[k]), work.path() / link, ec);
      if (ec) throw Failure("cannot link " + Shown(images[k]) + " (" + ec.message() + ")");
    }
    dataFiles.push_back(link);
    byLink[link] = &f.given.back();
  }
  if (parFiles.empty())
    throw Failure(std::string("no recovery data among the disks given (recovery disks are "
                              "labelled ") +
                  kRecoveryWord + "1, " + kRecoveryWord + "2, ...)");
  std::vector<std::string> par2Args{"repair", "-B", work.path().string()};
  par2Args.insert(par2Args.end(), parFiles.begin(), parFiles.end());
  par2Args.insert(par2Args.end(), dataFiles.begin(), dataFiles.end());
  const par2run::Ran ran = Par2(par2Args, work.path(), {0, 1, 2});
  f.verified = par2run::ParseVerify(ran.output);
  if (f.verified.targets.empty())
    throw Failure("the recovery data cannot be read: par2 finds no disk in it");
  f.repaired = ran.status == 0;

  for (const std::string& target : f.verified.targets) {
    DiskState d;
    d.target = target;
    d.number = DiskNumberOf(target);
    for (const auto& [link, scanned] : f.verified.scanned) {
      if (scanned.target != target || !byLink.count(link)) continue;
      d.givens.push_back(byLink[link]);
      if (scanned.kind == par2run::Scanned::Kind::kMatch) {
        d.whole = true;
      } else if (scanned.found > d.found || d.blocks == 0) {
        d.found = scanned.found;
        d.blocks = scanned.blocks;
      }
    }
    f.anyDamage = f.anyDamage || !d.whole;
    f.disks.push_back(d);
  }
  std::sort(f.disks.begin(), f.disks.end(),
            [](const DiskState& a, const DiskState& b) { return a.number < b.number; });
  for (const auto& [link, scanned] : f.verified.scanned)
    if (byLink.count(link) && (scanned.kind == par2run::Scanned::Kind::kNothing ||
                               scanned.kind == par2run::Scanned::Kind::kSeveral))
      f.strangers.push_back(byLink[link]);
  return f;
}

// The sectors of damaged that differ from the rebuilt image, and how much
// shorter it is.
std::string Differences(const fs::path& damaged, const fs::path& rebuilt) {
  std::string have;
  try {
    have = ReadWhole(damaged);
  } catch (const Failure&) {
    return "cannot be read";
  }
  const std::string want = ReadWhole(rebuilt);
  std::vector<uint32_t> sectors;
  const size_t common = std::min(have.size(), want.size());
  constexpr size_t kSector = pc::fat::kSectorSize;
  for (size_t at = 0; at < common; at += kSector) {
    const size_t n = std::min(kSector, common - at);
    if (have.compare(at, n, want, at, n) != 0) sectors.push_back(uint32_t(at / kSector));
  }
  std::string text;
  if (!sectors.empty()) text = "damaged at " + SectorRanges(sectors);
  if (have.size() < want.size()) {
    if (!text.empty()) text += "; ";
    text += "cut short at " + GroupedDigits(have.size()) + " of " + GroupedDigits(want.size()) +
            " bytes";
  } else if (have.size() > want.size()) {
    if (!text.empty()) text += "; ";
    text += "longer than the disk";
  }
  return text;
}

// "unreadable (its map): sectors 40-47, 900".
std::string UnreadText(const pc::unreadable::Ranges& ranges) {
  std::vector<uint32_t> sectors;
  for (const auto& [first, last] : ranges)
    for (uint64_t s = first; s <= last; ++s) sectors.push_back(static_cast<uint32_t>(s));
  std::sort(sectors.begin(), sectors.end());
  sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  return "unreadable (its map): " + SectorRanges(sectors);
}

// Writes the findings as the user reads them. Answers the status of check.
int Report(const Findings& f, const WorkDir& work, std::ostream& out) {
  const uint64_t blockSize = f.verified.blockSize;
  for (const DiskState& d : f.disks) {
    std::string line = "disk " + std::to_string(d.number) + "  ";
    if (d.givens.empty()) {
      line += "missing";
    } else {
      line += Shown(d.givens.front()->image) + "  ";
      if (d.whole) {
        line += "whole";
      } else {
        line += "damaged: " + GroupedDigits(d.blocks - d.found) + " of " + GroupedDigits(d.blocks) +
                " blocks";
        if (!d.givens.front()->unreadable.empty())
          line += ", " + UnreadText(d.givens.front()->unreadable);
        if (const std::string differs =
                f.repaired ? Differences(d.givens.front()->image, work.path() / d.target) : "";
            !differs.empty())
          line += ", " + differs;
      }
    }
    out << line << "\n";
  }
  for (const Given& g : f.given) {
    if (!g.recovery) continue;
    out << "recovery  " << Shown(g.image) << "  "
        << (g.recoveryNumber ? kRecoveryWord + std::to_string(g.recoveryNumber)
                             : std::string("(no recovery label)"));
    if (!g.problem.empty()) out << "  " << g.problem;
    out << "\n";
  }
  for (const Given* g : f.strangers)
    out << Shown(g->image) << ": holds nothing of the set that the other disks given lack\n";
  const par2run::Verified& v = f.verified;
  const uint64_t lacking = v.dataBlocks - std::min(v.availableBlocks, v.dataBlocks);
  if (!f.anyDamage) {
    out << "Every disk whole: " << f.disks.size() << " disks; " << GroupedDigits(v.recoveryBlocks)
        << " recovery blocks of " << BlockSizeText(static_cast<uint32_t>(blockSize)) << "\n";
    return 0;
  }
  if (f.repaired) {
    out << "The recovery data can repair all of it: " << GroupedDigits(lacking) << " of "
        << GroupedDigits(v.dataBlocks) << " blocks damaged or missing, "
        << GroupedDigits(v.recoveryBlocks) << " recovery blocks\n";
    return kDamaged;
  }
  out << "Beyond repair: " << GroupedDigits(lacking) << " of " << GroupedDigits(v.dataBlocks)
      << " blocks damaged or missing, " << GroupedDigits(v.recoveryBlocks) << " recovery blocks; "
      << GroupedDigits(v.moreNeeded) << " more would be needed\n";
  return kBeyondRepair;
}

int Check(const Options& o, std::ostream& out) {
  if (o.disks.empty())
    throw UsageError("recovery check takes the disks of a set and its recovery disks");
  WorkDir work;
  const Findings f = Examine(o.disks, work);
  return Report(f, work, out);
}

int Repair(const Options& o, std::ostream& out) {
  if (o.disks.empty())
    throw UsageError("recovery repair takes the disks of a set and its recovery disks");
  if (!o.out) throw UsageError("recovery repair needs --out DIR for the rebuilt set");
  WorkDir work;
  const Findings f = Examine(o.disks, work);
  std::vector<fs::path> images;
  for (const Given& g : f.given) images.push_back(g.image);
  std::vector<std::string> names;
  for (const DiskState& d : f.disks) names.push_back(DiskImageName(d.number));
  CheckOutFolder(*o.out, images, names);
  const int status = Report(f, work, out);
  if (status == 0) {
    out << "Nothing to repair: nothing written\n";
    return 0;
  }
  if (status == kBeyondRepair) {
    out << "Nothing written in " << Shown(*o.out) << "\n";
    return kBeyondRepair;
  }
  const fs::path dir = *o.out;
  MakeFolder(dir);
  std::vector<fs::path> written;
  for (const DiskState& d : f.disks) {
    written.push_back(dir / DiskImageName(d.number));
    WriteWhole(written.back(), ReadWhole(work.path() / d.target));
    out << Shown(written.back()) << (d.whole ? "  copied" : "  rebuilt") << "\n";
  }
  const setcheck::SetReport rebuilt = setcheck::CheckSet(written);
  if (!rebuilt.complete()) {
    out << "The rebuilt set is not whole: " << rebuilt.problems.front() << "\n";
    return 1;
  }
  out << "Rebuilt set complete: " << rebuilt.diskCount << " disks, " << rebuilt.files.size()
      << " files, " << GroupedDigits(rebuilt.bytes) << " bytes\n";
  return 0;
}

}  // namespace

int RecoveryMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const Options o = ParseArgs(args);
    if (o.command.empty()) throw UsageError("recovery takes make, check or repair");
    if (o.command != "make" && (o.percent || o.lostDisks))
      throw UsageError("--redundancy and --lost-disks go with recovery make");
    if (o.command == "make") return Make(o, out);
    if (o.command == "check") {
      if (o.out) throw UsageError("--out goes with recovery make and repair");
      return Check(o, out);
    }
    if (o.command == "repair") return Repair(o, out);
    throw UsageError("unknown recovery command " + o.command);
  } catch (const UsageError& e) {
    err << "floppyset-disk: " << pc::cp437::ShownHost(e.what()) << "\n"
        << "Try 'floppyset-disk --help' for more information.\n";
    return 2;
  } catch (const std::exception& e) {
    err << "floppyset-disk: " << pc::cp437::ShownHost(e.what()) << "\n";
    return 1;
  }
}

}  // namespace recovery
