#include "platform/drives/floppy.h"

#include <algorithm>

#include "platform/dos_names.h"
#include "platform/drives/floppy_file.h"
#include "platform/drives/floppy_state.h"
#include "platform/drives/tray.h"
#include "platform/fat/format.h"

namespace pc {

namespace fs = std::filesystem;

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
  const Result<void> in = s.PutIn(first, &busy);
  if (busy) {
    s.busyAtMount = in.reason();
    // The drive starts empty; Next begins with the first image.
    if (s.tray) s.lastImage.clear();
    if (!s.tray) s.listPos = -1;
  }
}

FloppyDrive::~FloppyDrive() {
  state_->detached = true;
  // Nothing is left to tell a disk that could not be finished to.
  static_cast<void>(state_->TakeOut());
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
  const uint16_t code = state_->Enter(true).Delete(dir, name);
  state_->NoteLabel();
  return code;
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
  const uint16_t code = state_->Enter(false).GetLabel(label);
  if (code == doserr::kOk) state_->NoteLabel();
  return code;
}

uint16_t FloppyDrive::CreateLabel(const Name83& label) {
  const uint16_t code = state_->Enter(true).CreateLabel(label);
  if (code == doserr::kOk) state_->NoteLabel();
  return code;
}

uint16_t FloppyDrive::RenameLabel(const Name83& label) {
  const uint16_t code = state_->Enter(true).RenameLabel(label);
  if (code == doserr::kOk) state_->NoteLabel();
  return code;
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

DriveActionResult FloppyDrive::Next() {
  return StepDisk(1);
}

DriveActionResult FloppyDrive::Prev() {
  return StepDisk(-1);
}

DriveActionResult FloppyDrive::StepDisk(int step) {
  State& s = *state_;
  // A real drive's disk is changed by hand: stepping from its device to
  // itself would take out nothing, or leave a backup's drive empty.
  if (s.disk && s.disk->blockDevice) {
    const std::vector<fs::path> images = s.Images();
    if (std::all_of(images.begin(), images.end(),
                    [&](const fs::path& p) { return SamePath(p, s.disk->image); })) {
      return ActionNotDone(s.Name() + " " + s.disk->image.filename().string() +
                           " is a real drive: change the disk in it by hand, then press a key");
    }
  }
  const std::string was = s.disk ? s.disk->image.filename().string() : "";
  const Result<void> finished = s.TakeOut();
  DriveActionResult done = PutInStep(step, was);
  s.Outgone();
  if (!finished) {
    done.ok = false;
    done.text = s.Name() + " " + finished.reason() + "; " + done.text;
  }
  return done;
}

DriveActionResult FloppyDrive::PutInStep(int step, const std::string& was) {
  State& s = *state_;
  const std::vector<fs::path> images = s.Images();
  auto putIn = [&](const fs::path& image, DriveActionResult::Round round) -> DriveActionResult {
    bool busy = false;
    const Result<void> in = s.PutIn(image, &busy);
    if (busy) {
      // The next action goes on past the image that another process holds.
      if (s.tray) s.lastImage = image;
      for (size_t i = 0; !s.tray && i < s.list.size(); ++i) {
        if (SamePath(s.list[i], image)) s.listPos = static_cast<long>(i);
      }
    }
    if (!in) return ActionNotDone(s.Name() + " " + in.reason());
    return {true, "", Status(), round};
  };
  auto nothing = [&](const std::string& why) -> DriveActionResult {
    return ActionNotDone(s.Name() + " empty (" + why + ")");
  };
  if (images.empty()) {
    if (s.tray && step > 0 && s.options.run == DriveRun::kBackup) return BlankDisk();
    return nothing(s.tray ? "the tray holds no images" : "no images");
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
  using Round = DriveActionResult::Round;
  if (at >= 0) return putIn(images[static_cast<size_t>(at)], Round::kNo);
  if (step < 0) return putIn(images.back(), Round::kToLast);
  if (s.options.run == DriveRun::kRestore) return putIn(images.front(), Round::kToFirst);
  if (s.tray) return BlankDisk();
  s.listPos = count;
  return nothing("no image after " + (was.empty() ? "the last" : was));
}

DriveActionResult FloppyDrive::BlankDisk() {
  State& s = *state_;
  std::error_code ec;
  fs::create_directories(s.trayDir, ec);
  const std::string cannot = s.Name() + " cannot make a blank disk: ";
  if (const Result<void> locked = LockTray(); !locked)
    return ActionNotDone(cannot + locked.reason());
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
    return ActionNotDone(cannot + e.cause);
  }
  if (const Result<void> in = s.PutIn(image); !in)
    return ActionNotDone(s.Name() + " " + in.reason());
  s.protectedDisks.erase(s.disk->key);
  s.disk->unsynced = true;
  return ActionDone(s.Name() + " new blank " + blank);
}

Result<void> FloppyDrive::LockTray() {
  State& s = *state_;
  if (!s.tray || s.trayLock.held()) return {};
  return s.trayLock.Take(s.trayDir);
}

DriveActionResult FloppyDrive::Eject() {
  State& s = *state_;
  if (!s.disk) return ActionDone(s.Name() + " already empty");
  const std::string was = s.disk->image.filename().string();
  const Result<void> finished = s.TakeOut();
  s.Outgone();
  const std::string out = s.Name() + " " + was + " taken out";
  if (!finished) return ActionNotDone(s.Name() + " " + finished.reason() + "; " + out);
  return ActionDone(out);
}

DriveActionResult FloppyDrive::Insert(const fs::path& image) {
  State& s = *state_;
  if (fs::is_directory(image))
    return ActionNotDone(s.Name() + " " + image.string() + " is a directory");
  const Result<void> finished = s.Finish();
  const std::string failed = finished ? "" : s.Name() + " " + finished.reason() + "; ";
  if (const Result<void> in = s.PutIn(image); !in) {
    return ActionNotDone(failed + s.Name() + " " + in.reason());
  }
  return {finished.ok(), failed, Status(), DriveActionResult::Round::kNo};
}

DriveActionResult FloppyDrive::Protect(bool on) {
  State& s = *state_;
  if (!s.disk) {
    return ActionNotDone(s.Name() + " empty: no disk to " + (on ? "protect" : "unprotect"));
  }
  const std::string name = s.Name() + " " + s.disk->image.filename().string();
  if (on) {
    s.protectedDisks.insert(s.disk->key);
    return ActionDone(name + " write-protected");
  }
  s.protectedDisks.erase(s.disk->key);
  if (s.Protected()) return ActionNotDone(name + " stays write-protected: the image is read-only");
  return ActionDone(name + " write-protect tab off");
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

DriveActionResult FloppyDrive::Wear(uint32_t first, uint32_t last) {
  State& s = *state_;
  if (!HasDisk()) return ActionNotDone(s.Name() + " empty: no disk to wear");
  if (last < first) std::swap(first, last);
  const uint32_t sectors = s.disk->device->SectorCount();
  if (last >= sectors) {
    const std::string disk = s.Name() + " " + s.disk->image.filename().string();
    const std::string has =
        sectors == 0 ? " holds no sectors" : " has sectors 0-" + std::to_string(sectors - 1);
    return ActionNotDone(disk + has + ": " + std::to_string(first) + "-" + std::to_string(last) +
                         " is past its end; nothing worn");
  }
  s.WornOf(s.disk->image)->Add(first, last);
  return ActionDone(s.Name() + " " + s.disk->image.filename().string() + " worn: sectors " +
                    std::to_string(first) + "-" + std::to_string(last) + " fail from now on");
}

fs::path FloppyDrive::DiskOfHostFile(uint64_t device, uint64_t inode) const {
  return state_->DiskOf(static_cast<dev_t>(device), static_cast<ino_t>(inode));
}

std::vector<UsedDisk> FloppyDrive::UsedDisks() const {
  std::vector<UsedDisk> out;
  for (const State::Used& u : state_->used) out.push_back(u.disk);
  return out;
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

uint16_t FloppyDrive::RootFull(bool& full) {
  full = state_->Enter(false).RootFull();
  return doserr::kOk;
}

std::string FloppyDrive::FaultNote(const CriticalError& e) const {
  const State& s = *state_;
  if (e.code != crit::kUnknownMedia || !s.disk || !s.disk->blockDevice) return {};
  return s.Name() + " " + s.disk->image.filename().string() +
         " \xC2\xB7 unknown media: " + std::string(kNotAFatFloppy);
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
