// floppyset-disk: formats, lists, labels, checks and compares floppy disk
// images.
//
//   floppyset-disk format IMAGE [--size SIZE] [--label TEXT] [--verify] [--force]
//   floppyset-disk dir IMAGE
//   floppyset-disk label IMAGE [TEXT]
//   floppyset-disk check IMAGE|TRAY...
//   floppyset-disk compare IMAGE|TRAY|DEVICE... [--dir DIR] [--pattern PATTERN]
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
#include "platform/drives/disk_lock.h"
#include "platform/exit_codes.h"
#include "platform/fat/block_device.h"
#include "platform/fat/disk_open.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "platform/usage_error.h"
#include "platform/version.h"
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
    "\n"
    "  --size SIZE   size of the disk that format makes\n"
    "  --label TEXT  label of the disk that format makes (up to 11 characters)\n"
    "  --verify      format writes and reads back every sector and marks the\n"
    "                clusters that fail as bad\n"
    "  --force       format formats a device or image whatever it holds (never\n"
    "                a mounted one)\n"
    "  -h, --help    shows this text\n"
    "  --version     shows the version\n"
    "\n"
    "Labels and names read from a disk show control bytes as \\xNN (\\x1b) and\n"
    "code page 437 characters in UTF-8.\n"
    "\n"
    "Exit status: 0 on success, 1 for a missing, unreadable or corrupt image or an\n"
    "incomplete or inconsistent set, or a disk refused (one in use by a run or\n"
    "mounted, or that format would destroy), 2 for a wrong command line.\n"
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
  if (std::string busy = locks.disk.Take(image); !busy.empty()) throw Failure(busy);
  std::error_code ec;
  if (fs::is_block_file(image, ec)) return;
  const fs::path folder = fs::absolute(image, ec).parent_path();
  if (std::string busy = locks.folder.Take(folder, false); !busy.empty()) {
    throw Failure(image + ": its folder " + busy);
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
      if (const std::string found = pc::fat::FormatRefusal(*device); !found.empty()) {
        throw Failure(image + " " + found + ": formatting would destroy what it holds (--force " +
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
    const std::string text = pc::fat::NameText(e.name);
    const std::string name = shown::Padded(pc::cp437::Shown(text.substr(0, 8)), 8) + " " +
                             shown::Padded(pc::cp437::Shown(text.substr(8, 3)), 3);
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
  return Run(argc, argv);
}
