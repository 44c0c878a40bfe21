#include "set_check.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/drive.h"
#include "platform/fat/block_device.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "platform/machine.h"

namespace setcheck {

namespace {

namespace fs = std::filesystem;

// The largest disk number: the restore counts the disks in 16 bits.
constexpr int kMaxDiskNumber = 32767;

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Plural(uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool IsImageName(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(pc::fat::UpperAscii(static_cast<uint8_t>(c)));
  return ext == ".IMG";
}

std::string Utf8(const std::string& cp437) {
  std::string out;
  for (char c : cp437) out += pc::Cp437ToUtf8(static_cast<uint8_t>(c));
  return out;
}

// The number n when the 11 label characters are exactly the restore's
// DISK or LAST label for n ("DISK" or "LAST", n in decimal without blanks
// or leading zeros, blanks to 11 characters); 0 otherwise.
int SetLabelNumber(const std::string& text, bool& last) {
  last = false;
  if (text.size() != 11) return 0;
  const std::string word = text.substr(0, 4);
  if (word != "DISK" && word != "LAST") return 0;
  size_t end = text.find(' ', 4);
  if (end == std::string::npos) end = text.size();
  const std::string digits = text.substr(4, end - 4);
  if (text.find_first_not_of(' ', end) != std::string::npos) return 0;
  if (digits.empty() || digits[0] == '0') return 0;
  int n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || ptr != digits.data() + digits.size() || n < 1 || n > kMaxDiskNumber)
    return 0;
  last = word == "LAST";
  return n;
}

// "disk 2 (disk-002.img)".
std::string Where(const DiskInfo& d, int number) {
  return "disk " + std::to_string(number) + " (" + d.image.filename().string() + ")";
}

std::string Named(const DiskInfo& d) {
  return d.image.filename().string() + " (" + (d.label.empty() ? "no label" : d.label) + ")";
}

// A file of a disk as the restore lists it.
struct DiskFile {
  std::string name;   // "NAME.EXT" in capitals, the restore's order key
  std::string shown;  // with the lower-case flags applied
  uint32_t size = 0;
};

// Reads one image: its label, its files in the restore's order and what its
// volume check finds. Device faults and a bad boot sector become problems.
void ReadDisk(DiskInfo& d, std::vector<DiskFile>& files, std::vector<std::string>& problems,
              std::vector<std::string>& notes) {
  const std::string name = d.image.filename().string();
  std::error_code ec;
  if (!fs::exists(d.image, ec)) {
    problems.push_back(d.image.string() + ": no such image");
    return;
  }
  if (fs::is_directory(d.image, ec)) {
    problems.push_back(d.image.string() + " is a folder, not a disk image");
    return;
  }
  std::unique_ptr<pc::fat::FileDevice> device;
  std::unique_ptr<pc::fat::Volume> volume;
  try {
    device = std::make_unique<pc::fat::FileDevice>(d.image);
    volume = std::make_unique<pc::fat::Volume>(*device);
  } catch (const pc::CriticalError& e) {
    problems.push_back(
        name +
        (e.code == pc::crit::kUnknownMedia ? " is not a FAT disk image (" : " cannot be read (") +
        e.cause + ")");
    return;
  }
  try {
    std::optional<pc::Name83> label;
    volume->GetLabel(label);
    if (label) {
      d.label = Utf8(pc::fat::TrimmedLabel(*label));
      d.number = SetLabelNumber(pc::fat::NameText(*label), d.last);
    }
    std::vector<pc::DirEntry> list;
    const uint16_t code = volume->List({}, list);
    if (code != 0) {
      problems.push_back(name + ": the root directory cannot be read (DOS error " +
                         std::to_string(code) + ")");
      return;
    }
    for (const pc::DirEntry& e : list) {
      if (e.attributes & pc::attr::kVolume) continue;
      if (e.attributes & pc::attr::kDirectory) {
        notes.push_back(name + " holds the folder " + pc::fat::FormatName83(e.name) +
                        ", which the restore leaves alone");
        continue;
      }
      files.push_back(DiskFile{pc::fat::FormatName83(e.name),
                               pc::fat::FormatName83(e.name, e.caseFlags), e.size});
    }
    std::sort(files.begin(), files.end(),
              [](const DiskFile& a, const DiskFile& b) { return a.name < b.name; });
    for (const std::string& p : volume->Check()) problems.push_back(name + ": " + p);
    if (const auto bad = pc::fat::BadClusters(*device); !bad.empty()) {
      notes.push_back(name + " has " + Plural(bad.size(), "cluster", "clusters") +
                      " marked bad, which no file uses");
    }
    d.readable = true;
    d.files = static_cast<int>(files.size());
    for (const DiskFile& f : files) d.bytes += f.size;
  } catch (const pc::CriticalError& e) {
    problems.push_back(name + " cannot be read (" + e.cause + ")");
  }
}

// "disk 4" or "disks 4-6".
std::string DiskRange(int first, int last) {
  return first == last ? "disk " + std::to_string(first)
                       : "disks " + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

std::vector<fs::path> SetImages(const std::vector<std::string>& args,
                                std::vector<std::string>& problems) {
  std::vector<fs::path> out;
  for (const std::string& arg : args) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      out.emplace_back(arg);
      continue;
    }
    std::vector<fs::path> tray;
    for (fs::directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (IsImageName(it->path()) && !it->is_directory(fec)) tray.push_back(it->path());
    }
    if (ec) problems.push_back("the tray " + arg + " cannot be read: " + ec.message());
    std::sort(tray.begin(), tray.end(), [](const fs::path& a, const fs::path& b) {
      return a.filename().string() < b.filename().string();
    });
    if (tray.empty() && !ec) problems.push_back("the tray " + arg + " holds no *.img image");
    out.insert(out.end(), tray.begin(), tray.end());
  }
  return out;
}

SetReport CheckSet(const std::vector<fs::path>& images) {
  SetReport r;
  std::vector<std::vector<DiskFile>> contents(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    DiskInfo d;
    d.image = images[i];
    ReadDisk(d, contents[i], r.problems, r.notes);
    if (d.readable && d.number == 0) {
      r.problems.push_back(d.image.filename().string() + " is " +
                           (d.label.empty() ? "not labelled" : "labelled \"" + d.label + "\"") +
                           ": no disk of a backup set (DISKn or LASTn)");
    }
    r.disks.push_back(std::move(d));
  }

  // The set's disks by number; a second image of a number is left out.
  std::map<int, size_t> byNumber;
  for (size_t i = 0; i < r.disks.size(); ++i) {
    const DiskInfo& d = r.disks[i];
    if (d.number == 0) continue;
    auto [it, fresh] = byNumber.emplace(d.number, i);
    if (!fresh) {
      r.problems.push_back("disk " + std::to_string(d.number) +
                           " is there twice: " + Named(r.disks[it->second]) + " and " + Named(d) +
                           "; the second is left out");
    }
  }
  if (byNumber.empty()) {
    r.problems.push_back("no image is a disk of a backup set");
    return r;
  }

  // Out of sequence: the restore asks for the disks by number, and a tray
  // gives them in name order.
  const DiskInfo* before = nullptr;
  for (const auto& d : r.disks) {
    if (d.number == 0) continue;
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

  // The files, disk by disk as the restore writes them.
  std::map<std::string, size_t> seen;  // name -> index in r.files
  std::string lastName;                // the last file of the disk before, when that disk is read
  for (int n = 1; n <= r.diskCount; ++n) {
    auto it = byNumber.find(n);
    if (it == byNumber.end()) {
      lastName.clear();
      continue;
    }
    const DiskInfo& d = r.disks[it->second];
    const std::vector<DiskFile>& files = contents[it->second];
    if (!d.readable) {
      lastName.clear();
      continue;
    }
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
    if (n > 1 && !lastName.empty() && !continued) {
      r.notes.push_back("the last file of disk " + std::to_string(n - 1) + ", " + lastName +
                        ", is not continued on disk " + std::to_string(n) +
                        " as the backup continues it");
    }
    lastName = files.empty() ? std::string() : files.back().name;
  }
  for (const SetFile& f : r.files) r.bytes += f.size;
  return r;
}

std::string ReportText(const SetReport& r) {
  std::string out;
  char line[256];
  for (const DiskInfo& d : r.disks) {
    if (!d.readable) continue;
    std::snprintf(line, sizeof line, "%-20s %-11s %s, %s bytes\n", d.image.filename().c_str(),
                  d.label.empty() ? "(no label)" : d.label.c_str(),
                  Plural(static_cast<uint64_t>(d.files), "file", "files").c_str(),
                  Grouped(d.bytes).c_str());
    out += line;
  }
  if (!r.files.empty()) out += "\n";
  for (const SetFile& f : r.files) {
    std::snprintf(line, sizeof line, "%-12s %14s bytes  %s\n", f.name.c_str(),
                  Grouped(f.size).c_str(), DiskRange(f.firstDisk, f.lastDisk).c_str());
    out += line;
  }
  if (!r.problems.empty() || !r.notes.empty()) out += "\n";
  for (const std::string& p : r.problems) out += "Problem: " + p + "\n";
  for (const std::string& n : r.notes) out += "Note: " + n + "\n";
  out += r.complete() ? "Set complete: " : "Set NOT complete: ";
  out += Plural(static_cast<uint64_t>(r.diskCount), "disk", "disks") + ", " +
         Plural(r.files.size(), "file", "files") + ", " + Grouped(r.bytes) + " bytes";
  if (!r.complete()) out += "; " + Plural(r.problems.size(), "problem", "problems");
  return out + "\n";
}

}  // namespace setcheck
