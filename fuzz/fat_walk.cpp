// Fuzz target: an arbitrary disk image, mounted and walked.
//
// The image (see fuzz::ImageSectors) is mounted three ways: read-only on the FAT
// volume code, where every directory is listed and every file read to its
// end; on a writable copy, where a file is created, written, cut, read back
// and deleted, the label is set, and the change script that the boot
// sector's code area holds is run (see RunScript); and as an image file in floppy drive A:
// of an emulated PC, where the DOS searches, reads, writes and the disk
// services go over it (an input of odd length has the drive's write-protect
// tab on). A device fault
// (CriticalError) and a fatal error of the program are expected answers to
// a bad disk; a crash, a hang or data that does not read back is a finding.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/drive_services.h"
#include "disk/guard.h"
#include "disk/queries.h"
#include "disk/rdfile.h"
#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/drive.h"
#include "platform/dos_names.h"
#include "platform/drives/floppy.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "platform/machine.h"

namespace {

using pc::CriticalError;
using pc::DirEntry;
using pc::DirPath;
using pc::Name83;
using pc::fat::FileHandle;
using pc::fat::Volume;

// Limits that keep one input fast however the image nests and cross-links.
constexpr int kMaxDepth = 8;
constexpr size_t kMaxDirs = 64;
constexpr size_t kMaxFiles = 64;
constexpr uint64_t kMaxBytesRead = uint64_t{8} << 20;
constexpr uint32_t kReadChunk = 65536;

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "fat_walk: %s\n", what.c_str());
  std::abort();
}

struct Budget {
  size_t dirs = 0;
  size_t files = 0;
  uint64_t bytes = 0;
};

bool IsDotEntry(const DirEntry& e) {
  return e.name[0] == '.';
}

// Reads the file to its end; the bytes read must add up to its length.
void ReadToEnd(Volume& v, const FileHandle& h, Budget& budget) {
  std::vector<uint8_t> buf(kReadChunk);
  const uint32_t length = Volume::Length(h);
  uint32_t pos = 0;
  for (;;) {
    if (budget.bytes >= kMaxBytesRead) return;
    uint32_t done = 0;
    const uint16_t code = v.Read(h, pos, buf.data(), kReadChunk, done);
    if (code != pc::doserr::kOk) Finding("a read failed with DOS error " + std::to_string(code));
    if (done > kReadChunk) Finding("a read answered more bytes than asked");
    budget.bytes += done;
    if (done == 0) break;
    pos += done;
  }
  if (pos != length) {
    Finding("a file of " + std::to_string(length) + " bytes read as " + std::to_string(pos));
  }
}

// Lists dir and everything below it, reading every file.
void WalkDir(Volume& v, const DirPath& dir, int depth, Budget& budget) {
  std::vector<DirEntry> entries;
  if (v.List(dir, entries) != pc::doserr::kOk) return;
  for (const DirEntry& e : entries) {
    if ((e.attributes & pc::attr::kVolume) != 0 || IsDotEntry(e)) continue;
    try {
      if ((e.attributes & pc::attr::kDirectory) != 0) {
        if (depth >= kMaxDepth || budget.dirs >= kMaxDirs) continue;
        ++budget.dirs;
        DirPath sub = dir;
        sub.push_back(e.name);
        WalkDir(v, sub, depth + 1, budget);
        continue;
      }
      if (budget.files++ >= kMaxFiles) continue;
      FileHandle h;
      if (v.Open(dir, e.name, false, h) != pc::doserr::kOk) continue;
      ReadToEnd(v, h, budget);
    } catch (const CriticalError&) {
      // A corrupt chain of this entry; the others are still walked.
    }
  }
}

// Everything the read-only walk does, on any volume.
void WalkVolume(Volume& v) {
  Budget budget;
  std::optional<Name83> label;
  v.GetLabel(label);
  (void)v.StandardFormat();
  (void)v.FreeClusters();
  WalkDir(v, {}, 0, budget);
  (void)v.Check();
}

Name83 NameOf(const char* text) {
  const std::optional<pc::dosname::ParsedName> n = pc::dosname::ParseName(text);
  if (!n) Finding(std::string("no 8.3 name: ") + text);
  return n->name;
}

// A file's contents as the volume must give them back.
struct Model {
  std::vector<uint8_t> bytes;
};

void ExpectContents(Volume& v, const FileHandle& h, const Model& model, const char* step) {
  if (Volume::Length(h) != model.bytes.size()) {
    Finding(std::string(step) + ": length " + std::to_string(Volume::Length(h)) + ", expected " +
            std::to_string(model.bytes.size()));
  }
  std::vector<uint8_t> back(model.bytes.size() + 16);
  uint32_t done = 0;
  v.Read(h, 0, back.data(), static_cast<uint32_t>(back.size()), done);
  back.resize(done);
  if (back != model.bytes) Finding(std::string(step) + ": the file does not read back");
}

void WriteModelled(Volume& v, const FileHandle& h, Model& model, uint32_t pos, uint32_t n,
                   uint8_t seed) {
  std::vector<uint8_t> data(n);
  for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  uint32_t done = 0;
  if (v.Write(h, pos, data.data(), n, done) != pc::doserr::kOk) Finding("a write was refused");
  if (done > n) Finding("a write answered more bytes than given");
  if (done == 0) return;
  if (model.bytes.size() < pos + size_t{done}) model.bytes.resize(pos + size_t{done}, 0);
  std::memcpy(model.bytes.data() + pos, data.data(), done);
}

// Creates, writes, cuts and deletes a file of a name that dir does not hold
// yet, checking what reads back after each step. Returns nothing; device
// faults throw CriticalError.
void ExerciseFile(Volume& v, const DirPath& dir, const Name83& name) {
  FileHandle h;
  if (v.Open(dir, name, false, h) != pc::doserr::kFileNotFound) return;
  if (v.Create(dir, name, pc::attr::kArchive, 0, h) != pc::doserr::kOk) return;
  Model model;
  const uint32_t cluster = v.ClusterBytes();
  WriteModelled(v, h, model, 0, 2 * cluster + 300, 1);
  ExpectContents(v, h, model, "after the first write");
  WriteModelled(v, h, model, static_cast<uint32_t>(model.bytes.size()) + 700, 100, 2);
  ExpectContents(v, h, model, "after a write past the end");
  WriteModelled(v, h, model, 100, 900, 3);
  ExpectContents(v, h, model, "after an overwrite");
  const uint32_t cut = std::min<uint32_t>(static_cast<uint32_t>(model.bytes.size()), cluster + 1);
  if (v.SetLength(h, cut) == pc::doserr::kOk) model.bytes.resize(cut);
  ExpectContents(v, h, model, "after a cut");
  const uint32_t grown = cut + 1000;
  if (v.SetLength(h, grown) == pc::doserr::kOk) model.bytes.resize(grown, 0);
  ExpectContents(v, h, model, "after an extension");

  FileHandle again;
  if (v.Open(dir, name, false, again) != pc::doserr::kOk) Finding("the new file cannot be opened");
  ExpectContents(v, again, model, "through a second handle");
  h = FileHandle{};
  again = FileHandle{};
  if (v.Delete(dir, name) != pc::doserr::kOk) Finding("the new file cannot be deleted");
  FileHandle gone;
  if (v.Open(dir, name, false, gone) != pc::doserr::kFileNotFound) {
    Finding("a deleted file can still be opened");
  }
}

// The files a change script works on: FUZZ0.DAT to FUZZ3.DAT, in the root
// or in the root's first subdirectory, each with what it must read back.
struct ScriptFile {
  DirPath dir;
  Name83 name{};
  bool exists = false;
  Model model;
};

// Runs the change script that the boot sector's code area holds (the
// volume never reads it): 4 bytes an operation - what (low 3 bits) and
// which file (bits 3-4), then 3 bytes of argument. Every file that exists
// must read back as written after every operation. Returns nothing; device
// faults throw CriticalError.
void RunScript(Volume& v, const uint8_t* ops, size_t count, const DirPath& subdir) {
  std::array<ScriptFile, 4> files;
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].dir = (i % 2 == 1 && !subdir.empty()) ? subdir : DirPath{};
    const std::string name = "FUZZ" + std::to_string(i) + ".DAT";
    files[i].name = NameOf(name.c_str());
    FileHandle h;
    // A name that is there already is left alone.
    if (v.Open(files[i].dir, files[i].name, false, h) != pc::doserr::kFileNotFound) {
      files[i].dir.push_back(NameOf("NOWHERE"));
    }
  }
  const uint32_t cluster = v.ClusterBytes();
  for (size_t k = 0; k + 4 <= count; k += 4) {
    ScriptFile& f = files[(ops[k] >> 3) & 3];
    const uint32_t arg = ops[k + 1] | (ops[k + 2] << 8);
    const uint8_t extra = ops[k + 3];
    FileHandle h;
    switch (ops[k] & 7) {
      case 0:  // create, or empty
        if (v.Create(f.dir, f.name, pc::attr::kArchive, 0, h) == pc::doserr::kOk) {
          f.exists = true;
          f.model.bytes.clear();
        }
        break;
      case 1:  // write
      case 2:
        if (!f.exists || v.Open(f.dir, f.name, true, h) != pc::doserr::kOk) break;
        WriteModelled(v, h, f.model,
                      arg % static_cast<uint32_t>(f.model.bytes.size() + 3 * cluster),
                      uint32_t{extra} * 97 + 1, static_cast<uint8_t>(k));
        break;
      case 3:  // new length
        if (!f.exists || v.Open(f.dir, f.name, true, h) != pc::doserr::kOk) break;
        if (v.SetLength(h, arg * 3) == pc::doserr::kOk) f.model.bytes.resize(arg * 3, 0);
        break;
      case 4:  // delete
        if (f.exists && v.Delete(f.dir, f.name) == pc::doserr::kOk) f.exists = false;
        break;
      case 5:  // attributes; a read-only file takes no writes
        if (f.exists) v.SetAttributes(f.dir, f.name, extra & 0x27);
        break;
      case 6: {  // the label
        std::string text;
        for (int i = 0; i < 1 + extra % 11; ++i) text += static_cast<char>('A' + (arg >> i) % 26);
        const Name83 label = *pc::fat::LabelName(text);
        std::optional<Name83> now;
        v.GetLabel(now);
        if ((now ? v.RenameLabel(label) : v.CreateLabel(label)) == pc::doserr::kOk) {
          v.GetLabel(now);
          if (!now || *now != label) Finding("the label set does not read back");
        }
        break;
      }
      default:  // a second handle reads it
        if (f.exists && v.Open(f.dir, f.name, false, h) != pc::doserr::kOk) {
          Finding("a file of the script cannot be opened");
        }
        break;
    }
    h = FileHandle{};
    for (const ScriptFile& g : files) {
      if (!g.exists) continue;
      FileHandle r;
      if (v.Open(g.dir, g.name, false, r) != pc::doserr::kOk) Finding("a script file is gone");
      ExpectContents(v, r, g.model, "after a script step");
    }
  }
}

// Changes on a writable copy. A volume that checked clean must check clean
// afterwards; a file made and deleted in the root gives back the free
// space it took.
void ChangeVolume(const uint8_t* data, size_t size) {
  fuzz::OverlayDevice device(data, size);
  try {
    Volume v(device);
    const bool clean = v.Check().empty();

    std::optional<Name83> label;
    v.GetLabel(label);
    const Name83 newLabel = *pc::fat::LabelName("FUZZ 1");
    const uint16_t labelled = label ? v.RenameLabel(newLabel) : v.CreateLabel(newLabel);
    if (labelled == pc::doserr::kOk) {
      std::optional<Name83> now;
      v.GetLabel(now);
      if (!now || *now != newLabel) Finding("the label set does not read back");
    }

    const uint32_t freeBefore = v.FreeClusters();
    ExerciseFile(v, {}, NameOf("FUZZ.DAT"));
    if (clean && v.FreeClusters() != freeBefore) {
      Finding("the free clusters went from " + std::to_string(freeBefore) + " to " +
              std::to_string(v.FreeClusters()));
    }
    DirPath subdir;
    std::vector<DirEntry> entries;
    if (v.List({}, entries) == pc::doserr::kOk) {
      for (const DirEntry& e : entries) {
        if ((e.attributes & pc::attr::kDirectory) == 0 || (e.attributes & pc::attr::kVolume) != 0 ||
            IsDotEntry(e)) {
          continue;
        }
        subdir = {e.name};
        ExerciseFile(v, subdir, NameOf("INNER.DAT"));
        break;
      }
    }
    constexpr size_t kScriptAt = 0x1A0;
    constexpr size_t kScriptEnd = pc::fat::boot::kSignature;
    if (size >= kScriptEnd) RunScript(v, data + kScriptAt, kScriptEnd - kScriptAt, subdir);
    if (clean) {
      const std::vector<std::string> problems = v.Check();
      if (!problems.empty()) Finding("a clean volume checks with problems: " + problems.front());
    }
    v.Flush();
  } catch (const CriticalError&) {
  }
}

// The search record of the DTA: attribute at 21, name at 30.
struct Dta {
  std::array<uint8_t, 64> bytes{};
  uint8_t attributes() const { return bytes[21]; }
  std::string name() const {
    const char* p = reinterpret_cast<const char*>(bytes.data() + 30);
    return std::string(p, strnlen(p, 13));
  }
};

// A whole file through the volume code; nullopt when a fault stops it.
std::optional<std::vector<uint8_t>> VolumeFile(Volume& v, const DirPath& dir, const Name83& name) {
  try {
    FileHandle h;
    if (v.Open(dir, name, false, h) != pc::doserr::kOk) return std::nullopt;
    std::vector<uint8_t> data(Volume::Length(h));
    uint32_t done = 0;
    v.Read(h, 0, data.data(), static_cast<uint32_t>(data.size()), done);
    if (done != data.size()) return std::nullopt;
    return data;
  } catch (const CriticalError&) {
    return std::nullopt;
  }
}

// Searches dir (a DOS path ending in a backslash; dirPath the same as the
// volume names it, nullopt when a part is no 8.3 name) and everything below
// it, reading every file through handles. A file read whole must hold what
// the volume code reads for it.
void DosWalk(Volume& volume, const std::string& dir, const std::optional<DirPath>& dirPath,
             int depth, Budget& budget) {
  Dta dta;
  pc::dos::SetDta(dta.bytes.data());
  std::vector<std::pair<std::string, uint8_t>> found;
  const std::string pattern = dir + "*.*";
  for (pc::dos::Result r = pc::dos::FindFirst(pattern.c_str(), 0x37); r.ok;
       r = pc::dos::FindNext()) {
    found.emplace_back(dta.name(), dta.attributes());
    if (found.size() > 1024) break;
  }
  for (const auto& [name, attributes] : found) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = dir + name;
    std::optional<Name83> name83;
    if (const auto parsed = pc::dosname::ParseName(name)) name83 = parsed->name;
    std::optional<DirPath> where;
    if (dirPath && name83) {
      where = *dirPath;
      where->push_back(*name83);
    }
    if ((attributes & pc::attr::kDirectory) != 0) {
      if (depth < kMaxDepth && budget.dirs++ < kMaxDirs) {
        DosWalk(volume, path + "\\", where, depth + 1, budget);
      }
      continue;
    }
    if (budget.files++ >= kMaxFiles) continue;
    uint16_t handle = 0;
    if (!pc::dos::Open(path.c_str(), 0, handle).ok) continue;
    std::vector<uint8_t> data;
    std::vector<uint8_t> buf(32768);
    bool whole = false;
    for (;;) {
      uint16_t done = 0;
      if (!pc::dos::Read(handle, buf.data(), static_cast<uint16_t>(buf.size()), done).ok) break;
      budget.bytes += done;
      data.insert(data.end(), buf.begin(), buf.begin() + done);
      if (done == 0) whole = true;
      if (done == 0 || budget.bytes >= kMaxBytesRead) break;
    }
    pc::dos::Close(handle);
    if (!whole || !dirPath || !name83) continue;
    const std::optional<std::vector<uint8_t>> expected = VolumeFile(volume, *dirPath, *name83);
    if (expected && *expected != data) {
      Finding("DOS reads " + path + " otherwise than the volume code");
    }
  }
}

// Runs one step on the emulated PC; the program's own end and its fatal
// errors are answers, not findings.
template <class Step>
void OnMachine(Step&& step) {
  try {
    step();
  } catch (const pc::FatalError&) {
  } catch (const pc::ProgramEnd&) {
  }
}

// The image as the disk in floppy drive A: of an emulated PC.
void ThroughDos(const uint8_t* data, size_t size, bool protect) {
  const std::filesystem::path& dir = fuzz::ProcessTempDir("fat-walk");
  const std::filesystem::path image = dir / "disk.img";
  if (!fuzz::WriteImage(image, data, size)) Finding("cannot write the image file");
  pc::MachineConfig config;
  config.workDir = dir;
  pc::Machine machine(config);
  auto floppy = std::make_unique<pc::FloppyDrive>('A', std::vector<std::filesystem::path>{image},
                                                  pc::FloppyOptions{});
  if (protect) floppy->Protect(true);
  pc::MountDrive('A', std::move(floppy));
  ResetDiskServices();

  OnMachine([] {
    (void)DiskFree("A");
    (void)GetVolumeLabel("A");
    (void)CountFiles("A:\\*.*");
    (void)CountDirectories("A:\\*.*");
    int16_t count = 0;
    std::vector<Text> names;
    LoadFileList("A:\\*.*", count, names);
    for (int16_t i = 1; i <= count && i <= 16 && i < static_cast<int16_t>(names.size()); ++i) {
      Text name = names[static_cast<size_t>(i)];
      while (!name.empty() && name.back() == ' ') name.pop_back();
      (void)FileSize("A:\\" + name);
    }
  });
  fuzz::OverlayDevice device(data, size, true);
  std::unique_ptr<Volume> volume;
  try {
    volume = std::make_unique<Volume>(device);
  } catch (const CriticalError&) {
  }
  if (volume) {
    OnMachine([&volume] {
      Budget budget;
      DosWalk(*volume, "A:\\", DirPath{}, 0, budget);
    });
  }
  if (protect) return;
  OnMachine([] {
    if (DriveReady("A") != 0) {
      SetVolumeLabel("A", "Disk7");
      if (!DiskErrorOccurred() && GetVolumeLabel("A") != "DISK7      " && !DiskErrorOccurred()) {
        Finding("the label set through DOS reads back as '" + GetVolumeLabel("A") + "'");
      }
    }
  });
  OnMachine([] {
    const int handle = pc::files::OpenByte("A:\\COPY.DAT");
    const std::string data(3000, 'x');
    pc::files::Write(handle, data.data(), static_cast<uint32_t>(data.size()));
    pc::files::Seek(handle, 0);
    std::string back(data.size(), '\0');
    if (pc::files::Read(handle, back.data(), static_cast<uint32_t>(back.size())) == data.size() &&
        back != data) {
      Finding("a file written through DOS does not read back");
    }
    pc::files::Close(handle);
    pc::files::DeleteByPattern("A:\\COPY.DAT");
  });
  OnMachine([] { pc::files::CloseAll(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    fuzz::OverlayDevice device(data, size, true);
    try {
      Volume v(device);
      WalkVolume(v);
    } catch (const CriticalError&) {
    }
  }
  ChangeVolume(data, size);
  // An input of odd length is a write-protected disk in the drive.
  ThroughDos(data, size, size % 2 == 1);
  return 0;
}
