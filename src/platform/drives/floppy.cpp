#include "platform/drives/floppy.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <system_error>

#include "platform/fat/block_device.h"
#include "platform/fat/names.h"
#include "platform/fat/verify_device.h"
#include "platform/fat/volume.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "

// One disk in the drive: its device and, once used, its mounted volume. A
// removable disk is a real drive's: the user changes its medium by hand.
struct Disk {
  fs::path image;
  std::unique_ptr<fat::FileDevice> device;  // null: a real drive without a medium
  std::unique_ptr<fat::BlockDevice> io;     // over device: verify, worn sectors (State::Io)
  std::unique_ptr<fat::Volume> volume;
  uint64_t id = 0;
  bool unsynced = false;  // written since its last sync
  bool removable = false;
  // The boot sector of the medium as last seen, while no volume is mounted.
  std::optional<std::array<uint8_t, fat::kSectorSize>> seen;
};

bool IsImageName(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(fat::UpperAscii(static_cast<uint8_t>(c)));
  return ext == ".IMG";
}

// True when the boot sector names the volume mounted: the same serial,
// label and BPB.
bool SameVolume(const fat::Bpb& mounted, const uint8_t* sector) {
  fat::Bpb b;
  if (!fat::CheckBpb(sector, b).empty()) return false;
  return b.bytesPerSector == mounted.bytesPerSector &&
         b.sectorsPerCluster == mounted.sectorsPerCluster &&
         b.reservedSectors == mounted.reservedSectors && b.fatCount == mounted.fatCount &&
         b.rootEntries == mounted.rootEntries && b.totalSectors == mounted.totalSectors &&
         b.media == mounted.media && b.sectorsPerFat == mounted.sectorsPerFat &&
         b.extended == mounted.extended && b.serial == mounted.serial &&
         b.bootLabel == mounted.bootLabel;
}

bool SamePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

struct FloppyDrive::State {
  char letter = 'A';
  bool tray = false;
  fs::path trayDir;
  std::vector<fs::path> list;
  DiskFormat blankFormat = DiskFormat::k1440K;
  std::unique_ptr<Disk> disk;
  fs::path lastImage;  // the image that was put in last: Next continues after it
  long listPos = -1;   // index of the list entry put in last
  bool protect = false;
  bool detached = false;        // the drive is gone; its files fail as not ready
  bool imagesAsDrives = false;  // tests: image files are looked at as block devices are
  std::optional<CriticalError> fault;
  uint64_t nextId = 1;
  bool verify = false;  // every write read back (--verify)
  // The worn sectors of each image put in during the run, by its path.
  std::map<fs::path, std::shared_ptr<fat::WornSectors>> worn;

  // The worn sectors of the image (made empty the first time).
  std::shared_ptr<fat::WornSectors> WornOf(const fs::path& image) {
    std::error_code ec;
    auto& set = worn[fs::absolute(image, ec).lexically_normal()];
    if (!set) set = std::make_shared<fat::WornSectors>();
    return set;
  }

  // The device the volume of the disk in the drive uses (its device must be there).
  fat::BlockDevice& Io() {
    if (!disk->io) {
      disk->io = fat::FloppyIo(*disk->device, verify, WornOf(disk->image),
                               disk->image.filename().string());
    }
    return *disk->io;
  }

  std::string Name() const { return std::string(1, letter) + ":"; }

  std::vector<fs::path> Images() const {
    if (!tray) return list;
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(trayDir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (IsImageName(it->path()) && !it->is_directory(fec)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
      return a.filename().string() < b.filename().string();
    });
    return out;
  }

  // Puts the image in; answers an error text when it cannot be opened (the
  // drive is left as it was).
  // A block device that cannot be opened (no medium) is put in all the same:
  // the drive reads as empty until a medium is found in it.
  std::string PutIn(const fs::path& image) {
    std::error_code ec;
    const bool removable = imagesAsDrives || fs::is_block_file(image, ec);
    std::unique_ptr<fat::FileDevice> device;
    try {
      device = std::make_unique<fat::FileDevice>(image);
    } catch (const CriticalError& e) {
      if (!removable) return Name() + " " + e.cause;
    }
    disk = std::make_unique<Disk>();
    disk->image = image;
    disk->device = std::move(device);
    disk->removable = removable;
    disk->id = nextId++;
    lastImage = image;
    if (!tray) {
      for (size_t i = 0; i < list.size(); ++i) {
        if (SamePath(list[i], image)) listPos = static_cast<long>(i);
      }
    }
    return {};
  }

  // Writes what the volume holds back and syncs the disk in the drive when
  // it was written since its last sync; throws CriticalError. A removable
  // disk is looked at first: held changes never reach another medium.
  void Sync() {
    if (!disk || !disk->unsynced || !disk->device) return;
    if (disk->removable && !MediumIn()) return;
    Save();
  }

  // Writes what the volume holds back and flushes the device; throws
  // CriticalError.
  void Save() {
    if (disk->volume) disk->volume->WriteBack();
    disk->device->Flush();
    disk->unsynced = false;
  }

  // Syncs the disk and takes it out; answers an error text when the sync
  // failed (the disk is taken out all the same).
  std::string TakeOut() {
    std::string error;
    try {
      Sync();
    } catch (const CriticalError& e) {
      error = Name() + " could not finish writing " + disk->image.filename().string() + ": " +
              e.cause + "; ";
    }
    disk.reset();
    return error;
  }

  CriticalError Changed(bool writing) const {
    return CriticalError{
        crit::kInvalidDiskChange, writing, 0,
        "the disk in drive " + Name() + " was changed while a file on it was open"};
  }

  CriticalError Empty(bool writing) const {
    return CriticalError{crit::kNotReady, writing, 0, "no disk in drive " + Name()};
  }

  CriticalError NoMedium(bool writing, const std::string& cause) const {
    return CriticalError{crit::kNotReady, writing, 0,
                         "no disk in drive " + Name() + " (" + cause + ")"};
  }

  // Throws the fault kept for the next access, if any.
  void ThrowFault() {
    if (!fault) return;
    const CriticalError e = *fault;
    fault.reset();
    throw e;
  }

  // The medium of a removable disk is gone or another: nothing of it is
  // kept, and the disk gets a new number; reopen: the device is opened
  // afresh for the new medium. What was written to the old one and not yet
  // synced may not have reached it: that is the fault of the next access.
  void DropMedium(bool reopen) {
    Disk& d = *disk;
    if (d.unsynced && !fault) {
      fault = CriticalError{
          crit::kInvalidDiskChange, true, 0,
          "the disk in drive " + Name() + " was changed before what was written to it was saved"};
    }
    d.unsynced = false;
    d.volume.reset();
    d.seen.reset();
    d.io.reset();
    d.device.reset();
    d.id = nextId++;
    if (!reopen) return;
    try {
      d.device = std::make_unique<fat::FileDevice>(d.image);
    } catch (const CriticalError&) {
      d.device.reset();
    }
  }

  // For a removable disk: looks at the medium before it is used (one read
  // of its boot sector). Another medium is mounted afresh, as a disk put in
  // is; no medium reads as an empty drive. Throws CriticalError:
  // crit::kNotReady without a medium, else the fault that kept the boot
  // sector from being read.
  void CheckMedium(bool writing) {
    if (!disk || !disk->removable) return;
    Disk& d = *disk;
    if (!d.device) {
      try {
        d.device = std::make_unique<fat::FileDevice>(d.image);
      } catch (const CriticalError& e) {
        throw NoMedium(writing, e.cause);
      }
      d.id = nextId++;
    }
    std::array<uint8_t, fat::kSectorSize> sector{};
    try {
      d.device->CheckPresent();
      if (d.device->SectorCount() == 0) {
        throw CriticalError{crit::kNotReady, false, 0, d.image.string() + " holds no medium"};
      }
      d.device->Read(0, 1, sector.data());
    } catch (const CriticalError& e) {
      DropMedium(false);
      if (e.code == crit::kNotReady) throw NoMedium(writing, e.cause);
      CriticalError failed = e;
      failed.writing = writing;
      throw failed;
    }
    const bool same =
        d.volume ? SameVolume(d.volume->bpb(), sector.data()) : (!d.seen || *d.seen == sector);
    if (!same) {
      DropMedium(true);
      if (!d.device) throw NoMedium(writing, "cannot open " + d.image.string());
      try {
        d.device->Read(0, 1, sector.data());
      } catch (const CriticalError&) {
        return;  // the mount tells what is wrong
      }
    }
    if (!d.volume) d.seen = sector;
  }

  // CheckMedium that throws nothing; answers whether a medium is in.
  bool MediumIn() {
    try {
      CheckMedium(false);
    } catch (const CriticalError&) {
    }
    return disk && disk->device;
  }

  // Makes ready for a device access: an injected fault, an empty drive, a
  // vanished image and (for writes) the write-protect tab throw; for a
  // file's access (fileDisk: the disk it was opened on, not 0) so does
  // another disk in the drive. Answers the mounted volume. device: the call
  // reads or writes the disk (false: it answers from the mounted volume,
  // so a vanished image is not looked for).
  fat::Volume& Enter(bool writing, uint64_t fileDisk = 0, bool device = true) {
    ThrowFault();
    if (detached || !disk) throw Empty(writing);
    if (disk->removable) {
      CheckMedium(writing);
      ThrowFault();
    }
    if (fileDisk != 0 && disk->id != fileDisk) throw Changed(writing);
    try {
      if (device || !disk->volume) disk->device->CheckPresent();
      if (!disk->volume) {
        disk->volume = std::make_unique<fat::Volume>(Io());
        disk->seen.reset();
      }
    } catch (CriticalError& e) {
      e.writing = writing;
      throw;
    }
    if (writing && protect) {
      throw CriticalError{crit::kWriteProtected, true, 0,
                          "the disk in drive " + Name() + " is write-protected"};
    }
    if (writing && disk->device->ReadOnly()) {
      throw CriticalError{crit::kWriteProtected, true, 0,
                          disk->image.string() + " is read-only (write-protected)"};
    }
    if (writing) disk->unsynced = true;
    return *disk->volume;
  }
};

namespace {

// A file open on a disk of a floppy drive. It fails once its disk is out.
class FloppyFile : public DriveFile {
 public:
  // created: the file was made by the call that opened it (its entry is
  // written at its close, as its writes are).
  FloppyFile(std::shared_ptr<FloppyDrive::State> state, fat::FileHandle handle,
             bool created = false)
      : state_(std::move(state)),
        diskId_(state_->disk->id),
        handle_(std::move(handle)),
        written_(created) {}

  uint16_t Read(uint32_t pos, void* buf, uint32_t n, uint32_t& done) override {
    done = 0;
    // An image deleted while the file is open still reads as it was; the
    // next opening finds it gone.
    return state_->Enter(false, diskId_, false).Read(handle_, pos, buf, n, done);
  }
  uint16_t Write(uint32_t pos, const void* buf, uint32_t n, uint32_t& done) override {
    done = 0;
    if (!handle_.writable) return doserr::kAccessDenied;
    // The volume looks at the image when it writes the data it keeps.
    const uint16_t code = state_->Enter(true, diskId_, false).Write(handle_, pos, buf, n, done);
    written_ = written_ || done > 0;
    return code;
  }
  uint32_t Length() const override { return fat::Volume::Length(handle_); }
  uint16_t SetLength(uint32_t length) override {
    if (!handle_.writable) return doserr::kAccessDenied;
    const uint16_t code = Volume(true).SetLength(handle_, length);
    written_ = written_ || code == doserr::kOk;
    return code;
  }
  uint16_t Commit() override {
    // The file's data is on the disk already; its FAT and directory entry
    // go now. A real drive's disk may be taken out at any prompt and is
    // synced as well. A file of a disk taken out has nothing left to do.
    if (!written_ || state_->detached || !state_->disk) return doserr::kOk;
    if (state_->disk->removable) state_->MediumIn();
    if (state_->disk->id != diskId_) return doserr::kOk;
    if (state_->disk->removable) {
      state_->Sync();
    } else {
      // An image deleted while in the drive took this file's data with it:
      // closing the file must not pass for success.
      try {
        state_->Enter(true, diskId_, false).WriteBack();
        state_->disk->device->CheckPresent();
      } catch (CriticalError& e) {
        e.writing = true;
        throw;
      }
    }
    written_ = false;
    return doserr::kOk;
  }

 private:
  fat::Volume& Volume(bool writing) { return state_->Enter(writing, diskId_); }

  std::shared_ptr<FloppyDrive::State> state_;
  uint64_t diskId_;
  fat::FileHandle handle_;
  bool written_;
};

}  // namespace

FloppyDrive::FloppyDrive(char letter, std::vector<fs::path> paths, DiskFormat blankFormat,
                         bool imagesAsDrives)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.letter = static_cast<char>(fat::UpperAscii(static_cast<uint8_t>(letter)));
  s.blankFormat = blankFormat;
  s.imagesAsDrives = imagesAsDrives;
  std::error_code ec;
  if (paths.size() == 1 &&
      (fs::is_directory(paths[0], ec) || (!fs::exists(paths[0], ec) && !IsImageName(paths[0])))) {
    s.tray = true;
    s.trayDir = paths[0];
    fs::create_directories(s.trayDir, ec);
    const auto images = s.Images();
    if (!images.empty()) s.PutIn(images.front());
  } else {
    s.list = std::move(paths);
    if (!s.list.empty()) {
      s.listPos = 0;
      s.lastImage = s.list.front();
      s.PutIn(s.list.front());
    }
  }
}

FloppyDrive::~FloppyDrive() {
  state_->detached = true;
  state_->TakeOut();
}

uint16_t FloppyDrive::List(const DirPath& dir, std::vector<DirEntry>& out) {
  return state_->Enter(false).List(dir, out);
}

uint16_t FloppyDrive::Lookup(const DirPath& dir, const Name83& name, std::vector<DirEntry>& out) {
  // Answered from the mounted volume: a vanished image shows at the next change.
  return state_->Enter(false, 0, false).Lookup(dir, name, out);
}

uint16_t FloppyDrive::Create(const DirPath& dir, const Name83& name, uint8_t attributes,
                             uint8_t caseFlags, std::unique_ptr<DriveFile>& out) {
  fat::FileHandle h;
  // The image is looked for again when the file is closed.
  const uint16_t code = state_->Enter(true, 0, false).Create(dir, name, attributes, caseFlags, h);
  if (code == doserr::kOk) out = std::make_unique<FloppyFile>(state_, std::move(h), true);
  return code;
}

uint16_t FloppyDrive::Open(const DirPath& dir, const Name83& name, bool write,
                           std::unique_ptr<DriveFile>& out) {
  fat::FileHandle h;
  // A name not there is answered from the mounted volume; a file found is
  // opened only while its image is there.
  const uint16_t code = state_->Enter(false, 0, false).Open(dir, name, write, h);
  if (code != doserr::kOk) return code;
  state_->Enter(false);
  out = std::make_unique<FloppyFile>(state_, std::move(h));
  return code;
}

uint16_t FloppyDrive::Delete(const DirPath& dir, const Name83& name) {
  return state_->Enter(true).Delete(dir, name);
}

uint16_t FloppyDrive::SetAttributes(const DirPath& dir, const Name83& name, uint8_t attributes) {
  return state_->Enter(true).SetAttributes(dir, name, attributes);
}

uint16_t FloppyDrive::FreeSpace(DriveFreeSpace& out) {
  fat::Volume& v = state_->Enter(false, 0, false);
  out.sectorsPerCluster = v.bpb().sectorsPerCluster;
  out.bytesPerSector = v.bpb().bytesPerSector;
  out.freeClusters = static_cast<uint16_t>(v.FreeClusters());
  out.totalClusters = static_cast<uint16_t>(v.bpb().clusters);
  return doserr::kOk;
}

uint16_t FloppyDrive::GetLabel(std::optional<Name83>& label) {
  return state_->Enter(false).GetLabel(label);
}

uint16_t FloppyDrive::CreateLabel(const Name83& label) {
  return state_->Enter(true).CreateLabel(label);
}

uint16_t FloppyDrive::RenameLabel(const Name83& label) {
  return state_->Enter(true).RenameLabel(label);
}

uint16_t FloppyDrive::Flush() {
  State& s = *state_;
  s.ThrowFault();
  if (s.disk && s.disk->removable) {
    // A medium changed since the last write fails the flush; without a
    // medium there is nothing to flush.
    s.MediumIn();
    s.ThrowFault();
  }
  if (s.disk && s.disk->device) s.Save();
  return doserr::kOk;
}

std::string FloppyDrive::Next() {
  State& s = *state_;
  const std::string was = s.disk ? s.disk->image.filename().string() : "";
  const std::string failed = s.TakeOut();
  return failed + NextDisk(was);
}

std::string FloppyDrive::NextDisk(const std::string& was) {
  State& s = *state_;
  if (!s.tray) {
    const long next = s.listPos + 1;
    s.listPos = std::min<long>(next, static_cast<long>(s.list.size()));
    if (next >= static_cast<long>(s.list.size())) {
      return s.Name() + " empty (no image after " + (was.empty() ? "the last" : was) + ")";
    }
    const std::string error = s.PutIn(s.list[static_cast<size_t>(next)]);
    if (!error.empty()) return error;
    return Status();
  }
  const auto images = s.Images();
  const std::string after = s.lastImage.filename().string();
  for (const auto& image : images) {
    if (s.lastImage.empty() || image.filename().string() > after) {
      const std::string error = s.PutIn(image);
      if (!error.empty()) return error;
      return Status();
    }
  }
  // Past the last: a new blank disk, named to sort after every image.
  const std::string last = images.empty() ? "" : images.back().filename().string();
  int number = 1;
  for (const auto& image : images) {
    int n = 0;
    char tail = 0;
    if (std::sscanf(image.filename().string().c_str(), "disk-%d.im%c", &n, &tail) == 2 &&
        n >= number) {
      number = n + 1;
    }
  }
  auto name = [](const std::string& stem, int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return stem + buf + ".img";
  };
  std::string blank = name("disk-", number);
  std::error_code ec;
  if (blank <= last) {
    const std::string stem = fs::path(last).stem().string() + "_";
    for (number = 1; fs::exists(s.trayDir / name(stem, number), ec); ++number) {
    }
    blank = name(stem, number);
  }
  const fs::path image = s.trayDir / blank;
  try {
    // Synced with what the run writes on it, at the drive's next sync point.
    fat::FormatImage(image, fat::FormatOptions{s.blankFormat, "", std::nullopt, false});
  } catch (const CriticalError& e) {
    return s.Name() + " cannot make a blank disk: " + e.cause;
  }
  const std::string error = s.PutIn(image);
  if (!error.empty()) return error;
  s.disk->unsynced = true;
  return s.Name() + " new blank " + DiskSizeName(s.blankFormat) + " disk " + blank;
}

std::string FloppyDrive::Eject() {
  State& s = *state_;
  if (!s.disk) return s.Name() + " already empty";
  const std::string was = s.disk->image.filename().string();
  const std::string failed = s.TakeOut();
  return failed + s.Name() + " " + was + " taken out";
}

std::string FloppyDrive::Insert(const fs::path& image) {
  State& s = *state_;
  if (fs::is_directory(image)) return s.Name() + " " + image.string() + " is a directory";
  std::string failed;
  if (s.disk) {
    try {
      s.Sync();
    } catch (const CriticalError& e) {
      failed = s.Name() + " could not finish writing " + s.disk->image.filename().string() + ": " +
               e.cause + "; ";
    }
  }
  const std::string error = s.PutIn(image);
  if (!error.empty()) return failed + error;
  return failed + Status();
}

std::string FloppyDrive::Protect(bool on) {
  State& s = *state_;
  s.protect = on;
  return s.Name() + (on ? " write-protected" : " write-protect tab off");
}

std::string FloppyDrive::Status() const {
  State& s = *state_;
  if (!s.disk) return s.Name() + " empty";
  if (s.disk->removable && !s.MediumIn()) {
    return s.Name() + " " + s.disk->image.filename().string() + std::string(kDot) + "no disk";
  }
  std::string text = s.Name();
  const auto images = s.Images();
  for (size_t i = 0; i < images.size(); ++i) {
    if (SamePath(images[i], s.disk->image)) {
      text += " disk " + std::to_string(i + 1) + " of " + std::to_string(images.size()) +
              std::string(kDot);
      break;
    }
  }
  if (text.size() == s.Name().size()) text += " ";
  text += s.disk->image.filename().string();
  try {
    s.disk->device->CheckPresent();
    if (!s.disk->volume) s.disk->volume = std::make_unique<fat::Volume>(s.Io());
    const fat::Volume& v = *s.disk->volume;
    const auto format = v.StandardFormat();
    text += std::string(kDot) +
            (format ? DiskSizeName(*format) : std::to_string(v.bpb().totalSectors / 2) + "K");
    std::optional<Name83> label;
    s.disk->volume->GetLabel(label);
    if (label) text += std::string(kDot) + fat::TrimmedLabel(*label);
  } catch (const CriticalError& e) {
    text += std::string(kDot) + (e.code == crit::kUnknownMedia ? "unknown media" : e.cause);
  }
  if (s.protect || s.disk->device->ReadOnly()) text += std::string(kDot) + "protected";
  return text;
}

bool FloppyDrive::HasDisk() const {
  State& s = *state_;
  return s.disk && (!s.disk->removable || s.MediumIn());
}

fs::path FloppyDrive::CurrentImage() const {
  return state_->disk ? state_->disk->image : fs::path{};
}

std::vector<fs::path> FloppyDrive::Images() const {
  return state_->Images();
}

void FloppyDrive::SetVerify(bool on) {
  state_->verify = on;
}

std::string FloppyDrive::Wear(uint32_t first, uint32_t last) {
  State& s = *state_;
  if (!s.disk) return s.Name() + " empty: no disk to wear";
  if (last < first) std::swap(first, last);
  s.WornOf(s.disk->image)->Add(first, last);
  return s.Name() + " " + s.disk->image.filename().string() + " worn: sectors " +
         std::to_string(first) + "-" + std::to_string(last) + " fail from now on";
}

void FloppyDrive::InjectFault(std::optional<CriticalError> fault) {
  state_->fault = std::move(fault);
}

uint64_t FloppyDrive::DiskId() const {
  return HasDisk() ? state_->disk->id : 0;
}

void FloppyDrive::SyncWritten() {
  State& s = *state_;
  try {
    s.Sync();
  } catch (const CriticalError& e) {
    s.disk->unsynced = false;
    if (!s.fault) s.fault = e;
  }
}

void SyncFloppyDisks() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (auto* drive = dynamic_cast<FloppyDrive*>(GetDrive(letter))) drive->SyncWritten();
  }
}

}  // namespace pc
