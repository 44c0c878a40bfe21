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
#include "platform/exit_codes.h"
#include "platform/fat/disk_open.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "platform/hostfs/hostfs.h"
#include "platform/machine.h"
#include "platform/usage_error.h"
#include "runner/report.h"
#include "screen/count_format.h"
#include "set_check.h"
#include "shown_text.h"

namespace setcompare {

namespace {

namespace fs = std::filesystem;
using setcheck::Part;
using setcheck::SetFile;

// What the compare found of one writing of a file of the set.
struct Found {
  int generation = -1;                // the writing it is of; -1: none read yet
  std::optional<uint64_t> differsAt;  // the first byte that differs
  bool hostShort = false;             // the directory's file ended before the set's
  std::string unreadable;             // why it could not be compared whole; empty when it could
};

// The directory's files as the working directory shows them to DOS, and
// those it does not show.
struct HostFiles {
  std::map<pc::Name83, fs::path> seen;  // by DOS name
  std::vector<std::string> others;      // sorted
};

// Lists dir as the working directory shows it to DOS; a folder that cannot
// be read adds a problem.
HostFiles ListHost(const fs::path& dir, std::vector<std::string>& problems) {
  HostFiles out;
  pc::HostDrive drive(dir);
  const std::vector<std::string> invisible = drive.InvisibleNames({});
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    const std::string name = it->path().filename().string();
    if (!std::binary_search(invisible.begin(), invisible.end(), name)) {
      if (auto dos = pc::HostNameTo83(name); dos && it->is_regular_file(fec))
        out.seen.emplace(dos->name, it->path());
    } else if (!it->is_directory(fec) || it->is_symlink(fec)) {
      out.others.push_back(name);
    }
  }
  std::sort(out.others.begin(), out.others.end());
  if (ec)
    problems.push_back("cannot read the folder " + pc::cp437::ShownHost(dir.string()) + ": " +
                       ec.message());
  return out;
}

// Compares the bytes of the set's parts, as they are read, with the
// directory's files.
class Comparer : public setcheck::PartSink {
 public:
  explicit Comparer(const HostFiles& host) : host_(host) {}

  void Bytes(const Part& part, const SetFile& file, uint64_t pos, const uint8_t* data,
             uint32_t n) override {
    // A part of an earlier writing, which the restore loses: a tray out of
    // order may give it after the file's last writing.
    if (part.generation != file.generation) return;
    Found& f = Of(part);
    if (f.differsAt || f.hostShort || !f.unreadable.empty() || !Open(part, file)) return;
    const uint64_t at = part.offset + pos;
    mine_.resize(n);
    stream_.seekg(static_cast<std::streamoff>(at));
    stream_.read(mine_.data(), n);
    const auto got = static_cast<size_t>(stream_ ? n : stream_.gcount());
    stream_.clear();
    const auto diff =
        std::mismatch(data, data + got, reinterpret_cast<const uint8_t*>(mine_.data()));
    if (diff.first != data + got) {
      f.differsAt = at + static_cast<uint64_t>(diff.first - data);
    } else if (got < n) {
      f.hostShort = true;  // the directory's file ends first: a size difference
    }
  }

  void Fault(const Part& part, const SetFile& file, const std::string& image,
             const std::string& why) override {
    if (part.generation != file.generation) return;
    Found& f = Of(part);
    if (f.unreadable.empty()) f.unreadable = "cannot be read whole on " + image + ": " + why;
  }

  // Answers what was found of the file's last writing.
  Found Result(size_t file, const SetFile& f) const {
    if (file < found_.size() && found_[file].generation == f.generation) return found_[file];
    return {};
  }

 private:
  Found& Of(const Part& part) {
    if (found_.size() <= part.file) found_.resize(part.file + 1);
    Found& f = found_[part.file];
    if (f.generation != part.generation) {
      f = Found{};
      f.generation = part.generation;
    }
    return f;
  }

  // Holds the directory's file of the part open; false when it has none.
  bool Open(const Part& part, const SetFile& file) {
    if (open_ == part.file && openGeneration_ == part.generation) return stream_.is_open();
    stream_.close();
    stream_.clear();
    open_ = part.file;
    openGeneration_ = part.generation;
    const auto it = host_.seen.find(file.dosName);
    if (it == host_.seen.end()) return false;
    stream_.open(it->second, std::ios::binary);
    if (!stream_.is_open())
      Of(part).unreadable = "cannot be opened in " + pc::cp437::ShownHost(it->second.string());
    return stream_.is_open();
  }

  const HostFiles& host_;
  std::vector<Found> found_;  // by the join's file index
  std::ifstream stream_;
  size_t open_ = SIZE_MAX;
  int openGeneration_ = -1;
  std::vector<char> mine_;
};

// What the set's reading gave the compare.
struct SetRead {
  std::vector<SetFile> files;
  std::set<int> disks;  // the numbers of the disks read
  int diskCount = 0;
  int lastNumber = 0;  // 0 when no LAST disk was read
};

// "disk 1 (x.img)".
std::string Where(const fs::path& image, int number) {
  return "disk " + std::to_string(number) + " (" + pc::cp437::ShownHost(image.filename().string()) +
         ")";
}

// The disks of a set in images or a tray, read once by the set's reading.
SetRead ReadImages(const std::vector<std::string>& set, Comparer& comparer,
                   std::vector<std::string>& problems) {
  const std::vector<fs::path> images = setcheck::SetImages(set, problems);
  const setcheck::SetReport report = setcheck::CheckSet(images, &comparer);
  SetRead out{report.files, {}, report.diskCount, report.lastNumber};
  for (int n = 1; n <= report.diskCount; ++n) {
    if (!report.Reads(n)) continue;
    out.disks.insert(n);
    const setcheck::DiskInfo& d = report.disks[report.numbered.at(n)];
    for (const std::string& text : d.oneNames) problems.push_back(Where(d.image, n) + " " + text);
  }
  return out;
}

// The disks of a set in a real drive, asked for in turn until the LAST one
// (or until the user stops), each read as it comes.
SetRead ReadDrive(const std::string& device, Comparer& comparer, std::istream& in,
                  std::ostream& err, std::vector<std::string>& problems) {
  SetRead out;
  setcheck::SetJoin join;
  for (int n = 1; out.lastNumber == 0;) {
    err << "Put disk " << n << " of the set in " << pc::cp437::ShownHost(device)
        << " and press Enter (q and Enter to stop): " << std::flush;
    std::string line;
    if (!std::getline(in, line) || line == "q" || line == "Q") {
      err << "\n";
      break;
    }
    setcheck::DiskInfo d;
    d.image = device;
    setcheck::DiskReading reading;
    setcheck::ReadDirectory(d, reading);
    if (!reading.disk.volume) {
      err << "The disk in " << pc::cp437::ShownHost(device) << " cannot be read ("
          << (reading.problems.empty() ? "" : reading.problems.front()) << ").\n";
      continue;
    }
    if (d.number != n) {
      err << "That is " << (d.number == 0 ? "no disk of a set" : "disk " + std::to_string(d.number))
          << ", not disk " << n << ".\n";
      continue;
    }
    if (!d.readable) {
      problems.push_back(Where(device, n) + " cannot be read (" + reading.problems.back() + ")");
    } else {
      for (const std::string& text : d.oneNames) problems.push_back(Where(device, n) + " " + text);
      const std::vector<Part> parts = join.Disk(n, d, reading.files);
      setcheck::ReadFiles(d, reading, parts, &join, &comparer, false);
      out.disks.insert(n);
    }
    if (d.last) out.lastNumber = n;
    out.diskCount = std::max(out.diskCount, n);
    ++n;
  }
  out.files = join.files();
  return out;
}

// What is missing of the set: its end, and each disk not read.
void TellMissingDisks(const SetRead& read, std::vector<std::string>& problems) {
  if (read.lastNumber == 0) problems.push_back("the set has no LAST disk: its end is missing");
  for (int n = 1; n <= read.diskCount; ++n) {
    if (read.disks.count(n) == 0) problems.push_back("disk " + std::to_string(n) + " is missing");
  }
}

// The folder compared, by its whole path: "." tells the user nothing.
std::string ShownFolder(const fs::path& dir) {
  std::error_code ec;
  fs::path whole = fs::absolute(dir, ec);
  if (ec) return pc::cp437::ShownHost(dir.string());
  whole = whole.lexically_normal();
  if (whole.filename().empty() && whole.has_parent_path()) whole = whole.parent_path();
  return pc::cp437::ShownHost(whole.string());
}

// What differs of one file of the set; empty when it is equal.
std::string Difference(const SetFile& f, const Found& found, const SetRead& read,
                       const HostFiles& host, const fs::path& dir) {
  const auto it = host.seen.find(f.dosName);
  const bool nextMissing = f.endsDisk && (read.lastNumber == 0 || f.lastDisk < read.lastNumber) &&
                           read.disks.count(f.lastDisk + 1) == 0;
  // The first file of a disk after one not read may have begun there.
  const bool beginningMissing =
      f.startsDisk && f.firstDisk > 1 && read.disks.count(f.firstDisk - 1) == 0;
  if (!found.unreadable.empty()) return f.name + " " + found.unreadable;
  if (it == host.seen.end()) return f.name + " is not in " + ShownFolder(dir);
  std::error_code ec;
  const uint64_t hostSize = fs::file_size(it->second, ec);
  if (beginningMissing && (found.differsAt || f.size != hostSize)) {
    return f.name + " is incomplete: disk " + std::to_string(f.firstDisk - 1) +
           " is missing (the file may begin there)";
  }
  if (found.differsAt) return f.name + " differs at byte " + GroupedDigits(*found.differsAt);
  if (f.size < hostSize && nextMissing) {
    return f.name + " is incomplete in the set: " + GroupedDigits(f.size) + " of " +
           GroupedDigits(hostSize) + " bytes (it continues on disk " +
           std::to_string(f.lastDisk + 1) + ", which is missing)";
  }
  if (f.size != hostSize) {
    return f.name + " differs in size: " + GroupedDigits(f.size) + " bytes in the set, " +
           GroupedDigits(hostSize) + " in " + ShownFolder(dir);
  }
  return {};
}

// Every file of the folder that the pattern takes, as the backup's pattern
// takes it, that the set lacks; the files DOS cannot see with the reason.
std::vector<std::string> MissingFromSet(const pc::Name83& pattern, const SetRead& read,
                                        const HostFiles& host, const fs::path& dir) {
  std::set<pc::Name83> inSet;
  for (const SetFile& f : read.files) inSet.insert(f.dosName);
  std::vector<std::pair<std::string, std::string>> missing;  // host name, why
  for (const auto& [name, path] : host.seen) {
    if (inSet.count(name) == 0 && pc::dosname::Matches(pattern, name))
      missing.emplace_back(path.filename().string(), "");
  }
  for (const std::string& file : host.others) {
    if (pc::dosname::Matches(pattern, pc::dosname::HostMatchName(file)))
      missing.emplace_back(file,
                           " (DOS cannot see it: " + pc::runner::LeftOutReason(dir, file) + ")");
  }
  std::sort(missing.begin(), missing.end());
  std::vector<std::string> out;
  for (const auto& [file, why] : missing) out.push_back(file + " is missing in the set" + why);
  return out;
}

}  // namespace

int Compare(const CompareOptions& o, std::istream& in, std::ostream& out, std::ostream& err) {
  if (o.set.empty()) throw pc::UsageError("compare takes the images of a set, a tray or a drive");
  pc::Name83 pattern{};
  if (o.pattern) {
    const std::optional<std::string> dosPattern = pc::cp437::FromUtf8(*o.pattern);
    if (!dosPattern || !pc::dosname::PackName(*dosPattern, true, pattern))
      throw pc::UsageError("the pattern " + pc::cp437::ShownHost(*o.pattern) +
                           " is no DOS name pattern (such as '*.DAT')");
  }
  std::error_code ec;
  if (!fs::is_directory(o.dir, ec)) {
    err << "floppyset-disk: " << pc::cp437::ShownHost(o.dir.string()) << " is no folder\n";
    return kExitFatal;
  }

  std::vector<std::string> problems;
  const HostFiles host = ListHost(o.dir, problems);
  Comparer comparer(host);
  struct stat st {};
  const bool drive = o.set.size() == 1 && ::stat(o.set[0].c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  const SetRead read = drive ? ReadDrive(o.set[0], comparer, in, err, problems)
                             : ReadImages(o.set, comparer, problems);
  TellMissingDisks(read, problems);

  // A file of the folder that the set lacks is counted apart: nothing of
  // it differs, it is not there.
  int equal = 0, different = 0, notInSet = 0;
  for (size_t i = 0; i < read.files.size(); ++i) {
    const SetFile& f = read.files[i];
    const std::string what = Difference(f, comparer.Result(i, f), read, host, o.dir);
    if (what.empty()) {
      ++equal;
    } else {
      ++different;
      out << pc::cp437::ShownHost(what) << "\n";
    }
  }
  if (o.pattern) {
    for (const std::string& line : MissingFromSet(pattern, read, host, o.dir)) {
      ++notInSet;
      out << pc::cp437::ShownHost(line) << "\n";
    }
  }
  for (const std::string& p : problems) out << "Problem: " << pc::cp437::ShownHost(p) << "\n";
  const bool same = different == 0 && notInSet == 0 && problems.empty();
  out << (same ? "Set equal: " : "Set NOT equal: ") << equal << (equal == 1 ? " file" : " files")
      << " equal";
  if (different > 0) out << ", " << different << (different == 1 ? " differs" : " differ");
  if (notInSet > 0) out << ", " << notInSet << " not in the set";
  if (!problems.empty())
    out << ", " << problems.size() << (problems.size() == 1 ? " problem" : " problems");
  out << "\n";
  return same ? kExitDone : kExitFatal;
}

}  // namespace setcompare
