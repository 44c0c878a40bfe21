#include "platform/drives/floppy.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/drives/floppy_file.h"
#include "platform/drives/floppy_state.h"
#include "platform/drives/tray.h"
#include "platform/fat/format.h"
#include "platform/fat/names.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "

}  // namespace

using floppy::SamePath;

FloppyDrive::FloppyDrive(char letter, std::vector<fs::path> paths, FloppyOptions options)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.letter = dosname::UpperAscii(letter);
  s.options = options;
  std::error_code ec;
  fs::path first;
  if (IsTray(paths)) {
    s.tray = true;
    s.trayDir = paths[0];
    if (options.run == DriveRun::kBackup) fs::create_directories(s.trayDir, ec);
    s.RemoveLeftovers();
    std::vector<std::string> notTaken;
    const auto images = s.Images(&notTaken);
    s.trayNote = pc::TrayNote(s.trayDir, std::move(notTaken));
    if (!images.empty()) first = images.front();
  } else {
    s.list = std::move(paths);
    if (!s.list.empty()) {
      s.listPos = 0;
      s.lastImage = s.list.front();
      first = s.list.front();
    }
  }
  if (first.empty()) return;
  bool busy = false;
  const std::string error = s.PutIn(first, &busy);
  if (busy) {
    s.busyAtMount = error.substr(s.Name().size() + 1);
    // The drive starts empty; Next begins with the first image.
    if (s.tray) s.lastImage.clear();
    if (!s.tray) s.listPos = -1;
  }
}

FloppyDrive::~FloppyDrive() {
  state_->detached = true;
  state_->TakeOut();
  state_->outgoing.reset();
  state_->trayLock.Release();
}

uint16_t FloppyDrive::List(const DirPath& dir, std::vector<DirEntry>& out) {
  return state_->Enter(false).List(dir, out);
}

std::optional<uint16_t> FloppyDrive::LookUpName(const DirPath& dir, const Name83& name,
                                                std::vector<DirEntry>& out) {
  out.clear();
  // Answered from the mounted volume: a vanished image shows at the next change.
  return state_->Enter(false, 0, false).Lookup(dir, name, out);
}

uint16_t FloppyDrive::Create(const DirPath& dir, const Name83& name, uint8_t attributes,
                             uint8_t caseFlags, std::unique_ptr<DriveFile>& out) {
  fat::FileHandle h;
  // The image is looked for again when the file is closed.
  const uint16_t code = state_->Enter(true, 0, false).Create(dir, name, attributes, caseFlags, h);
  if (code == doserr::kOk) {
    out = std::make_unique<FloppyFile>(state_, std::move(h), dosname::ToText(name), true);
  }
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
  out = std::make_unique<FloppyFile>(state_, std::move(h), dosname::ToText(name));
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
  s.ThrowLoss();
  s.ThrowFault();
  if (s.disk && s.disk->removable) {
    // A medium changed since the last write fails the flush; without a
    // medium there is nothing to flush.
    s.MediumIn();
    s.ThrowLoss();
    s.ThrowFault();
  }
  if (s.disk && s.disk->device) s.Save();
  return doserr::kOk;
}

std::string FloppyDrive::Next() {
  return StepDisk(1);
}

std::string FloppyDrive::Prev() {
  return StepDisk(-1);
}

std::string FloppyDrive::StepDisk(int step) {
  State& s = *state_;
  const std::string was = s.disk ? s.disk->image.filename().string() : "";
  const std::string failed = s.TakeOut();
  std::string text = failed + PutInStep(step, was);
  s.Outgone();
  return text;
}

std::string FloppyDrive::PutInStep(int step, const std::string& was) {
  State& s = *state_;
  const std::vector<fs::path> images = s.Images();
  const std::string round = step > 0 ? " past the last image, round to the first: "
                                     : " before the first image, round to the last: ";
  auto putIn = [&](const fs::path& image, bool wrapped) {
    bool busy = false;
    const std::string error = s.PutIn(image, &busy);
    if (busy) {
      // The next action goes on past the image that another process holds.
      if (s.tray) s.lastImage = image;
      for (size_t i = 0; !s.tray && i < s.list.size(); ++i) {
        if (SamePath(s.list[i], image)) s.listPos = static_cast<long>(i);
      }
    }
    if (!error.empty()) return error;
    const std::string status = Status();
    return wrapped ? s.Name() + round + status.substr(s.Name().size() + 1) : status;
  };
  if (images.empty()) {
    if (s.tray && step > 0 && s.options.run == DriveRun::kBackup) return BlankDisk();
    return s.Name() + " empty (" + (s.tray ? "the tray holds no images" : "no images") + ")";
  }
  const long count = static_cast<long>(images.size());
  long at = -1;  // the index of the image to put in; -1 past either end
  if (!s.tray) {
    at = s.listPos + step;
    if (s.listPos < 0 && step < 0) at = count - 1;
    if (at >= count) at = -1;
  } else if (step > 0) {
    for (long i = 0; i < count && at < 0; ++i) {
      const std::string name = images[static_cast<size_t>(i)].filename().string();
      if (s.lastImage.empty() || NaturalLess(s.lastImage.filename().string(), name)) at = i;
    }
  } else {
    for (long i = count - 1; i >= 0 && at < 0; --i) {
      const std::string name = images[static_cast<size_t>(i)].filename().string();
      if (s.lastImage.empty() || NaturalLess(name, s.lastImage.filename().string())) at = i;
    }
  }
  if (at >= 0) return putIn(images[static_cast<size_t>(at)], false);
  if (step < 0) return putIn(images.back(), true);
  if (s.options.run == DriveRun::kRestore) return putIn(images.front(), true);
  if (s.tray) return BlankDisk();
  s.listPos = count;
  return s.Name() + " empty (no image after " + (was.empty() ? "the last" : was) + ")";
}

std::string FloppyDrive::BlankDisk() {
  State& s = *state_;
  std::error_code ec;
  fs::create_directories(s.trayDir, ec);
  if (const Result<void> locked = LockTray(); !locked) {
    return s.Name() + " cannot make a blank disk: " + locked.reason();
  }
  s.RemoveLeftovers();
  std::vector<std::string> names;
  for (const fs::path& image : s.Images()) names.push_back(image.filename().string());
  const std::string blank = BlankDiskName(names, [&](const std::string& name) {
    std::error_code ec;
    return fs::exists(s.trayDir / name, ec) || fs::is_symlink(s.trayDir / name, ec);
  });
  const fs::path image = s.trayDir / blank;
  try {
    // Written whole under a name of its own and renamed into place; synced
    // with what the run writes on it, at the drive's next sync point.
    fat::FormatImage(image, fat::FormatOptions{s.options.blankFormat, "", std::nullopt, false});
  } catch (const CriticalError& e) {
    return s.Name() + " cannot make a blank disk: " + e.cause;
  }
  const std::string error = s.PutIn(image);
  if (!error.empty()) return error;
  s.protectedDisks.erase(s.disk->key);
  s.disk->unsynced = true;
  return s.Name() + " new blank " + blank;
}

Result<void> FloppyDrive::LockTray() {
  State& s = *state_;
  if (!s.tray || s.trayLock.held()) return {};
  return s.trayLock.Take(s.trayDir);
}

std::string FloppyDrive::Eject() {
  State& s = *state_;
  if (!s.disk) return s.Name() + " already empty";
  const std::string was = s.disk->image.filename().string();
  const std::string failed = s.TakeOut();
  s.Outgone();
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
  if (!s.disk) return s.Name() + " empty: no disk to " + (on ? "protect" : "unprotect");
  const std::string name = s.disk->image.filename().string();
  if (on) {
    s.protectedDisks.insert(s.disk->key);
    return s.Name() + " " + name + " write-protected";
  }
  s.protectedDisks.erase(s.disk->key);
  if (s.Protected())
    return s.Name() + " " + name + " stays write-protected: the image is read-only";
  return s.Name() + " " + name + " write-protect tab off";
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
      text += " image " + std::to_string(i + 1) + " of " + std::to_string(images.size()) +
              (s.tray ? " in tray" : " in list") + std::string(kDot);
      break;
    }
  }
  if (text.size() == s.Name().size()) text += " ";
  text += cp437::ShownHost(s.disk->image.filename().string());
  try {
    s.disk->device->CheckPresent();
    fat::Volume& v = s.Mount();
    const auto format = v.StandardFormat();
    text += std::string(kDot) +
            (format ? DiskSizeName(*format) : std::to_string(v.bpb().totalSectors / 2) + "K");
    std::optional<Name83> label;
    v.GetLabel(label);
    if (label) text += std::string(kDot) + cp437::Shown(fat::TrimmedLabel(*label));
  } catch (const CriticalError& e) {
    text += std::string(kDot) + (e.code == crit::kUnknownMedia ? "unknown media" : e.cause);
  }
  if (s.Protected()) text += std::string(kDot) + "protected";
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

std::string FloppyDrive::Wear(uint32_t first, uint32_t last) {
  State& s = *state_;
  if (!s.disk) return s.Name() + " empty: no disk to wear";
  if (last < first) std::swap(first, last);
  s.WornOf(s.disk->image)->Add(first, last);
  return s.Name() + " " + s.disk->image.filename().string() + " worn: sectors " +
         std::to_string(first) + "-" + std::to_string(last) + " fail from now on";
}

fs::path FloppyDrive::DiskOfHostFile(uint64_t device, uint64_t inode) const {
  return state_->DiskOf(static_cast<dev_t>(device), static_cast<ino_t>(inode));
}

std::vector<fs::path> FloppyDrive::UsedImages() const {
  return state_->used;
}

const std::string& FloppyDrive::BusyAtMount() const {
  return state_->busyAtMount;
}

std::string FloppyDrive::TrayNote() const {
  return state_->trayNote;
}

void FloppyDrive::InjectFault(std::optional<CriticalError> fault) {
  state_->fault = std::move(fault);
}

uint64_t FloppyDrive::DiskId() const {
  return HasDisk() ? state_->disk->id : 0;
}

void FloppyDrive::AtKeyWait() {
  State& s = *state_;
  // The user may move the tab of the disk in the drive at the prompt.
  if (s.disk && s.disk->device) s.disk->device->LookAtProtection();
  try {
    s.Sync();
  } catch (const CriticalError& e) {
    s.disk->unsynced = false;
    if (!s.fault) s.fault = e;
  }
}

}  // namespace pc
