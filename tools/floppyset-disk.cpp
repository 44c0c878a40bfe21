// floppyset-disk: formats, lists, labels, checks and compares floppy disk
// images.
//
//   floppyset-disk format IMAGE [--size SIZE] [--label TEXT] [--verify] [--force]
//   floppyset-disk dir IMAGE
//   floppyset-disk label IMAGE [TEXT]
//   floppyset-disk check IMAGE|TRAY...
//   floppyset-disk compare IMAGE|TRAY|DEVICE... [--dir DIR] [--pattern PATTERN]
//   floppyset-disk recovery make|check|repair ...
//   floppyset-disk image DEVICE IMAGE
//   floppyset-disk write IMAGE DEVICE [--verify] [--force]
//
// Every command that writes takes the disk's lock (disk_lock.h), as a
// run's drive does: a disk that a run is using is refused.
//
// Exit status (platform/exit_codes.h): 0 on success, 1 for a missing, unreadable or corrupt image (or
// an incomplete backup set, or a set that differs from its sources, or a
// disk refused), 2 for a wrong command line.
#include <getopt.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare.h"
#include "platform/cp437.h"
#include "platform/drive.h"
#include "platform/dos_names.h"
#include "platform/drives/disk_lock.h"
#include "platform/drives/unreadable_map.h"
#include "platform/exit_codes.h"
#include "platform/fat/block_device.h"
#include "platform/fat/disk_open.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"
#include "platform/fat/verify_device.h"
#include "platform/fat/volume.h"
#include "platform/usage_error.h"
#include "platform/version.h"
#include "recovery.h"
#include "rescue.h"
#include "screen/count_format.h"
#include "set_check.h"
#include "shown_text.h"

namespace {

namespace fs = std::filesystem;
using pc::CriticalError;
using pc::DirEntry;
using pc::Name83;
using pc::fat::Volume;

constexpr const char* kUsage =
    "Usage: floppyset-disk format IMAGE [--size SIZE] [--label TEXT] [--verify] [--force]\n"
    "       floppyset-disk dir IMAGE\n"
    "       floppyset-disk label IMAGE [TEXT]\n"
    "       floppyset-disk check IMAGE|TRAY...\n"
    "       floppyset-disk compare IMAGE|TRAY|DEVICE... [--dir DIR] [--pattern PATTERN]\n"
    "       floppyset-disk recovery make IMAGE|TRAY... [--redundancy PERCENT | --lost-disks K]\n"
    "                                    [--out DIR]\n"
    "       floppyset-disk recovery check IMAGE|TRAY...\n"
    "       floppyset-disk recovery repair IMAGE|TRAY... --out DIR\n"
    "       floppyset-disk image DEVICE IMAGE\n"
    "       floppyset-disk write IMAGE DEVICE [--verify] [--force]\n"
    "\n"
    "Formats, lists, labels and checks FAT floppy disk images (or block devices).\n"
    "\n"
    "  format  creates or overwrites IMAGE with an empty disk of a standard size:\n"
    "          160K 180K 320K 360K 720K 1.2M 1.44M (default) 2.88M; a block device\n"
    "          or an image that holds data is formatted only when it is of a\n"
    "          floppy's size and holds nothing but a FAT floppy (else --force)\n"
    "  dir     shows the label, serial number, root directory entries and bytes free\n"
    "  label   shows the volume label, or sets it to TEXT (stored in capitals)\n"
    "  check   reads the images of a backup set (or a tray: its images in natural\n"
    "          order) as the restore would: labels DISK1, DISK2, ... and LASTn\n"
    "          in sequence, the files and their continued parts, each disk clean,\n"
    "          every cluster of every file; tells every file's size and disks,\n"
    "          and what is missing or wrong\n"
    "  compare reads the files of a set and compares each, byte for byte, with the\n"
    "          file of that name in DIR (default: here); a drive's disks are asked\n"
    "          for in turn; with --pattern, DIR's matching files not in the set too\n"
    "  recovery make    writes PAR2 recovery data (par2) over the set's images onto\n"
    "          new floppy images labelled RECOVERY1, RECOVERY2, ... in DIR (default:\n"
    "          TRAY.recovery beside the tray); --redundancy PERCENT of the set\n"
    "          (default 10), or --lost-disks K: enough to rebuild any K lost disks\n"
    "  recovery check   tells of each disk of the set whether it is whole, damaged\n"
    "          or missing, and whether the recovery disks can repair it; the disks\n"
    "          and the recovery disks in any order, under any names\n"
    "  recovery repair  rebuilds the damaged and missing disks into DIR, with the\n"
    "          whole ones copied beside them; nothing is written when beyond repair\n"
    "  image   reads a disk (a floppy drive's device) into the new file IMAGE, a\n"
    "          track at a time, a sector that fails up to 3 times; sectors that\n"
    "          never read are marked in the image and listed in IMAGE.bad, which\n"
    "          recovery check and repair count as damaged and a drive as worn\n"
    "  write   writes IMAGE onto the disk DEVICE (of the image's size); refuses\n"
    "          a device that holds another filesystem (else --force) and an\n"
    "          image with unreadable sectors (IMAGE.bad); --verify reads every\n"
    "          sector back from the medium and compares it\n"
    "\n"
    "  --size SIZE   size of the disk that format makes\n"
    "  --label TEXT  label of the disk that format makes (up to 11 characters)\n"
    "  --verify      format writes and reads back every sector and marks the\n"
    "                clusters that fail as bad; write reads back and compares\n"
    "  --force       format and write write over a device or image whatever it\n"
    "                holds (never a mounted one)\n"
    "  -h, --help    shows this text\n"
    "  --version     shows the version\n"
    "\n"
    "Labels and names read from a disk show control bytes as \\xNN (\\x1b) and\n"
    "code page 437 characters in UTF-8.\n"
    "\n"
    "Exit status: 0 on success, 1 for a missing, unreadable or corrupt image or an\n"
    "incomplete or inconsistent set, or a disk refused (one in use by a run or\n"
    "mounted, or that format would destroy), 2 for a wrong command line; recovery\n"
    "check and repair: 3 for damage that the recovery disks repair (check), 4 for\n"
    "damage beyond them; image: 3 for an image written with unreadable sectors.\n"
    "\n"
    "See man floppyset-disk for more.\n";

using pc::UsageError;

// A failure that ends the command with kExitFatal.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The options of the commands, as bits of Command::options.
enum Option : unsigned {
  kSize = 1,
  kLabel = 2,
  kVerify = 4,
  kForce = 8,
  kDir = 16,
  kPattern = 32,
  kHelp = 64,
  kVersion = 128,
};

constexpr option kLongOptions[] = {
    {"size", required_argument, nullptr, kSize},
    {"label", required_argument, nullptr, kLabel},
    {"verify", no_argument, nullptr, kVerify},
    {"force", no_argument, nullptr, kForce},
    {"dir", required_argument, nullptr, kDir},
    {"pattern", required_argument, nullptr, kPattern},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

struct Options {
  std::string command;
  std::vector<std::string> args;
  unsigned given = 0;  // the options given, as bits
  std::optional<std::string> size;
  std::optional<std::string> label;
  std::optional<std::string> dir;
  std::optional<std::string> pattern;
  bool verify = false;
  bool force = false;
};

// Answers the name of an option's bit, as typed: "--size".
std::string OptionName(unsigned bit) {
  for (const option* o = kLongOptions; o->name; ++o) {
    if (static_cast<unsigned>(o->val) == bit) return std::string("--") + o->name;
  }
  return "?";
}

// Reads the command line with getopt_long: options anywhere (GNU order),
// "--" ending them, the first other argument the command. An unknown
// option or one without its value is kept in refused, told once the
// command is known.
Options ParseArgs(int argc, char** argv, std::string& refused) {
  Options o;
  opterr = 0;
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1;) {
    if (c == 'h') c = kHelp;
    if (c == '?' || c == ':') {
      const std::string last = argv[optind - 1];
      const std::string typed = last.rfind("--", 0) == 0 || optopt == 0
                                    ? last.substr(0, last.find('='))
                                    : std::string("-") + static_cast<char>(optopt);
      if (refused.empty())
        refused = c == '?' ? "unknown option " + typed : typed + " needs a value";
      continue;
    }
    o.given |= static_cast<unsigned>(c);
    switch (c) {
      case kSize:
        o.size = optarg;
        break;
      case kLabel:
        o.label = optarg;
        break;
      case kDir:
        o.dir = optarg;
        break;
      case kPattern:
        o.pattern = optarg;
        break;
      case kVerify:
        o.verify = true;
        break;
      case kForce:
        o.force = true;
        break;
      default:
        break;
    }
  }
  for (int i = optind; i < argc; ++i) {
    if (o.command.empty()) {
      o.command = argv[i];
    } else {
      o.args.emplace_back(argv[i]);
    }
  }
  return o;
}

// The image or device opened and its volume mounted; a failure ends the
// command with its reason in the user's words.
pc::fat::MountedDisk Mount(const std::string& image) {
  try {
    return pc::fat::MountDisk(image, pc::fat::DiskUse::kTool);
  } catch (const CriticalError& e) {
    throw Failure(e.cause);
  }
}

// The locks of a command that writes: the disk's, and, for an image file,
// its folder's, shared (a backup holds its tray's alone, so that no one
// writes the disks of the set it is making, in the drive or out of it).
struct WriterLocks {
  pc::DiskLock disk;
  pc::DiskLock folder;
};

// Takes the locks for a command that writes; a disk or a tray that another
// process holds (a run) ends the command.
void LockFor(WriterLocks& locks, const std::string& image) {
  if (const pc::Result<void> taken = locks.disk.Take(image); !taken) throw Failure(taken.reason());
  std::error_code ec;
  if (fs::is_block_file(image, ec)) return;
  const fs::path folder = fs::absolute(image, ec).parent_path();
  if (const pc::Result<void> taken = locks.folder.Take(folder, false); !taken) {
    throw Failure(image + ": its folder " + taken.reason());
  }
}

std::string AttributeText(uint8_t a) {
  std::string s;
  s += (a & pc::attr::kArchive) ? 'A' : '-';
  s += (a & pc::attr::kReadOnly) ? 'R' : '-';
  s += (a & pc::attr::kHidden) ? 'H' : '-';
  s += (a & pc::attr::kSystem) ? 'S' : '-';
  return s;
}

std::string LabelLine(const std::string& image, const std::optional<Name83>& label) {
  if (!label) return " Volume in " + pc::cp437::ShownHost(image) + " has no label";
  return " Volume in " + pc::cp437::ShownHost(image) + " is " +
         pc::cp437::Shown(pc::fat::TrimmedLabel(*label));
}

int Format(const Options& o) {
  if (o.args.size() != 1) throw UsageError("format takes one IMAGE");
  pc::DiskFormat format = pc::DiskFormat::k1440K;
  if (o.size) {
    const auto parsed = pc::ParseDiskSize(*o.size);
    if (!parsed) {
      throw UsageError("unknown size " + *o.size + " (160K 180K 320K 360K 720K 1.2M 1.44M 2.88M)");
    }
    format = *parsed;
  }
  const std::string label = o.label.value_or("");
  if (o.label) {
    const std::string problem = pc::fat::LabelProblem(label);
    if (!problem.empty()) throw UsageError("bad label \"" + label + "\": " + problem);
  }
  uint32_t bad = 0;
  const std::string& image = o.args[0];
  WriterLocks locks;
  LockFor(locks, image);
  try {
    pc::fat::FormatOptions options{format, label, std::nullopt};
    options.verify = o.verify;
    std::error_code ec;
    std::unique_ptr<pc::fat::FileDevice> device;
    if (fs::exists(image, ec)) device = pc::fat::OpenDisk(image, pc::fat::DiskUse::kTool);
    if (device && !o.force) {
      if (const pc::Result<void> found = pc::fat::FormatRefusal(*device); !found) {
        throw Failure(image + " " + found.reason() +
                      ": formatting would destroy what it holds (--force " +
                      "formats it all the same)");
      }
    }
    // A device is formatted on the descriptor that holds it exclusively; an
    // image file is written anew.
    if (device && device->IsBlockDevice()) {
      bad = pc::fat::Format(*device, options);
    } else {
      device.reset();
      bad = pc::fat::FormatImage(image, options);
    }
  } catch (const CriticalError& e) {
    throw Failure(e.cause);
  }
  std::cout << "Formatted " << pc::cp437::ShownHost(o.args[0]) << " as a "
            << pc::DiskSizeName(format) << " disk";
  if (!label.empty())
    std::cout << " labelled "
              << pc::cp437::Shown(pc::fat::TrimmedLabel(*pc::fat::LabelName(label)));
  if (o.verify) {
    std::cout << ", every sector verified";
    if (bad > 0) std::cout << "; " << bad << (bad == 1 ? " cluster" : " clusters") << " marked bad";
  }
  std::cout << "\n";
  return kExitDone;
}

int Dir(const Options& o) {
  if (o.args.size() != 1) throw UsageError("dir takes one IMAGE");
  const std::string& image = o.args[0];
  pc::fat::MountedDisk m = Mount(image);
  Volume& v = *m.volume;
  std::vector<DirEntry> list;
  std::optional<Name83> label;
  try {
    v.GetLabel(label);
    v.List({}, list);
  } catch (const CriticalError& e) {
    throw Failure(image + ": cannot read the root directory (" + e.cause + ")");
  }
  std::cout << LabelLine(image, label) << "\n";
  if (v.bpb().extended) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%04X-%04X", v.bpb().serial >> 16,
                  v.bpb().serial & 0xFFFF);
    std::cout << " Volume Serial Number is " << serial << "\n";
  }
  std::cout << " Directory of " << pc::cp437::ShownHost(image) << "\n\n";
  uint64_t files = 0, bytes = 0, dirs = 0;
  for (const auto& e : list) {
    if (e.attributes & pc::attr::kVolume) continue;
    // Spelt as check and the runs spell it: with the entry's lower-case flags.
    // The parts are padded in DOS characters, as DIR lines them up.
    std::string text = pc::dosname::ToText(e.name, e.caseFlags);
    const size_t point = text.find('.');
    std::string base = text.substr(0, point);
    std::string ext = point == std::string::npos ? std::string() : text.substr(point + 1);
    base.resize(std::max<size_t>(base.size(), 8), ' ');
    ext.resize(std::max<size_t>(ext.size(), 3), ' ');
    const std::string name = pc::cp437::Shown(base) + " " + pc::cp437::Shown(ext);
    char line[128];
    if (e.attributes & pc::attr::kDirectory) {
      ++dirs;
      std::snprintf(line, sizeof line, "    <DIR>      %s  %s",
                    shown::DateText(e.date, e.time).c_str(), AttributeText(e.attributes).c_str());
    } else {
      ++files;
      bytes += e.size;
      std::snprintf(line, sizeof line, " %14s  %s  %s", GroupedDigits(e.size).c_str(),
                    shown::DateText(e.date, e.time).c_str(), AttributeText(e.attributes).c_str());
    }
    std::cout << name << line << "\n";
  }
  char line[128];
  std::snprintf(line, sizeof line, "%9llu file(s) %14s bytes",
                static_cast<unsigned long long>(files), GroupedDigits(bytes).c_str());
  std::cout << line << "\n";
  std::snprintf(line, sizeof line, "%9llu dir(s)  %14s bytes free",
                static_cast<unsigned long long>(dirs),
                GroupedDigits(uint64_t{v.FreeClusters()} * v.ClusterBytes()).c_str());
  std::cout << line << "\n";
  return kExitDone;
}

int Label(const Options& o) {
  if (o.args.empty() || o.args.size() > 2)
    throw UsageError("label takes IMAGE and an optional TEXT");
  const std::string& image = o.args[0];
  if (o.args.size() == 2) {
    const std::string problem = pc::fat::LabelProblem(o.args[1]);
    if (!problem.empty()) throw UsageError("bad label \"" + o.args[1] + "\": " + problem);
  }
  WriterLocks locks;
  if (o.args.size() == 2) LockFor(locks, image);
  pc::fat::MountedDisk m = Mount(image);
  Volume& v = *m.volume;
  std::optional<Name83> label;
  try {
    v.GetLabel(label);
    if (o.args.size() == 1) {
      std::cout << LabelLine(image, label) << "\n";
      return kExitDone;
    }
    const Name83 wanted = *pc::fat::LabelName(o.args[1]);
    const uint16_t code = label ? v.RenameLabel(wanted) : v.CreateLabel(wanted);
    if (code == pc::doserr::kAccessDenied && !label) {
      throw Failure(image + ": the root directory is full, no room for a label");
    }
    if (code != 0)
      throw Failure(image + ": the label cannot be written (DOS error " + std::to_string(code) +
                    ")");
    v.Flush();
  } catch (const CriticalError& e) {
    if (e.code == pc::crit::kWriteProtected) throw Failure(image + " is read-only");
    throw Failure(image + ": " + e.cause);
  }
  std::cout << " Volume in " << pc::cp437::ShownHost(image) << " is now "
            << pc::cp437::Shown(pc::fat::TrimmedLabel(*pc::fat::LabelName(o.args[1]))) << "\n";
  return kExitDone;
}

int Check(const Options& o) {
  if (o.args.empty())
    throw UsageError("check takes the images of a set, or the tray that holds them");
  std::vector<std::string> problems;
  const std::vector<fs::path> images = setcheck::SetImages(o.args, problems);
  setcheck::SetReport report = setcheck::CheckSet(images);
  report.problems.insert(report.problems.begin(), problems.begin(), problems.end());
  std::cout << pc::cp437::ShownLines(setcheck::ReportText(report));
  return report.complete() ? kExitDone : kExitFatal;
}

int Compare(const Options& o) {
  setcompare::CompareOptions c;
  c.set = o.args;
  if (o.dir) c.dir = *o.dir;
  c.pattern = o.pattern;
  return setcompare::Compare(c, std::cin, std::cout, std::cerr);
}

// Status of image when sectors could not be read: the image and its map
// are written, the image is no whole disk.
constexpr int kUnreadable = 3;

// The size of a disk, as people read it: "1.44M (1,474,560 bytes)".
std::string DiskBytesText(uint64_t bytes) {
  const std::optional<pc::DiskFormat> format = pc::fat::FloppyFormatOfSize(bytes);
  return (format ? pc::DiskSizeName(*format) + " (" : "(") + GroupedDigits(bytes) + " bytes)";
}

int Image(const Options& o) {
  if (o.args.size() != 2) throw UsageError("image takes DEVICE and IMAGE");
  const std::string& source = o.args[0];
  const fs::path image = o.args[1];
  const fs::path map = pc::unreadable::MapPath(image);
  std::error_code ec;
  for (const fs::path& p : {image, map}) {
    if (fs::exists(fs::symlink_status(p, ec))) {
      throw Failure(p.string() + " already exists: image writes a new file, never over one");
    }
  }
  // A disk that a run writes is not read half-written; the image's folder
  // is not a tray that a backup is filling.
  pc::DiskLock sourceLock;
  if (const pc::Result<void> taken = sourceLock.Take(source, false); !taken) {
    throw Failure(taken.reason());
  }
  WriterLocks locks;
  LockFor(locks, image);
  std::unique_ptr<pc::fat::FileDevice> device;
  rescue::DiskRead read;
  try {
    device = pc::fat::OpenDisk(source, pc::fat::DiskUse::kTool);
  } catch (const CriticalError& e) {
    throw Failure(e.cause);
  }
  try {
    const uint64_t bytes = uint64_t{device->SectorCount()} * pc::fat::kSectorSize;
    if (bytes == 0) throw Failure(source + " holds no disk: put the floppy in its drive");
    const std::optional<pc::DiskFormat> format = pc::fat::FloppyFormatOfSize(bytes);
    if (!format) {
      throw Failure(source + " holds " + GroupedDigits(bytes) +
                    " bytes, no floppy disk's size (160K to 2.88M): image reads floppies");
    }
    const std::unique_ptr<pc::fat::BlockDevice> medium = rescue::MediumOf(*device);
    read =
        rescue::ReadDisk(medium ? *medium : *device, pc::fat::GeometryOf(*format).sectorsPerTrack);
  } catch (const CriticalError& e) {
    throw Failure(e.cause + ": the disk went from its drive while it was read; nothing written");
  }
  const uint64_t sectors = read.bytes.size() / pc::fat::kSectorSize;
  if (read.unreadable.size() == sectors) {
    throw Failure("no sector of " + source + " can be read: nothing written");
  }
  try {
    rescue::SaveImage(image, read, source);
  } catch (const std::runtime_error& e) {
    throw Failure(e.what());
  }
  std::cout << "Read " << pc::cp437::ShownHost(source) << " into "
            << pc::cp437::ShownHost(image.string()) << ": " << GroupedDigits(sectors)
            << " sectors, " << DiskBytesText(read.bytes.size());
  if (read.readOnRetry > 0) {
    std::cout << "; " << GroupedDigits(read.readOnRetry)
              << (read.readOnRetry == 1 ? " sector" : " sectors") << " read at a retry";
  }
  if (read.unreadable.empty()) {
    std::cout << "; every sector read\n";
    return 0;
  }
  std::cout << "\n"
            << GroupedDigits(read.unreadable.size())
            << (read.unreadable.size() == 1 ? " sector" : " sectors") << " could not be read ("
            << recovery::SectorRanges(read.unreadable) << "): marked in the image and listed in "
            << pc::cp437::ShownHost(map.string())
            << "; recovery check and repair count them as damaged\n";
  return kUnreadable;
}

int Write(const Options& o) {
  if (o.args.size() != 2) throw UsageError("write takes IMAGE and DEVICE");
  const fs::path image = o.args[0];
  const std::string& target = o.args[1];
  std::error_code ec;
  if (!fs::is_regular_file(image, ec)) {
    throw Failure(image.string() +
                  (fs::exists(image, ec) ? " is no image file" : ": no such image"));
  }
  if (fs::exists(fs::symlink_status(pc::unreadable::MapPath(image), ec))) {
    throw Failure(image.string() + " has unreadable sectors, listed in " +
                  pc::unreadable::MapPath(image).string() +
                  ": they hold a mark, not the disk's data; repair the set first (floppyset-disk "
                  "recovery repair), or remove the map to write the image as it is");
  }
  if (fs::equivalent(image, target, ec)) throw Failure(target + " is the image itself");
  pc::DiskLock imageLock;
  if (const pc::Result<void> taken = imageLock.Take(image, false); !taken) {
    throw Failure(taken.reason());
  }
  WriterLocks locks;
  LockFor(locks, target);
  try {
    pc::fat::FileDevice source(image, true);
    const uint64_t bytes = uint64_t{source.SectorCount()} * pc::fat::kSectorSize;
    const std::optional<pc::DiskFormat> format = pc::fat::FloppyFormatOfSize(bytes);
    if (!format || fs::file_size(image, ec) != bytes) {
      throw Failure(image.string() + " is " + GroupedDigits(fs::file_size(image, ec)) +
                    " bytes, no floppy image's size (160K to 2.88M)");
    }
    std::vector<uint8_t> data(bytes);
    source.Read(0, source.SectorCount(), data.data());
    std::unique_ptr<pc::fat::FileDevice> device =
        pc::fat::OpenDisk(target, pc::fat::DiskUse::kTool);
    const uint64_t room = uint64_t{device->SectorCount()} * pc::fat::kSectorSize;
    if (room == 0) throw Failure(target + " holds no disk: put a floppy in its drive");
    if (!o.force) {
      if (const pc::Result<void> found = pc::fat::FormatRefusal(*device); !found) {
        throw Failure(target + " " + found.reason() + ": writing the image would destroy what it " +
                      "holds (--force writes it all the same)");
      }
    }
    if (room != bytes) {
      throw Failure(target + " holds " + DiskBytesText(room) + ", the image " +
                    DiskBytesText(bytes) + ": an image goes onto a disk of its own size");
    }
    if (device->ReadOnly()) throw Failure(target + " is write-protected");
    const uint32_t track = pc::fat::GeometryOf(*format).sectorsPerTrack;
    try {
      if (o.verify) {
        pc::fat::VerifyDevice verify(*device);
        rescue::WriteDisk(verify, data, track);
      } else {
        rescue::WriteDisk(*device, data, track);
      }
    } catch (const CriticalError& e) {
      throw Failure(e.cause + ": " + target + " holds part of the image only");
    }
  } catch (const CriticalError& e) {
    throw Failure(e.cause);
  }
  std::cout << "Wrote " << pc::cp437::ShownHost(image.string()) << " onto "
            << pc::cp437::ShownHost(target) << ": " << DiskBytesText(fs::file_size(image, ec))
            << (o.verify ? ", every sector read back and compared" : "") << "\n";
  return 0;
}

// A command of the tool: its word, its usage line, the options it takes
// (bits), and what runs it.
struct Command {
  const char* name;
  const char* usage;
  unsigned options;
  int (*run)(const Options&);
};

constexpr Command kCommands[] = {
    {"format", "format IMAGE [--size SIZE] [--label TEXT] [--verify] [--force]",
     kSize | kLabel | kVerify | kForce, Format},
    {"dir", "dir IMAGE", 0, Dir},
    {"label", "label IMAGE [TEXT]", 0, Label},
    {"check", "check IMAGE|TRAY...", 0, Check},
    {"compare", "compare IMAGE|TRAY|DEVICE... [--dir DIR] [--pattern PATTERN]", kDir | kPattern,
     Compare},
    {"image", "image DEVICE IMAGE", 0, Image},
    {"write", "write IMAGE DEVICE [--verify] [--force]", kVerify | kForce, Write},
};

// Answers the command of that word; nullptr for none.
const Command* FindCommand(const std::string& word) {
  for (const Command& c : kCommands) {
    if (word == c.name) return &c;
  }
  return nullptr;
}

// Tells a refused command line: the reason, the command's usage line when
// the command is known, and the line that points to --help.
int TellUsage(const std::string& reason, const Command* command) {
  std::cerr << "floppyset-disk: " << pc::cp437::ShownHost(reason) << "\n";
  if (command) std::cerr << "Usage: floppyset-disk " << command->usage << "\n";
  std::cerr << "Try 'floppyset-disk --help' for more information.\n";
  return kExitRefused;
}

// Runs the command line; answers the exit status.
int Run(int argc, char** argv) {
  std::string refused;
  const Options o = ParseArgs(argc, argv, refused);
  const Command* command = FindCommand(o.command);
  try {
    if (!refused.empty()) throw UsageError(refused);
    if (o.given & kHelp) {
      std::cout << kUsage;
      return kExitDone;
    }
    if (o.given & kVersion) {
      std::cout << "floppyset-disk " << pc::Version() << "\n";
      return kExitDone;
    }
    if (o.command.empty()) throw UsageError("no command");
    if (!command) throw UsageError("unknown command " + o.command);
    for (unsigned bit = kSize; bit <= kPattern; bit <<= 1) {
      if ((o.given & bit) && !(command->options & bit))
        throw UsageError(OptionName(bit) + " does not go with " + command->name);
    }
    return command->run(o);
  } catch (const UsageError& e) {
    return TellUsage(e.what(), command);
  } catch (const Failure& e) {
    std::cerr << "floppyset-disk: " << pc::cp437::ShownHost(e.what()) << "\n";
    return kExitFatal;
  } catch (const std::exception& e) {
    std::cerr << "floppyset-disk: " << pc::cp437::ShownHost(e.what()) << "\n";
    return kExitFatal;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // recovery has commands of its own, each with its options.
  if (argc >= 2 && std::string(argv[1]) == "recovery") {
    return recovery::RecoveryMain(std::vector<std::string>(argv + 2, argv + argc), std::cout,
                                  std::cerr);
  }
  return Run(argc, argv);
}
