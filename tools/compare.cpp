#include "compare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/drive.h"
#include "platform/fat/disk_open.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "platform/hostfs/hostfs.h"
#include "platform/machine.h"
#include "runner/report.h"
#include "screen/count_format.h"
#include "set_check.h"
#include "shown_text.h"

namespace setcompare {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: floppyset-disk compare IMAGE|TRAY|DEVICE... [--dir DIR] [--pattern PATTERN]\n";

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One file of the set as the compare found it so far.
struct Tracked {
  std::string shown;  // as the user reads it
  fs::path host;      // the directory's file; empty when it has none
  uint64_t hostSize = 0;
  uint64_t setBytes = 0;              // the bytes of its parts read so far
  std::optional<uint64_t> differsAt;  // the first byte that differs
  bool hostShort = false;             // the directory's file ended before the set's
  std::string unreadable;             // why it could not be compared whole; empty when it could
  int lastDisk = 0;                   // the disk of its last part read
  bool endsDisk = false;              // it was the last file of that disk
};

struct Compare {
  fs::path dir;
  std::map<pc::Name83, fs::path> hostFiles;  // the files DOS sees in the directory, by DOS name
  std::vector<std::string> others;           // the directory's other files, sorted
  std::vector<Tracked> files;                // in the order first met
  std::map<pc::Name83, size_t> index;
  std::set<int> disksRead;
  std::vector<std::string> problems;
  int lastNumber = 0;  // the LAST disk's number; 0 when none was read
  pc::Name83 previousLast{};
  int previousDisk = 0;
  bool havePrevious = false;

  // The directory's files as the working directory shows them to DOS, and
  // those it does not show.
  void ListHost() {
    pc::HostDrive drive(dir);
    const std::vector<std::string> invisible = drive.InvisibleNames({});
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      const std::string name = it->path().filename().string();
      if (!std::binary_search(invisible.begin(), invisible.end(), name)) {
        if (auto dos = pc::HostNameTo83(name); dos && it->is_regular_file(fec))
          hostFiles.emplace(dos->name, it->path());
      } else if (!it->is_directory(fec) || it->is_symlink(fec)) {
        others.push_back(name);
      }
    }
    std::sort(others.begin(), others.end());
    if (ec)
      problems.push_back("cannot read the folder " + pc::cp437::ShownHost(dir.string()) + ": " +
                         ec.message());
  }

  // Compares one part of a file: n bytes of the disk's file at the offset.
  void ComparePart(pc::fat::Volume& volume, const pc::Name83& name, Tracked& t, uint32_t size,
                   const std::string& where) {
    pc::fat::FileHandle h;
    const uint16_t code = volume.Open({}, name, false, h);
    if (code != 0) {
      t.unreadable = "cannot be opened on " + where + " (DOS error " + std::to_string(code) + ")";
      return;
    }
    std::ifstream host;
    if (!t.host.empty()) {
      host.open(t.host, std::ios::binary);
      if (!host.is_open()) {
        t.unreadable = "cannot be opened in " + pc::cp437::ShownHost(dir.string());
        return;
      }
    }
    std::vector<char> disk(65536), mine(65536);
    uint32_t pos = 0;
    while (pos < size) {
      uint32_t done = 0;
      const uint32_t want = std::min<uint32_t>(65536, size - pos);
      try {
        const uint16_t read = volume.Read(h, pos, disk.data(), want, done);
        if (read != 0) {
          t.unreadable = "cannot be read on " + where + " (DOS error " + std::to_string(read) + ")";
          return;
        }
      } catch (const pc::CriticalError& e) {
        t.unreadable = "cannot be read on " + where + " (" + pc::cp437::ShownHost(e.cause) + ")";
        return;
      }
      if (done == 0) break;
      const uint64_t at = t.setBytes + pos;
      if (host.is_open() && !t.differsAt && !t.hostShort) {
        host.seekg(static_cast<std::streamoff>(at));
        host.read(mine.data(), done);
        const auto got = static_cast<size_t>(host ? done : host.gcount());
        host.clear();
        const auto diff = std::mismatch(disk.begin(), disk.begin() + got, mine.begin());
        if (diff.first != disk.begin() + got) {
          t.differsAt = at + static_cast<uint64_t>(diff.first - disk.begin());
        } else if (got < done) {
          t.hostShort = true;  // the directory's file ends first: a size difference
        }
      }
      pos += done;
    }
    if (pos < size) {
      t.unreadable = "ends after " + GroupedDigits(pos) + " of its " + GroupedDigits(size) +
                     " bytes on " + where;
      return;
    }
    t.setBytes += size;
  }

  // Reads one disk of the set, numbered, and compares its files.
  void CompareDisk(const fs::path& image, int number, bool last) {
    const std::string where = "disk " + std::to_string(number) + " (" +
                              pc::cp437::ShownHost(image.filename().string()) + ")";
    pc::fat::MountedDisk disk;
    std::vector<pc::DirEntry> list;
    try {
      disk = pc::fat::MountDisk(image, pc::fat::DiskUse::kTool);
      const uint16_t code = disk.volume->List({}, list);
      if (code != 0)
        throw pc::CriticalError{pc::crit::kGeneralFailure, false, 0,
                                "DOS error " + std::to_string(code)};
    } catch (const pc::CriticalError& e) {
      problems.push_back(where + " cannot be read (" + pc::cp437::ShownHost(e.cause) + ")");
      havePrevious = false;
      return;
    }
    disksRead.insert(number);
    if (last) lastNumber = number;
    std::vector<const pc::DirEntry*> entries;
    for (const pc::DirEntry& e : list) {
      if ((e.attributes & (pc::attr::kVolume | pc::attr::kDirectory)) == 0) entries.push_back(&e);
    }
    // Of the entries of one name the restore takes the first only.
    std::set<const pc::DirEntry*> hidden;
    for (const setcheck::OneName& one : setcheck::EntriesOfOneName(entries)) {
      problems.push_back(setcheck::OneNameProblem(where, one));
      hidden.insert(one.hidden.begin(), one.hidden.end());
    }
    std::vector<pc::DirEntry> files;
    for (const pc::DirEntry* e : entries) {
      if (hidden.count(e) == 0) files.push_back(*e);
    }
    std::sort(files.begin(), files.end(), [](const pc::DirEntry& a, const pc::DirEntry& b) {
      return pc::fat::NameText(a.name) < pc::fat::NameText(b.name);
    });
    for (size_t i = 0; i < files.size(); ++i) {
      const pc::DirEntry& e = files[i];
      const pc::Name83 key = pc::dosname::Upper(e.name);
      const bool continues = i == 0 && havePrevious && previousDisk == number - 1 &&
                             previousLast == e.name && index.count(key) != 0;
      if (!continues) {
        Tracked t;
        t.shown = pc::cp437::Shown(pc::dosname::ToText(e.name, e.caseFlags));
        if (auto host = hostFiles.find(key); host != hostFiles.end()) {
          t.host = host->second;
          std::error_code ec;
          t.hostSize = fs::file_size(t.host, ec);
        }
        if (auto known = index.find(key); known != index.end()) {
          this->files[known->second] = t;  // written anew by the restore
        } else {
          index[key] = this->files.size();
          this->files.push_back(t);
        }
      }
      Tracked& t = this->files[index[key]];
      ComparePart(*disk.volume, e.name, t, e.size, where);
      t.lastDisk = number;
      t.endsDisk = i + 1 == files.size();
    }
    havePrevious = !files.empty();
    if (havePrevious) previousLast = files.back().name;
    previousDisk = number;
  }
};

}  // namespace

int CompareMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err) {
  std::vector<std::string> set;
  fs::path dir = ".";
  std::string pattern;
  pc::Name83 packed{};
  bool havePattern = false;
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto value = [&](const std::string& name) -> std::string {
        if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
        if (i + 1 >= args.size()) throw Usage(name + " needs a value");
        return args[++i];
      };
      if (a == "--dir" || a.rfind("--dir=", 0) == 0) {
        dir = value("--dir");
      } else if (a == "--pattern" || a.rfind("--pattern=", 0) == 0) {
        pattern = value("--pattern");
        havePattern = true;
      } else if (a.size() > 1 && a[0] == '-') {
        throw Usage("unknown option " + a);
      } else {
        set.push_back(a);
      }
    }
    if (set.empty()) throw Usage("compare takes the images of a set, a tray or a drive");
    const std::optional<std::string> dosPattern = pc::cp437::FromUtf8(pattern);
    if (havePattern && (!dosPattern || !pc::dosname::PackName(*dosPattern, true, packed)))
      throw Usage("the pattern " + pc::cp437::ShownHost(pattern) +
                  " is no DOS name pattern (such as '*.DAT')");
  } catch (const Usage& e) {
    err << "floppyset-disk: " << pc::cp437::ShownHost(e.what()) << "\n"
        << kUsage << "Try 'floppyset-disk --help' for more information.\n";
    return 2;
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    err << "floppyset-disk: " << pc::cp437::ShownHost(dir.string()) << " is no folder\n";
    return 1;
  }

  Compare c;
  c.dir = dir;
  c.ListHost();
  int diskCount = 0;
  struct stat st {};
  if (set.size() == 1 && ::stat(set[0].c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    // A real drive: the disks in turn, each put in when asked for.
    for (int n = 1; c.lastNumber == 0;) {
      err << "Put disk " << n << " of the set in " << pc::cp437::ShownHost(set[0])
          << " and press Enter (q and Enter to stop): " << std::flush;
      std::string line;
      if (!std::getline(in, line) || line == "q" || line == "Q") {
        err << "\n";
        break;
      }
      bool last = false;
      int number = 0;
      try {
        const pc::fat::MountedDisk disk = pc::fat::MountDisk(set[0], pc::fat::DiskUse::kTool);
        std::optional<pc::Name83> label;
        disk.volume->GetLabel(label);
        if (label) number = setcheck::SetLabelNumber(pc::fat::NameText(*label), last);
      } catch (const pc::CriticalError& e) {
        err << "The disk in " << pc::cp437::ShownHost(set[0]) << " cannot be read ("
            << pc::cp437::ShownHost(e.cause) << ").\n";
        continue;
      }
      if (number != n) {
        err << "That is " << (number == 0 ? "no disk of a set" : "disk " + std::to_string(number))
            << ", not disk " << n << ".\n";
        continue;
      }
      c.CompareDisk(set[0], n, last);
      diskCount = std::max(diskCount, n);
      ++n;
    }
  } else {
    std::vector<std::string> problems;
    const std::vector<fs::path> images = setcheck::SetImages(set, problems);
    for (const std::string& p : problems) c.problems.push_back(p);
    const setcheck::SetReport report = setcheck::CheckSet(images);
    std::vector<const setcheck::DiskInfo*> disks;
    for (const setcheck::DiskInfo& d : report.disks) {
      if (d.readable && d.number > 0) disks.push_back(&d);
    }
    std::stable_sort(disks.begin(), disks.end(),
                     [](const auto* a, const auto* b) { return a->number < b->number; });
    for (const setcheck::DiskInfo* d : disks) {
      if (c.disksRead.count(d->number) != 0) continue;  // a disk given twice
      c.CompareDisk(d->image, d->number, d->last);
    }
    diskCount = report.diskCount;
  }
  if (c.lastNumber == 0) {
    c.problems.push_back("the set has no LAST disk: its end is missing");
  }
  for (int n = 1; n <= diskCount; ++n) {
    if (c.disksRead.count(n) == 0)
      c.problems.push_back("disk " + std::to_string(n) + " is missing");
  }

  int equal = 0, different = 0;
  std::set<pc::Name83> inSet;
  for (const auto& [name, i] : c.index) inSet.insert(name);
  for (const Tracked& t : c.files) {
    std::string what;
    const bool nextMissing = t.endsDisk && (c.lastNumber == 0 || t.lastDisk < c.lastNumber) &&
                             c.disksRead.count(t.lastDisk + 1) == 0;
    if (!t.unreadable.empty()) {
      what = t.shown + " " + t.unreadable;
    } else if (t.host.empty()) {
      what = t.shown + " is missing in " + pc::cp437::ShownHost(c.dir.string());
    } else if (t.differsAt) {
      what = t.shown + " differs at byte " + GroupedDigits(*t.differsAt);
    } else if (t.setBytes < t.hostSize && nextMissing) {
      what = t.shown + " is incomplete in the set: " + GroupedDigits(t.setBytes) + " of " +
             GroupedDigits(t.hostSize) + " bytes (it continues on disk " +
             std::to_string(t.lastDisk + 1) + ", which is missing)";
    } else if (t.setBytes != t.hostSize) {
      what = t.shown + " differs in size: " + GroupedDigits(t.setBytes) + " bytes in the set, " +
             GroupedDigits(t.hostSize) + " in " + pc::cp437::ShownHost(c.dir.string());
    }
    if (what.empty()) {
      ++equal;
    } else {
      ++different;
      out << pc::cp437::ShownHost(what) << "\n";
    }
  }
  if (havePattern) {
    // Every file of the folder that the pattern takes, as the backup's
    // pattern takes it; the files DOS cannot see with the reason.
    std::vector<std::pair<std::string, std::string>> missing;  // host name, why
    for (const auto& [name, path] : c.hostFiles) {
      if (inSet.count(name) == 0 && pc::dosname::Matches(packed, name))
        missing.emplace_back(path.filename().string(), "");
    }
    for (const std::string& file : c.others) {
      if (pc::dosname::Matches(packed, pc::dosname::HostMatchName(file)))
        missing.emplace_back(
            file, " (DOS cannot see it: " + pc::runner::LeftOutReason(c.dir, file) + ")");
    }
    std::sort(missing.begin(), missing.end());
    for (const auto& [file, why] : missing) {
      ++different;
      out << pc::cp437::ShownHost(file) << " is missing in the set" << why << "\n";
    }
  }
  for (const std::string& p : c.problems) out << "Problem: " << pc::cp437::ShownHost(p) << "\n";
  const bool same = different == 0 && c.problems.empty();
  out << (same ? "Set equal: " : "Set NOT equal: ") << equal << (equal == 1 ? " file" : " files")
      << " equal";
  if (different > 0) out << ", " << different << (different == 1 ? " differs" : " differ");
  if (!c.problems.empty())
    out << ", " << c.problems.size() << (c.problems.size() == 1 ? " problem" : " problems");
  out << "\n";
  return same ? 0 : 1;
}

}  // namespace setcompare
