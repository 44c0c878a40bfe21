#include "set_check.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "backup/labels.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/drive.h"
#include "platform/drives/floppy.h"
#include "platform/fat/disk_open.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "platform/machine.h"
#include "screen/count_format.h"
#include "shown_text.h"

namespace setcheck {

namespace {

namespace fs = std::filesystem;

// The largest disk number: the restore counts the disks in 16 bits.
constexpr int kMaxDiskNumber = 32767;

std::string Plural(uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int WordLabelNumber(const std::string& text, const char* word) {
  if (text.rfind(word, 0) != 0) return 0;
  const size_t from = std::char_traits<char>::length(word);
  const size_t end = std::min(text.find(' ', from), text.size());
  int n = 0;
  auto [ptr, ec] = std::from_chars(text.data() + from, text.data() + end, n);
  if (ec != std::errc{} || ptr != text.data() + end || n < 1 || n > kMaxDiskNumber) return 0;
  if (text != SetLabelText(word, static_cast<int16_t>(n))) return 0;
  return n;
}

int SetLabelNumber(const std::string& text, bool& last) {
  last = false;
  for (const char* word : {kDiskWord, kLastWord}) {
    const int n = WordLabelNumber(text, word);
    if (n == 0) continue;
    last = word == kLastWord;
    return n;
  }
  return 0;
}

namespace {

std::string ImageName(const DiskInfo& d) {
  return pc::cp437::ShownHost(d.image.filename().string());
}

// "disk 2 (disk-002.img)".
std::string Where(const DiskInfo& d, int number) {
  return "disk " + std::to_string(number) + " (" + ImageName(d) + ")";
}

std::string Named(const DiskInfo& d) {
  return ImageName(d) + " (" + (d.label.empty() ? "no label" : d.label) + ")";
}

// A file of a disk as the restore lists it.
struct DiskFile {
  std::string name;   // "NAME.EXT" in capitals as the disk holds it, the restore's order key
  std::string shown;  // with the lower-case flags applied, as printed
  uint32_t size = 0;
};

// What reading a disk found besides its DiskInfo.
struct DiskRead {
  std::vector<DiskFile> files;  // in the restore's order
  std::vector<std::string> problems, notes;
};

// Reads every cluster of the file; answers what kept it from being read
// whole, empty when it was. volumeFaulted: the volume check found problems
// of its own, which a broken chain repeats.
std::string ReadWhole(pc::fat::Volume& volume, const pc::DirEntry& e, bool volumeFaulted) {
  try {
    pc::fat::FileHandle f;
    const uint16_t code = volume.Open({}, e.name, false, f);
    if (code != 0) return "it cannot be opened (DOS error " + std::to_string(code) + ")";
    std::vector<uint8_t> buffer(64 * 1024);
    uint32_t pos = 0;
    while (pos < e.size) {
      const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(buffer.size()), e.size - pos);
      uint32_t done = 0;
      const uint16_t read = volume.Read(f, pos, buffer.data(), n, done);
      if (read != 0) return "DOS error " + std::to_string(read) + " at byte " + GroupedDigits(pos);
      pos += done;
      if (done < n) break;
    }
    if (pos < e.size) return "it ends after " + GroupedDigits(pos) + " bytes";
  } catch (const pc::CriticalError& c) {
    if (c.code == pc::crit::kDataError && volumeFaulted) return {};
    return pc::cp437::ShownHost(c.cause);
  }
  return {};
}

// Reads one image: its label, its files in the restore's order, each of them
// whole, and what its volume check finds. Every fault becomes a problem.
void ReadDisk(DiskInfo& d, DiskRead& out) {
  const std::string name = ImageName(d);
  std::vector<std::string>& problems = out.problems;
  std::error_code ec;
  std::unique_ptr<pc::fat::FileDevice> device;
  std::unique_ptr<pc::fat::Volume> volume;
  try {
    pc::fat::MountedDisk disk = pc::fat::MountDisk(d.image, pc::fat::DiskUse::kTool);
    device = std::move(disk.device);
    volume = std::move(disk.volume);
  } catch (const pc::CriticalError& e) {
    problems.push_back(pc::cp437::ShownHost(e.cause));
    return;
  }
  const pc::fat::Bpb& bpb = volume->bpb();
  if (device->SectorCount() < bpb.totalSectors) {
    const uint64_t held = device->IsBlockDevice()
                              ? uint64_t{device->SectorCount()} * pc::fat::kSectorSize
                              : fs::file_size(d.image, ec);
    problems.push_back(name + " is cut short: it holds " + GroupedDigits(held) +
                       " bytes of the disk's " +
                       GroupedDigits(uint64_t{bpb.totalSectors} * pc::fat::kSectorSize));
  }
  std::vector<pc::DirEntry> list;
  try {
    std::optional<pc::Name83> label;
    volume->GetLabel(label);
    if (label) {
      d.label = pc::cp437::Shown(pc::fat::TrimmedLabel(*label));
      d.number = SetLabelNumber(pc::fat::NameText(*label), d.last);
    }
    const uint16_t code = volume->List({}, list);
    if (code != 0) {
      problems.push_back(name + ": the root directory cannot be read (DOS error " +
                         std::to_string(code) + ")");
      return;
    }
  } catch (const pc::CriticalError& e) {
    problems.push_back(name + ": the root directory cannot be read (" +
                       pc::cp437::ShownHost(e.cause) + ")");
    return;
  }
  d.readable = true;
  d.rootFull = list.size() >= bpb.rootEntries;
  std::vector<const pc::DirEntry*> files;
  bool labelSeen = false, folders = false;
  for (const pc::DirEntry& e : list) {
    if (e.attributes & pc::attr::kVolume) {
      if (!labelSeen) {
        d.labelDate = e.date;
        d.labelTime = e.time;
      }
      labelSeen = true;
      continue;
    }
    if (e.attributes & pc::attr::kDirectory) {
      folders = true;
      out.notes.push_back(name + " holds the folder " +
                          pc::cp437::Shown(pc::dosname::ToText(e.name)) +
                          ", which the restore leaves alone");
      continue;
    }
    files.push_back(&e);
    d.bytes += e.size;
  }
  d.files = static_cast<int>(files.size());
  // Of the entries of one name the restore takes the first only.
  std::set<const pc::DirEntry*> hidden;
  for (const OneName& one : EntriesOfOneName(files)) {
    problems.push_back(OneNameProblem(name, one));
    hidden.insert(one.hidden.begin(), one.hidden.end());
  }
  for (const pc::DirEntry* e : files) {
    if (hidden.count(e) != 0) continue;
    out.files.push_back(DiskFile{pc::dosname::ToText(e->name),
                                 pc::cp437::Shown(pc::dosname::ToText(e->name, e->caseFlags)),
                                 e->size});
  }
  d.blank = files.empty() && !folders && d.number == 0;

  size_t checkProblems = 0;
  try {
    for (const std::string& p : volume->Check()) {
      problems.push_back(name + ": " + pc::cp437::Shown(p));
      ++checkProblems;
    }
  } catch (const pc::CriticalError& e) {
    problems.push_back(name + ": its volume cannot be checked (" + pc::cp437::ShownHost(e.cause) +
                       ")");
  }
  if (const auto bad = pc::fat::BadClusters(*device); !bad.empty()) {
    out.notes.push_back(name + " has " + Plural(bad.size(), "cluster", "clusters") +
                        " marked bad, which no file uses");
  }
  for (const pc::DirEntry* e : files) {
    if (hidden.count(e) != 0) continue;
    const std::string shownName = pc::cp437::Shown(pc::dosname::ToText(e->name, e->caseFlags));
    if (!pc::dosname::IsValidName(e->name)) {
      problems.push_back(name + " holds a file named '" + shownName +
                         "', which is no plain DOS name: the restore stops there");
      continue;
    }
    const std::string fault = ReadWhole(*volume, *e, checkProblems > 0);
    if (!fault.empty()) {
      problems.push_back(shownName + " on " + name + " cannot be read whole: " + fault);
    }
  }
  std::sort(out.files.begin(), out.files.end(),
            [](const DiskFile& a, const DiskFile& b) { return a.name < b.name; });
}

// "disk 4" or "disks 4-6".
std::string DiskRange(int first, int last) {
  return first == last ? "disk " + std::to_string(first)
                       : "disks " + std::to_string(first) + "-" + std::to_string(last);
}

// A list in words: "1", "1 and 3", "1, 3 and 5".
std::string InWords(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::vector<OneName> EntriesOfOneName(const std::vector<const pc::DirEntry*>& files) {
  std::vector<OneName> out;
  std::map<pc::Name83, size_t> byName;  // upper-cased name -> index in out
  for (const pc::DirEntry* e : files) {
    const auto [it, fresh] = byName.emplace(pc::dosname::Upper(e->name), out.size());
    if (fresh) {
      out.push_back(OneName{e, {}});
    } else {
      out[it->second].hidden.push_back(e);
    }
  }
  std::erase_if(out, [](const OneName& one) { return one.hidden.empty(); });
  return out;
}

std::string OneNameProblem(const std::string& where, const OneName& entries) {
  auto shown = [](const pc::DirEntry* e) {
    return pc::cp437::Shown(pc::dosname::ToText(e->name, e->caseFlags));
  };
  std::vector<std::string> all = {shown(entries.taken)}, others;
  for (const pc::DirEntry* e : entries.hidden) {
    all.push_back(shown(e));
    others.push_back(shown(e));
  }
  return where + " holds " + std::to_string(all.size()) + " entries of one name (" + InWords(all) +
         "): the restore takes the first, " + shown(entries.taken) + ", and leaves " +
         InWords(others) + " out";
}

std::vector<fs::path> SetImages(const std::vector<std::string>& args,
                                std::vector<std::string>& problems) {
  std::vector<fs::path> out;
  for (const std::string& arg : args) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      out.emplace_back(arg);
      continue;
    }
    // In the drive's order, so that a tray reads here as the restore takes it.
    const std::vector<fs::path> tray = pc::TrayImages(arg, ec);
    if (ec)
      problems.push_back("the tray " + pc::cp437::ShownHost(arg) +
                         " cannot be read: " + ec.message());
    if (tray.empty() && !ec) {
      problems.push_back("the tray " + pc::cp437::ShownHost(arg) +
                         " holds no disk image (*.img, *.ima, *.vfd, *.flp)");
    }
    out.insert(out.end(), tray.begin(), tray.end());
  }
  return out;
}

SetReport CheckSet(const std::vector<fs::path>& images) {
  SetReport r;
  std::vector<DiskRead> reads(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    DiskInfo d;
    d.image = images[i];
    // The same image named twice (or a tray and an image in it) is read once.
    std::error_code ec;
    size_t earlier = 0;
    while (earlier < i && !(fs::exists(images[i], ec) && !r.disks[earlier].repeated &&
                            fs::equivalent(images[earlier], images[i], ec))) {
      ++earlier;
    }
    if (earlier < i) {
      d = r.disks[earlier];
      d.image = images[i];
      d.repeated = true;
    } else {
      ReadDisk(d, reads[i]);
    }
    r.disks.push_back(std::move(d));
  }

  // Blank images after the last image that is anything else: a backup
  // leaves them in its tray.
  size_t trailing = r.disks.size();
  while (trailing > 0 && r.disks[trailing - 1].blank) --trailing;

  // The set's disks by number; a second image of a number is left out.
  std::map<int, size_t> byNumber;
  std::vector<bool> leftOut(r.disks.size());
  for (size_t i = 0; i < r.disks.size(); ++i) {
    const DiskInfo& d = r.disks[i];
    const std::string name = ImageName(d);
    if (d.repeated) {
      if (d.number != 0) {
        r.problems.push_back("disk " + std::to_string(d.number) + " is there twice: " + Named(d) +
                             " is given twice; it is read once");
      }
      continue;
    }
    r.problems.insert(r.problems.end(), reads[i].problems.begin(), reads[i].problems.end());
    r.notes.insert(r.notes.end(), reads[i].notes.begin(), reads[i].notes.end());
    if (d.readable && d.number == 0) {
      if (i >= trailing) {
        r.notes.push_back(name + " is blank (" +
                          (d.label.empty() ? "no label" : "labelled \"" + d.label + "\"") +
                          ", no file): the restore does not need it");
      } else {
        r.problems.push_back(name + " is " +
                             (d.label.empty() ? "not labelled" : "labelled \"" + d.label + "\"") +
                             ": no disk of a backup set (DISKn or LASTn)");
      }
    }
    if (d.number == 0) continue;
    auto [it, fresh] = byNumber.emplace(d.number, i);
    if (!fresh) {
      r.problems.push_back("disk " + std::to_string(d.number) +
                           " is there twice: " + Named(r.disks[it->second]) + " and " + Named(d) +
                           "; the second is left out");
      leftOut[i] = true;
    }
  }
  if (byNumber.empty()) {
    r.problems.push_back("no image is a disk of a backup set");
    return r;
  }

  // Out of sequence: the restore asks for the disks by number, and a tray
  // gives them in name order.
  const DiskInfo* before = nullptr;
  for (size_t i = 0; i < r.disks.size(); ++i) {
    const DiskInfo& d = r.disks[i];
    if (d.number == 0 || d.repeated || leftOut[i]) continue;
    if (before && d.number < before->number) {
      r.problems.push_back("the disks are out of sequence: " + Named(d) + " comes after " +
                           Named(*before));
    }
    before = &d;
  }

  // The end of the set: the first LAST disk; the restore reads no disk after it.
  int lastNumber = 0;
  for (const auto& [number, index] : byNumber) {
    if (lastNumber != 0) {
      r.problems.push_back(Named(r.disks[index]) + " follows the LAST disk " +
                           std::to_string(lastNumber) + "; the restore never reads it");
    } else if (r.disks[index].last) {
      lastNumber = number;
    }
  }
  r.diskCount = lastNumber != 0 ? lastNumber : byNumber.rbegin()->first;

  // Missing numbers, as ranges.
  for (int n = 1; n <= r.diskCount; ++n) {
    if (byNumber.count(n)) continue;
    int m = n;
    while (m + 1 <= r.diskCount && !byNumber.count(m + 1)) ++m;
    r.problems.push_back(DiskRange(n, m) + (n == m ? " is" : " are") +
                         " missing: the restore stops there and waits for it");
    n = m;
  }
  if (lastNumber == 0) {
    r.problems.push_back("no disk is labelled LAST: after disk " + std::to_string(r.diskCount) +
                         " the restore asks for disk " + std::to_string(r.diskCount + 1) +
                         " (the backup was stopped, or the last disk is missing)");
  }

  // A backup labels its disks one after another: a label older than the one
  // of the disk before may come from another set.
  const DiskInfo* stamped = nullptr;
  int stampedNumber = 0;
  for (const auto& [number, index] : byNumber) {
    if (number > r.diskCount) break;
    const DiskInfo& d = r.disks[index];
    if (d.labelDate == 0) continue;
    if (stamped && pc::dos::StampOrder(d.labelDate, d.labelTime) <
                       pc::dos::StampOrder(stamped->labelDate, stamped->labelTime)) {
      r.notes.push_back("disk " + std::to_string(number) + "'s label is older than disk " +
                        std::to_string(stampedNumber) + "'s: are they one set? (" + ImageName(d) +
                        " labelled " + shown::StampText(d.labelDate, d.labelTime) + ", " +
                        ImageName(*stamped) + " " +
                        shown::StampText(stamped->labelDate, stamped->labelTime) + ")");
    }
    stamped = &d;
    stampedNumber = number;
  }

  // The files, disk by disk as the restore writes them.
  std::map<std::string, size_t> seen;  // name -> index in r.files
  std::string lastName;                // the last file of the disk before, when that disk is read
  std::string lastShown;
  bool lastRootFull = false;
  struct Uncontinued {
    int disk;
    std::string name;
  };
  std::vector<Uncontinued> uncontinued;
  for (int n = 1; n <= r.diskCount; ++n) {
    auto it = byNumber.find(n);
    if (it == byNumber.end() || !r.disks[it->second].readable) {
      lastName.clear();
      continue;
    }
    const DiskInfo& d = r.disks[it->second];
    const std::vector<DiskFile>& files = reads[it->second].files;
    if (files.empty()) {
      r.problems.push_back(Where(d, n) +
                           " holds no file: the restore does not take it and waits there");
    }
    bool continued = false;
    for (const DiskFile& f : files) {
      auto known = seen.find(f.name);
      if (n > 1 && f.name == lastName && known != seen.end()) {
        SetFile& whole = r.files[known->second];
        whole.size += f.size;
        whole.lastDisk = n;
        continued = true;
        continue;
      }
      if (known != seen.end()) {
        const SetFile& earlier = r.files[known->second];
        r.problems.push_back(f.shown + " on " + Where(d, n) + " does not continue the " + f.shown +
                             " of " + DiskRange(earlier.firstDisk, earlier.lastDisk) +
                             ": the restore writes it anew, and the earlier one is lost");
        r.files[known->second] = SetFile{f.shown, f.size, n, n};
        continue;
      }
      seen[f.name] = r.files.size();
      r.files.push_back(SetFile{f.shown, f.size, n, n});
    }
    // The backup goes on with the same file on the next disk unless the
    // root directory had no entry left for it.
    if (n > 1 && !lastName.empty() && !continued && !lastRootFull) {
      uncontinued.push_back({n - 1, lastShown});
    }
    lastName = files.empty() ? std::string() : files.back().name;
    lastShown = files.empty() ? std::string() : files.back().shown;
    lastRootFull = d.rootFull;
  }
  if (!uncontinued.empty()) {
    const Uncontinued& first = uncontinued.front();
    std::string note = "the last file of disk " + std::to_string(first.disk) + ", " + first.name +
                       ", is not continued on disk " + std::to_string(first.disk + 1) +
                       " as the backup continues it";
    if (uncontinued.size() > 1) {
      std::vector<std::string> others;
      for (size_t i = 1; i < uncontinued.size(); ++i)
        others.push_back(std::to_string(uncontinued[i].disk));
      note += "; nor is the last file of disk" + std::string(others.size() > 1 ? "s " : " ") +
              InWords(others);
    }
    r.notes.push_back(note);
  }
  for (const SetFile& f : r.files) r.bytes += f.size;
  return r;
}

std::string ReportText(const SetReport& r) {
  std::string out;
  char line[256];
  for (const DiskInfo& d : r.disks) {
    if (!d.readable || d.repeated) continue;
    out += shown::Padded(ImageName(d), 20) + " " +
           shown::Padded(d.label.empty() ? "(no label)" : d.label, 11) + " " +
           shown::Padded(d.labelDate != 0 ? shown::StampText(d.labelDate, d.labelTime) : "", 16) +
           "  " + Plural(static_cast<uint64_t>(d.files), "file", "files") + ", " +
           GroupedDigits(d.bytes) + " bytes\n";
  }
  if (!r.files.empty()) out += "\n";
  for (const SetFile& f : r.files) {
    std::snprintf(line, sizeof line, " %14s bytes  %s\n", GroupedDigits(f.size).c_str(),
                  DiskRange(f.firstDisk, f.lastDisk).c_str());
    out += shown::Padded(f.name, 12) + line;
  }
  if (!r.problems.empty() || !r.notes.empty()) out += "\n";
  for (const std::string& p : r.problems) out += "Problem: " + p + "\n";
  for (const std::string& n : r.notes) out += "Note: " + n + "\n";
  out += r.complete() ? "Set complete: " : "Set NOT complete: ";
  out += Plural(static_cast<uint64_t>(r.diskCount), "disk", "disks") + ", " +
         Plural(r.files.size(), "file", "files") + ", " + GroupedDigits(r.bytes) + " bytes";
  if (!r.complete()) out += "; " + Plural(r.problems.size(), "problem", "problems");
  return out + "\n";
}

}  // namespace setcheck
