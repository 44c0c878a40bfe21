#include "set_check.h"

#include <algorithm>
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
#include "platform/function_ref.h"
#include "platform/machine.h"
#include "screen/count_format.h"
#include "shown_text.h"

namespace setcheck {

namespace {

namespace fs = std::filesystem;

std::string Plural(uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int SetLabelNumber(const std::string& text, bool& last) {
  last = false;
  for (const char* word : {kDiskWord, kLastWord}) {
    const int n = LabelNumber(text, word);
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

// What kept a file from being read whole.
struct Unread {
  std::string why;       // empty when it was read whole
  bool repeats = false;  // a broken chain, which the volume check told already
};

// Reads every cluster of the file, its bytes given to deliver; answers
// what kept it from being read whole. volumeFaulted: the volume check found
// problems of its own, which a broken chain repeats.
Unread ReadWhole(pc::fat::Volume& volume, const pc::DirEntry& e, bool volumeFaulted,
                 pc::FunctionRef<void(uint64_t, const uint8_t*, uint32_t)> deliver) {
  try {
    pc::fat::FileHandle f;
    const uint16_t code = volume.Open({}, e.name, false, f);
    if (code != 0) return {"it cannot be opened (DOS error " + std::to_string(code) + ")"};
    std::vector<uint8_t> buffer(64 * 1024);
    uint32_t pos = 0;
    while (pos < e.size) {
      const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(buffer.size()), e.size - pos);
      uint32_t done = 0;
      const uint16_t read = volume.Read(f, pos, buffer.data(), n, done);
      if (read != 0)
        return {"DOS error " + std::to_string(read) + " at byte " + GroupedDigits(pos)};
      if (done > 0) deliver(pos, buffer.data(), done);
      pos += done;
      if (done < n) break;
    }
    if (pos < e.size) return {"it ends after " + GroupedDigits(pos) + " bytes"};
  } catch (const pc::CriticalError& c) {
    return {pc::cp437::ShownHost(c.cause), c.code == pc::crit::kDataError && volumeFaulted};
  }
  return {};
}

// The volume check of a read disk and its bad clusters; answers whether
// the check found problems.
bool CheckVolume(const DiskInfo& d, DiskReading& reading) {
  const std::string name = ImageName(d);
  bool faulted = false;
  try {
    for (const std::string& p : reading.disk.volume->Check()) {
      reading.problems.push_back(name + ": " + pc::cp437::Shown(p));
      faulted = true;
    }
  } catch (const pc::CriticalError& e) {
    reading.problems.push_back(name + ": its volume cannot be checked (" +
                               pc::cp437::ShownHost(e.cause) + ")");
  }
  if (const auto bad = pc::fat::BadClusters(*reading.disk.device); !bad.empty()) {
    reading.notes.push_back(name + " has " + Plural(bad.size(), "cluster", "clusters") +
                            " marked bad, which no file uses");
  }
  return faulted;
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

std::string OneNameText(const OneName& entries) {
  auto shown = [](const pc::DirEntry* e) {
    return pc::cp437::Shown(pc::dosname::ToText(e->name, e->caseFlags));
  };
  std::vector<std::string> all = {shown(entries.taken)}, others;
  for (const pc::DirEntry* e : entries.hidden) {
    all.push_back(shown(e));
    others.push_back(shown(e));
  }
  return "holds " + std::to_string(all.size()) + " entries of one name (" + InWords(all) +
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
    const pc::Result<std::vector<fs::path>> tray = pc::TrayImages(arg);
    if (!tray) {
      problems.push_back(tray.reason());
      continue;
    }
    if (tray->empty()) {
      problems.push_back("the tray " + pc::cp437::ShownHost(arg) +
                         " holds no disk image (*.img, *.ima, *.vfd, *.flp)");
    }
    out.insert(out.end(), tray->begin(), tray->end());
  }
  return out;
}

bool SetReport::Reads(int n) const {
  const auto it = numbered.find(n);
  return n <= diskCount && it != numbered.end() && disks[it->second].readable;
}

void ReadDirectory(DiskInfo& d, DiskReading& out) {
  const std::string name = ImageName(d);
  std::vector<std::string>& problems = out.problems;
  try {
    out.disk = pc::fat::MountDisk(d.image, pc::fat::DiskUse::kTool);
  } catch (const pc::CriticalError& e) {
    problems.push_back(pc::cp437::ShownHost(e.cause));
    return;
  }
  const pc::fat::FileDevice& device = *out.disk.device;
  pc::fat::Volume& volume = *out.disk.volume;
  const pc::fat::Bpb& bpb = volume.bpb();
  if (device.SectorCount() < bpb.totalSectors) {
    std::error_code ec;
    const uint64_t held = device.IsBlockDevice()
                              ? uint64_t{device.SectorCount()} * pc::fat::kSectorSize
                              : fs::file_size(d.image, ec);
    problems.push_back(name + " is cut short: it holds " + GroupedDigits(held) +
                       " bytes of the disk's " +
                       GroupedDigits(uint64_t{bpb.totalSectors} * pc::fat::kSectorSize));
  }
  std::vector<pc::DirEntry>& list = out.list;
  try {
    std::optional<pc::Name83> label;
    volume.GetLabel(label);
    if (label) {
      d.label = pc::cp437::Shown(pc::fat::TrimmedLabel(*label));
      d.number = SetLabelNumber(pc::fat::NameText(*label), d.last);
      d.recovery = LabelNumber(pc::fat::NameText(*label), kRecoveryWord);
    }
    const uint16_t code = volume.List({}, list);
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
  d.rootFull = volume.RootFull();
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
    const std::string text = OneNameText(one);
    problems.push_back(name + " " + text);
    d.oneNames.push_back(text);
    hidden.insert(one.hidden.begin(), one.hidden.end());
  }
  for (const pc::DirEntry* e : files) {
    if (hidden.count(e) != 0) continue;
    out.files.push_back(DiskFile{*e, pc::dosname::ToText(e->name),
                                 pc::cp437::Shown(pc::dosname::ToText(e->name, e->caseFlags)),
                                 out.files.size()});
  }
  d.blank = files.empty() && !folders && d.number == 0;
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const DiskFile& a, const DiskFile& b) { return a.name < b.name; });
}

void ReadFiles(const DiskInfo& d, DiskReading& reading, const std::vector<Part>& parts,
               const SetJoin* join, PartSink* sink, bool volumeFaulted) {
  const std::string name = ImageName(d);
  // In the directory's order, as the disk holds them.
  std::vector<size_t> order(reading.files.size());
  for (size_t i = 0; i < order.size(); ++i) order[reading.files[i].at] = i;
  for (const size_t i : order) {
    const DiskFile& f = reading.files[i];
    const Part* part = i < parts.size() && join ? &parts[i] : nullptr;
    std::string fault;
    if (!pc::dosname::IsValidName(f.entry.name)) {
      reading.problems.push_back(name + " holds a file named '" + f.shown +
                                 "', which is no plain DOS name: the restore stops there");
      fault = "it is no plain DOS name";
    } else {
      const Unread unread = ReadWhole(*reading.disk.volume, f.entry, volumeFaulted,
                                      [&](uint64_t pos, const uint8_t* data, uint32_t n) {
                                        if (part && sink)
                                          sink->Bytes(*part, join->FileOf(*part), pos, data, n);
                                      });
      fault = unread.why;
      if (!fault.empty() && !unread.repeats)
        reading.problems.push_back(f.shown + " on " + name + " cannot be read whole: " + fault);
    }
    if (!fault.empty() && part && sink) sink->Fault(*part, join->FileOf(*part), name, fault);
  }
}

std::vector<Part> SetJoin::Disk(int n, const DiskInfo& d, const std::vector<DiskFile>& files) {
  if (lastDisk_ != n - 1) Gap();
  std::vector<Part> parts;
  if (files.empty()) {
    problems_.push_back(Where(d, n) +
                        " holds no file: the restore does not take it and waits there");
  }
  bool continued = false;
  for (size_t i = 0; i < files.size(); ++i) {
    const DiskFile& f = files[i];
    const pc::Name83 key = pc::dosname::Upper(f.entry.name);
    auto known = byName_.find(key);
    // Only the first file of a disk goes on from the disk before.
    if (i == 0 && n > 1 && f.name == lastName_ && known != byName_.end()) {
      SetFile& whole = files_[known->second];
      parts.push_back(Part{known->second, whole.size, whole.generation});
      whole.size += f.entry.size;
      whole.lastDisk = n;
      whole.endsDisk = i + 1 == files.size();
      continued = true;
      continue;
    }
    if (known != byName_.end()) {
      SetFile& earlier = files_[known->second];
      problems_.push_back(f.shown + " on " + Where(d, n) + " does not continue the " + f.shown +
                          " of " + DiskRange(earlier.firstDisk, earlier.lastDisk) +
                          ": the restore writes it anew, and the earlier one is lost");
      earlier = SetFile{
          f.shown, key, f.entry.size, n, n, i + 1 == files.size(), earlier.generation + 1, i == 0};
      parts.push_back(Part{known->second, 0, earlier.generation});
      continue;
    }
    byName_[key] = files_.size();
    parts.push_back(Part{files_.size(), 0, 0});
    files_.push_back(SetFile{f.shown, key, f.entry.size, n, n, i + 1 == files.size(), 0, i == 0});
  }
  // The backup goes on with the same file on the next disk unless the
  // root directory had no entry left for it.
  if (n > 1 && !lastName_.empty() && !continued && !lastRootFull_) {
    uncontinued_.push_back({n - 1, lastShown_});
  }
  lastName_ = files.empty() ? std::string() : files.back().name;
  lastShown_ = files.empty() ? std::string() : files.back().shown;
  lastRootFull_ = d.rootFull;
  lastDisk_ = n;
  return parts;
}

void SetJoin::Gap() {
  lastName_.clear();
  lastDisk_ = 0;
}

std::string SetJoin::UncontinuedNote() const {
  if (uncontinued_.empty()) return {};
  const Uncontinued& first = uncontinued_.front();
  std::string note = "the last file of disk " + std::to_string(first.disk) + ", " + first.name +
                     ", is not continued on disk " + std::to_string(first.disk + 1) +
                     " as the backup continues it";
  if (uncontinued_.size() > 1) {
    std::vector<std::string> others;
    for (size_t i = 1; i < uncontinued_.size(); ++i)
      others.push_back(std::to_string(uncontinued_[i].disk));
    note += "; nor is the last file of disk" + std::string(others.size() > 1 ? "s " : " ") +
            InWords(others);
  }
  return note;
}

namespace {

// Each image opened and its root read; the same image named twice (or a
// tray and an image in it) is read once, the second marked repeated.
void ReadDirectories(const std::vector<fs::path>& images, SetReport& r,
                     std::vector<DiskReading>& reads) {
  reads.resize(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    DiskInfo d;
    d.image = images[i];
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
      ReadDirectory(d, reads[i]);
    }
    r.disks.push_back(std::move(d));
  }
}

// The disk of each number that the restore takes: the first image of the
// number; the number of the first LAST disk; and so the set's disk count.
void NumberDisks(SetReport& r) {
  for (size_t i = 0; i < r.disks.size(); ++i) {
    const DiskInfo& d = r.disks[i];
    if (d.number != 0 && !d.repeated) r.numbered.emplace(d.number, i);
  }
  for (const auto& [number, index] : r.numbered) {
    if (r.disks[index].last) {
      r.lastNumber = number;
      break;
    }
  }
  if (!r.numbered.empty())
    r.diskCount = r.lastNumber != 0 ? r.lastNumber : r.numbered.rbegin()->first;
}

// The set's files joined disk by disk, each disk's parts beside it (none
// for a disk the restore does not take).
std::vector<std::vector<Part>> JoinFiles(SetReport& r, const std::vector<DiskReading>& reads,
                                         SetJoin& join) {
  std::vector<std::vector<Part>> parts(r.disks.size());
  for (int n = 1; n <= r.diskCount; ++n) {
    if (!r.Reads(n)) {
      join.Gap();
      continue;
    }
    const size_t i = r.numbered.at(n);
    parts[i] = join.Disk(n, r.disks[i], reads[i].files);
  }
  return parts;
}

// Each disk's volume checked and every cluster of its files read, once.
void ReadContents(SetReport& r, std::vector<DiskReading>& reads,
                  const std::vector<std::vector<Part>>& parts, const SetJoin& join,
                  PartSink* sink) {
  for (size_t i = 0; i < r.disks.size(); ++i) {
    if (!r.disks[i].readable || r.disks[i].repeated) continue;
    const bool faulted = CheckVolume(r.disks[i], reads[i]);
    ReadFiles(r.disks[i], reads[i], parts[i], &join, sink, faulted);
  }
}

// What each image is to the set: its own faults, a blank or foreign disk,
// a number given twice.
void TellDisks(SetReport& r, const std::vector<DiskReading>& reads) {
  size_t trailing = r.disks.size();
  // Blank images after the last image that is anything else: a backup
  // leaves them in its tray.
  while (trailing > 0 && (r.disks[trailing - 1].blank || r.disks[trailing - 1].recovery != 0))
    --trailing;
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
    if (d.readable && d.recovery != 0) {
      r.notes.push_back(name + " is a recovery disk (" + d.label + "), not part of this set");
    } else if (d.readable && d.number == 0) {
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
    const size_t taken = r.numbered.at(d.number);
    if (taken != i) {
      r.problems.push_back("disk " + std::to_string(d.number) + " is there twice: " +
                           Named(r.disks[taken]) + " and " + Named(d) + "; the second is left out");
    }
  }
}

// Out of sequence: the restore asks for the disks by number, and a tray
// gives them in name order.
void TellSequence(SetReport& r) {
  const DiskInfo* before = nullptr;
  for (size_t i = 0; i < r.disks.size(); ++i) {
    const DiskInfo& d = r.disks[i];
    if (d.number == 0 || d.repeated || r.numbered.at(d.number) != i) continue;
    if (before && d.number < before->number) {
      r.problems.push_back("the disks are out of sequence: " + Named(d) + " comes after " +
                           Named(*before));
    }
    before = &d;
  }
}

// The end of the set: the restore reads no disk after the first LAST one;
// the numbers missing before it, as ranges.
void TellEnd(SetReport& r) {
  for (const auto& [number, index] : r.numbered) {
    if (r.lastNumber != 0 && number > r.lastNumber) {
      r.notes.push_back(Named(r.disks[index]) +
                        " is not part of this set: it follows the LAST disk " +
                        std::to_string(r.lastNumber) + ", and the restore never reads it");
    }
  }
  for (int n = 1; n <= r.diskCount; ++n) {
    if (r.numbered.count(n)) continue;
    int m = n;
    while (m + 1 <= r.diskCount && !r.numbered.count(m + 1)) ++m;
    r.problems.push_back(DiskRange(n, m) + (n == m ? " is" : " are") +
                         " missing: the restore stops there and waits for it");
    n = m;
  }
  if (r.lastNumber == 0) {
    r.problems.push_back("no disk is labelled LAST: after disk " + std::to_string(r.diskCount) +
                         " the restore asks for disk " + std::to_string(r.diskCount + 1) +
                         " (the backup was stopped, or the last disk is missing)");
  }
}

// A backup labels its disks one after another: a label older than the one
// of the disk before may come from another set.
void TellStamps(SetReport& r) {
  const DiskInfo* stamped = nullptr;
  int stampedNumber = 0;
  for (const auto& [number, index] : r.numbered) {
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
}

}  // namespace

SetReport CheckSet(const std::vector<fs::path>& images, PartSink* sink) {
  SetReport r;
  std::vector<DiskReading> reads;
  ReadDirectories(images, r, reads);
  NumberDisks(r);
  SetJoin join;
  const std::vector<std::vector<Part>> parts = JoinFiles(r, reads, join);
  ReadContents(r, reads, parts, join, sink);
  TellDisks(r, reads);
  if (r.numbered.empty()) {
    r.problems.push_back("no image is a disk of a backup set");
    return r;
  }
  TellSequence(r);
  TellEnd(r);
  TellStamps(r);
  r.problems.insert(r.problems.end(), join.problems().begin(), join.problems().end());
  if (std::string note = join.UncontinuedNote(); !note.empty()) r.notes.push_back(note);
  r.files = join.files();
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
  // The disks of the set as found, not the numbers they reach.
  const auto found = std::count_if(r.numbered.begin(), r.numbered.end(),
                                   [&](const auto& n) { return n.first <= r.diskCount; });
  out += Plural(static_cast<uint64_t>(found), "disk", "disks") + ", " +
         Plural(r.files.size(), "file", "files") + ", " + GroupedDigits(r.bytes) + " bytes";
  if (!r.complete()) out += "; " + Plural(r.problems.size(), "problem", "problems");
  return out + "\n";
}

}  // namespace setcheck
