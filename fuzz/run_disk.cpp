// Fuzz target: a whole backup or restore run with an arbitrary disk in
// drive A: (the disk a user puts in may be anything).
//
// Input: flags (bit 0 back up, else restore; bits 1-2 the pattern; bit 3 a
// write-protected drive; bit 4 the monochrome colours; bit 5 two disks;
// bit 6 more working files; bit 7 a restore that passes over the disks
// without a file of the pattern), the count of key bytes (0 to 63) and those
// bytes (fuzz::KeySteps; Alt-F4 stands for the machine action {next A});
// with more working files their count (0 to 7) and for each its name's
// length (0 to 12), its name and its size in hundreds of bytes; with two
// disks the length of the first image in 16-byte units (2 bytes); then the
// disk images (fuzz::ImageSectors), put into the drive as a list of image
// files (a restore's drive goes round past the last). The working
// directory and the images are made afresh for every input.
//
// The program's end, a fatal error and keys running out are expected
// answers. Findings: a crash, a hang, a file written outside the working
// directory or beside the images, a disk the run did not use (as its drive
// tells) that is not as the input made it, and a run that reports success
// while no set among the disks it used (found by the labels: a script may
// skip any disk) holds what the working directory holds - unless the user
// was asked to erase a disk with a set's label, which may leave a backup's
// set with a gap of the user's making. With
// FUZZ_SHOW_SCREEN set in the environment, the last screen of each run and
// the disks and sets checked go to stderr.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "backup/prepare.h"
#include "control/startup.h"
#include "disk/guard.h"
#include "frontend/headless/headless.h"
#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/drive.h"
#include "platform/dos_names.h"
#include "platform/drives/floppy.h"
#include "platform/fat/block_device.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "platform/machine.h"
#include "screen/video.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "run_disk: %s\n", what.c_str());
  std::abort();
}

struct Pattern {
  const char* text;
  const char* blankPadded;  // its 8.3 form, wildcards as "?"
};

pc::Name83 Padded(const char* text) {
  pc::Name83 n;
  for (size_t i = 0; i < n.size(); ++i) n[i] = text[i];
  return n;
}

const std::array<Pattern, 4>& Patterns() {
  static const std::array<Pattern, 4> patterns = {{
      {"*.*", "???????????"},
      {"*.DAT", "????????DAT"},
      {"A*.*", "A??????????"},
      {"BIG.DAT", "BIG     DAT"},
  }};
  return patterns;
}

std::string ScreenRow(const pc::Machine& m, int row) {
  std::string text;
  for (int c = 1; c <= m.Columns(); ++c) text += static_cast<char>(m.Cell(row, c) & 0xFF);
  return text;
}

bool Shows(const pc::Machine& m, const std::string& text) {
  for (int r = 1; r <= pc::Machine::kRows; ++r) {
    if (ScreenRow(m, r).find(text) != std::string::npos) return true;
  }
  return false;
}

// A whole file of the disk; nullopt when it cannot be read.
std::optional<std::string> DiskFile(pc::fat::Volume& v, const pc::Name83& name) {
  pc::fat::FileHandle h;
  if (v.Open({}, name, false, h) != pc::doserr::kOk) return std::nullopt;
  std::string data(pc::fat::Volume::Length(h), '\0');
  uint32_t done = 0;
  v.Read(h, 0, data.data(), static_cast<uint32_t>(data.size()), done);
  if (done != data.size()) return std::nullopt;
  return data;
}

// A whole file of the working directory through the emulated DOS; nullopt
// when it cannot be opened.
std::optional<std::string> WorkFile(const std::string& dosName) {
  uint16_t handle = 0;
  const std::string path = "C:\\" + dosName;
  if (!pc::dos::Open(path.c_str(), 0, handle).ok) return std::nullopt;
  std::string data;
  std::array<char, 4096> buf{};
  for (;;) {
    uint16_t done = 0;
    if (!pc::dos::Read(handle, buf.data(), static_cast<uint16_t>(buf.size()), done).ok) break;
    if (done == 0) break;
    data.append(buf.data(), done);
  }
  pc::dos::Close(handle);
  return data;
}

// The files of the disk's root: DOS name to the stored name; the names
// that stand twice are left out and counted in doubled.
std::map<std::string, pc::Name83> DiskFiles(pc::fat::Volume& v, int& doubled) {
  std::vector<pc::DirEntry> entries;
  std::map<std::string, pc::Name83> files;
  doubled = 0;
  if (v.List({}, entries) != pc::doserr::kOk) return files;
  for (const pc::DirEntry& e : entries) {
    if ((e.attributes & (pc::attr::kVolume | pc::attr::kDirectory)) != 0) continue;
    const std::string name = pc::dosname::ToText(pc::dosname::Upper(e.name));
    if (!files.emplace(name, e.name).second) ++doubled;
  }
  return files;
}

std::string LabelOf(pc::fat::Volume& v) {
  std::optional<pc::Name83> label;
  v.GetLabel(label);
  return label ? pc::fat::TrimmedLabel(*label) : "";
}

// A disk the run used, opened again after the run.
struct UsedDisk {
  std::unique_ptr<pc::fat::FileDevice> device;
  std::unique_ptr<pc::fat::Volume> volume;
  std::string label;
};

// The sets among the disks, each in the order of its labels: a disk
// labelled LAST1, or one labelled DISK1 and one labelled LAST2 (the only
// sets two images can hold). Empty when the labels form no set.
std::vector<std::vector<pc::fat::Volume*>> SetsAmong(const std::vector<UsedDisk>& disks) {
  std::vector<std::vector<pc::fat::Volume*>> sets;
  for (const UsedDisk& d : disks) {
    if (d.label == "LAST1") sets.push_back({d.volume.get()});
  }
  for (const UsedDisk& first : disks) {
    for (const UsedDisk& last : disks) {
      if (first.label == "DISK1" && last.label == "LAST2") {
        sets.push_back({first.volume.get(), last.volume.get()});
      }
    }
  }
  return sets;
}

// True when the image file holds just what WriteImage wrote for the input:
// its bytes, then zeros.
bool ImageUnchanged(const fs::path& image, std::string_view input) {
  std::ifstream in(image, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t length = std::max(
      size_t{fuzz::ImageSectors(reinterpret_cast<const uint8_t*>(input.data()), input.size())} *
          pc::fat::kSectorSize,
      input.size());
  if (bytes.size() != length) return false;
  if (bytes.compare(0, input.size(), input) != 0) return false;
  return bytes.find_first_not_of('\0', input.size()) == std::string::npos;
}

// The names of the working files that DOS finds for the pattern, each
// once; a name found twice is a finding.
std::set<std::string> WorkFiles(const Pattern& pattern) {
  std::array<uint8_t, 64> dta{};
  pc::dos::SetDta(dta.data());
  std::set<std::string> names;
  const std::string spec = std::string("C:\\") + pattern.text;
  for (pc::dos::Result r = pc::dos::FindFirst(spec.c_str(), 0x27); r.ok; r = pc::dos::FindNext()) {
    const std::string name(reinterpret_cast<const char*>(dta.data() + 30));
    if (!names.insert(name).second) Finding("the working directory lists " + name + " twice");
  }
  return names;
}

// After "BACK UP SUCCESSFUL": the set holds exactly the matching working
// files, each as its parts joined in disk order. Answers what is wrong;
// empty when nothing.
std::string BackupFault(const std::vector<pc::fat::Volume*>& set, const Pattern& pattern) {
  std::map<std::string, std::string> joined;
  for (pc::fat::Volume* v : set) {
    int doubled = 0;
    const auto files = DiskFiles(*v, doubled);
    if (doubled != 0) return "a successful backup wrote a name twice on one disk";
    for (const auto& [name, stored] : files) {
      const std::optional<std::string> part = DiskFile(*v, stored);
      if (!part) return "a part of " + name + " cannot be read";
      joined[name] += *part;
    }
  }
  std::set<std::string> names;
  for (const auto& [name, data] : joined) names.insert(name);
  if (names != WorkFiles(pattern)) {
    return "after a successful backup the disks hold other files than the pattern's";
  }
  for (const auto& [name, data] : joined) {
    if (data != WorkFile(name)) return name + " on the disks differs from its source";
  }
  return "";
}

// After "RESTORE SUCCESSFUL": every matching file of the set is in the
// working directory as the set holds it - a file that goes on from one disk
// to the next joined, any other as its disk holds it. A set with a name
// twice on a disk or a part that cannot be read is not checked. Answers
// what is wrong; empty when nothing.
std::string RestoreFault(const std::vector<pc::fat::Volume*>& set, const Pattern& pattern) {
  const pc::Name83 wanted = Padded(pattern.blankPadded);
  std::map<std::string, std::string> expected;
  std::string lastName;
  for (size_t k = 0; k < set.size(); ++k) {
    int doubled = 0;
    const auto files = DiskFiles(*set[k], doubled);
    if (doubled != 0) return "";
    for (const auto& [name, stored] : files) {
      if (!pc::dosname::Matches(wanted, stored)) continue;
      const std::optional<std::string> part = DiskFile(*set[k], stored);
      if (!part) return "";
      if (k > 0 && name == lastName) {
        expected[name] += *part;
      } else {
        expected[name] = *part;
      }
      lastName = name;
    }
  }
  for (const auto& [name, data] : expected) {
    const std::optional<std::string> restored = WorkFile(name);
    if (!restored) return "a successful restore did not write " + name;
    if (*restored != data) return "the restored " + name + " differs from the set's";
  }
  return "";
}

// The script's Alt-F4 keys stand for the machine action {next A}.
void NextDiskOnAltF4(std::vector<pc::ScriptStep>& steps) {
  for (pc::ScriptStep& step : steps) {
    const pc::Key* key = std::get_if<pc::Key>(&step.what);
    if (key && key->ch == 0 && key->scan == 0x6B) {
      step.what = pc::DriveAction{pc::DriveActionKind::kNext, 'A', {}};
    }
  }
}

// The label of the disk image; empty when it has none or cannot be read.
std::string LabelOfImage(const fs::path& image) {
  try {
    pc::fat::FileDevice device(image);
    pc::fat::Volume volume(device);
    return LabelOf(volume);
  } catch (const pc::CriticalError&) {
    return "";
  }
}

// Hands every call on to the key script's front end, and at each wait for
// a key notes whether the user is asked to erase a disk that bears a set's
// label (DISK or LAST and more). A backup asks so for the full disk left in
// the drive, which nothing tells from a fresh one: confirmed, that disk of
// the set is erased and taken into the set again under the next number, so
// the set has a gap of the user's making.
class SetDiskEraseWatch : public pc::FrontEnd {
 public:
  SetDiskEraseWatch(pc::FrontEnd& inner, const pc::FloppyDrive& drive)
      : inner_(inner), drive_(drive) {}

  void Poll(pc::Machine& m) override { inner_.Poll(m); }
  void WaitForKey(pc::Machine& m) override {
    if (!asked_ && Shows(m, "drive A: already holds files.")) {
      const std::string label = LabelOfImage(drive_.CurrentImage());
      asked_ = label.rfind("DISK", 0) == 0 || label.rfind("LAST", 0) == 0;
    }
    inner_.WaitForKey(m);
  }
  void TimedWait(pc::Machine& m, int ms) override { inner_.TimedWait(m, ms); }

  // True once the user was asked to erase a disk with a set's label.
  bool Asked() const { return asked_; }

 private:
  pc::FrontEnd& inner_;
  const pc::FloppyDrive& drive_;
  bool asked_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const uint8_t flags = in.Byte();
  const bool backup = (flags & 1) != 0;
  const Pattern& pattern = Patterns()[(flags >> 1) & 3];
  const bool readOnly = (flags & 8) != 0;
  const bool mono = (flags & 16) != 0;
  const bool twoDisks = (flags & 32) != 0;
  const bool moreFiles = (flags & 64) != 0;
  const bool skipUnmatched = !backup && (flags & 128) != 0;
  std::vector<pc::ScriptStep> steps = fuzz::KeySteps(in, in.Byte() % 64);
  NextDiskOnAltF4(steps);
  // Working files of the input: a name (up to 12 bytes) and a size each.
  std::vector<std::pair<std::string, size_t>> extra(moreFiles ? in.Byte() % 8 : 0);
  for (auto& [name, length] : extra) {
    name = std::string(in.Bytes(in.Byte() % 13));
    for (char& c : name) c = (c == '/' || c == '\0') ? '_' : c;
    length = size_t{in.Byte()} * 100;
  }
  std::vector<std::string_view> disks;
  if (twoDisks) disks.push_back(in.Bytes(size_t{in.Word()} * 16));
  disks.push_back(in.Rest());

  const fs::path& root = fuzz::ProcessTempDir("run-disk");
  const fs::path work = root / "work";
  fuzz::EmptyDirectory(root);
  fs::create_directory(work);
  fuzz::FillWorkDir(work);
  for (const auto& [name, length] : extra) {
    if (name.empty() || name == "." || name == "..") continue;
    std::string contents(length, '\0');
    for (size_t i = 0; i < length; ++i) contents[i] = static_cast<char>(name[i % name.size()] + i);
    fuzz::WriteFile(work / name, contents);
  }
  const fs::path& imageDir = fuzz::ProcessTempDir("run-disk-images");
  fuzz::EmptyDirectory(imageDir);
  std::vector<fs::path> images;
  for (size_t k = 0; k < disks.size(); ++k) {
    images.push_back(imageDir / ("disk" + std::to_string(k + 1) + ".img"));
    if (!fuzz::WriteImage(images.back(), reinterpret_cast<const uint8_t*>(disks[k].data()),
                          disks[k].size())) {
      Finding("cannot write the image file");
    }
  }

  pc::MachineConfig config;
  config.workDir = work;
  config.dataDirs = {FUZZ_DATA_DIR};
  config.skipUnmatched = skipUnmatched;
  pc::Machine machine(config);
  ResetVideoState();
  ResetStartUp();
  ResetDiskServices();
  ResetBackup();
  auto drive = std::make_unique<pc::FloppyDrive>(
      'A', images,
      pc::FloppyOptions{.run = backup ? pc::DriveRun::kBackup : pc::DriveRun::kRestore});
  if (readOnly) drive->Protect(true);
  const pc::FloppyDrive& floppy = *drive;
  pc::MountDrive('A', std::move(drive));
  const std::string tail =
      std::string("A ") + (backup ? "B " : "R ") + pattern.text + (mono ? " /B" : "");
  machine.SetCommandTail(tail);
  pc::HeadlessFrontEnd script(std::move(steps));
  SetDiskEraseWatch frontEnd(script, floppy);
  machine.SetFrontEnd(&frontEnd);

  bool ended = false;
  try {
    ProgramEntry();
  } catch (const pc::ProgramEnd&) {
    ended = true;
  } catch (const pc::FatalError&) {
  } catch (const pc::KeysExhausted&) {
  }
  machine.SetFrontEnd(nullptr);
  try {
    pc::files::CloseAll();
  } catch (const pc::FatalError&) {
  }

  if (std::getenv("FUZZ_SHOW_SCREEN") != nullptr) {
    for (int r = 1; r <= pc::Machine::kRows; ++r) {
      std::fprintf(stderr, "%s\n", ScreenRow(machine, r).c_str());
    }
  }
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() != work) {
      Finding("a run wrote " + it->path().string() + " outside its directory");
    }
  }
  for (fs::directory_iterator it(imageDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::find(images.begin(), images.end(), it->path()) == images.end()) {
      Finding("a run wrote " + it->path().string() + " beside the disk images");
    }
  }
  // The disks the run used, in the order of their first use; a disk it
  // never used is as the input made it.
  const std::vector<pc::UsedDisk> used = floppy.UsedDisks();
  for (size_t k = 0; k < images.size(); ++k) {
    if (std::none_of(used.begin(), used.end(),
                     [&](const pc::UsedDisk& u) { return u.image == images[k]; }) &&
        !ImageUnchanged(images[k], disks[k])) {
      Finding("a run changed " + images[k].filename().string() + ", which it did not use");
    }
  }
  if (!ended) return 0;
  const bool backedUp = backup && Shows(machine, "BACK UP SUCCESSFUL");
  const bool restored = !backup && Shows(machine, "RESTORE SUCCESSFUL");
  if (!backedUp && !restored) return 0;
  // The user may have had a disk of the set erased and written again.
  if (backedUp && frontEnd.Asked()) {
    if (std::getenv("FUZZ_SHOW_SCREEN") != nullptr) {
      std::fprintf(stderr, "not checked: a disk with a set's label was to be erased\n");
    }
    return 0;
  }
  // The set is found by its labels among the disks the run used (a key
  // script may have skipped any of them, the first too); one of the sets
  // there holds what the run copied. A disk that cannot be read now is in
  // no set: the run may have found it so and gone on without it.
  std::vector<UsedDisk> usedDisks;
  for (const pc::UsedDisk& use : used) {
    const fs::path& image = use.image;
    UsedDisk d;
    try {
      d.device = std::make_unique<pc::fat::FileDevice>(image);
      d.volume = std::make_unique<pc::fat::Volume>(*d.device);
      d.label = LabelOf(*d.volume);
    } catch (const pc::CriticalError&) {
      continue;
    }
    usedDisks.push_back(std::move(d));
  }
  const std::vector<std::vector<pc::fat::Volume*>> sets = SetsAmong(usedDisks);
  if (std::getenv("FUZZ_SHOW_SCREEN") != nullptr) {
    std::fprintf(stderr, "the run used %zu disks; %zu sets among them\n", used.size(), sets.size());
  }
  if (sets.empty()) {
    Finding(std::string("a successful ") + (backup ? "backup" : "restore") +
            " used no whole set (LAST1, or DISK1 and LAST2)");
  }
  std::string fault;
  for (const std::vector<pc::fat::Volume*>& set : sets) {
    try {
      fault = backup ? BackupFault(set, pattern) : RestoreFault(set, pattern);
    } catch (const pc::CriticalError& e) {
      fault = "a disk of the set of a successful run cannot be read: " + e.cause;
    }
    if (fault.empty()) return 0;
  }
  Finding(fault);
}
