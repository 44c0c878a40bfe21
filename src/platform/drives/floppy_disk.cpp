#include <sys/stat.h>

#include <algorithm>

#include "platform/cp437.h"
#include "platform/drives/floppy_state.h"
#include "platform/drives/tray.h"
#include "platform/drives/unreadable_map.h"
#include "platform/fat/disk_open.h"
#include "platform/fat/names.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

// The most disks taken out that a drive keeps for when they are put back.
constexpr size_t kMaxShelved = 32;

}  // namespace

namespace floppy {

DiskKey KeyOf(const fs::path& image) {
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) st = {};
  std::error_code ec;
  return {st.st_dev, st.st_ino, fs::weakly_canonical(image, ec).string()};
}

bool SamePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace floppy

using floppy::KeyOf;
using floppy::SamePath;

// The worn sectors of the image: the first time, those that its map
// says could not be read from the disk it was read from. A map that
// cannot be read whole wears every sector: what it leaves out may hold
// the marks of unreadable sectors, which must never read as data.
std::shared_ptr<WornSectors> FloppyDrive::State::WornOf(const fs::path& image) {
  std::error_code ec;
  auto& set = worn[fs::absolute(image, ec).lexically_normal()];
  if (!set) {
    set = std::make_shared<WornSectors>();
    unreadable::Ranges unread;
    std::string problem;
    unreadable::ReadMap(image, unread, problem);
    if (!problem.empty()) unread = {{0, UINT32_MAX}};
    for (const auto& [first, last] : unread) set->Add(first, last);
  }
  return set;
}

// The device the volume of the disk in the drive uses (its device must be there).
fat::BlockDevice& FloppyDrive::State::Io() {
  if (!disk->io) {
    disk->io = FloppyIo(*disk->device, options.verify, WornOf(disk->image),
                        disk->image.filename().string());
  }
  return *disk->io;
}

// The volume of the disk in the drive, mounted when it is not yet (its
// device must be there); throws CriticalError.
fat::Volume& FloppyDrive::State::Mount() {
  if (!disk->volume) {
    disk->volume = std::make_unique<fat::Volume>(Io());
    if (disk->drive) disk->volume->SetCloseWriteBack(fat::Volume::CloseWriteBack::kDrive);
    disk->seen.reset();
  }
  return *disk->volume;
}

// The tray's images in natural order (TrayImages), or the list.
std::vector<fs::path> FloppyDrive::State::Images(std::vector<std::string>* notTaken) const {
  if (!tray) return list;
  Result<std::vector<fs::path>> images = TrayImages(trayDir, notTaken);
  return images ? std::move(images).value() : std::vector<fs::path>{};
}

// True when the image is one of the tray's (or the list's).
bool FloppyDrive::State::Member(const fs::path& image) const {
  if (!tray) {
    return std::any_of(list.begin(), list.end(),
                       [&](const fs::path& p) { return SamePath(p, image); });
  }
  return IsDiskImageName(image) && SamePath(image.parent_path(), trayDir);
}

// Puts the image in; answers an error text when it cannot be opened, it
// is refused as a drive's disk (fat::DiskRefused: a block device mounted
// or whose medium is no floppy) or another process holds it (the drive is
// left as it was; busy, when given, says it was one of the last two).
// A block device that cannot be opened (no medium) is put in all the same:
// the drive reads as empty until a medium is found in it.
Result<void> FloppyDrive::State::PutIn(const fs::path& image, bool* busy) {
  // The disk in the drive, the one being taken out or one taken out
  // before: the same disk when it is the same image file and still holds
  // what its volume holds.
  std::unique_ptr<Disk> back;
  const bool inDrive = disk && SamePath(disk->image, image);
  // A disk that cannot be put in leaves the drive as it was.
  auto giveBack = [&](DiskLock& lock) {
    if (!back) return;
    back->lock = std::move(lock);
    if (inDrive) {
      disk = std::move(back);
    } else {
      Shelve(std::move(back));
    }
  };
  if (inDrive) {
    back = std::move(disk);
  } else if (outgoing && SamePath(outgoing->image, image)) {
    back = std::move(outgoing);
  } else {
    const DiskKey key = KeyOf(image);
    for (auto it = shelf.begin(); it != shelf.end(); ++it) {
      if ((*it)->key != key) continue;
      back = std::move(*it);
      shelf.erase(it);
      break;
    }
  }
  DiskLock lock;
  if (back && back->lock.held()) {
    lock = std::move(back->lock);
  } else {
    const Result<void> taken = lock.Take(image);
    if (!taken) {
      giveBack(lock);
      if (busy) *busy = true;
      return taken;
    }
  }
  if (back && StillSame(*back, image)) {
    back->lock = std::move(lock);
    Shelve(std::move(disk));
    disk = std::move(back);
    Placed(image);
    return {};
  }
  std::error_code ec;
  const bool blockDevice = fs::is_block_file(image, ec);
  const bool removable = options.imagesAsDevices || blockDevice;
  // The same block device put in again and not taken back: its
  // exclusive descriptor goes first, or it could not be opened again.
  if (back && blockDevice) back.reset();
  std::unique_ptr<fat::FileDevice> device;
  try {
    device = fat::OpenDisk(image, fat::DiskUse::kDrive);
  } catch (const fat::DiskRefused& e) {
    if (busy) *busy = true;
    return Fail(e.cause);
  } catch (const CriticalError& e) {
    if (!removable) {
      giveBack(lock);
      return Fail(e.cause);
    }
  }
  back.reset();
  Shelve(std::move(disk));
  disk = std::make_unique<Disk>();
  disk->image = image;
  disk->device = std::move(device);
  disk->removable = removable;
  disk->blockDevice = blockDevice;
  disk->drive = blockDevice || options.driveWriteBack;
  disk->id = nextId++;
  disk->key = KeyOf(image);
  disk->lock = std::move(lock);
  Placed(image);
  return {};
}

// Where the tray or list goes on from once image is in; the image is
// one of those the drive has held.
void FloppyDrive::State::Placed(const fs::path& image) {
  if (std::none_of(held.begin(), held.end(),
                   [&](const fs::path& p) { return SamePath(p, image); })) {
    held.push_back(image);
  }
  if (Member(image)) lastImage = image;
  if (!tray) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (SamePath(list[i], image)) listPos = static_cast<long>(i);
    }
  }
}

// True when the disk d, taken out or in the drive, is what image holds
// now: a real drive's disk is looked at before its next access; an image
// must be the same file (device and inode) and hold what its volume
// holds (another program may have written it while it was out).
bool FloppyDrive::State::StillSame(Disk& d, const fs::path& image) const {
  if (d.removable) return true;
  if (d.key != KeyOf(image) || !d.device) return false;
  d.device->LookAtProtection();
  if (!d.volume) return true;
  try {
    d.device->CheckPresent();
    return d.volume->OnMedium(*d.device);
  } catch (const CriticalError&) {
    return false;
  }
}

// The disk in the drive is used: an image once, a real drive's medium
// each time another one is found in it (one whose volume serial or label
// differs from the medium used before it there); its label is noted.
void FloppyDrive::State::NoteUse() {
  Disk& d = *disk;
  d.used = true;
  if (!d.blockDevice) {
    for (size_t i = 0; i < used.size(); ++i) {
      if (!SamePath(used[i].disk.image, d.image)) continue;
      d.usedAt = i;
      return;
    }
  }
  Used entry{UsedDisk{d.image, d.blockDevice, false, std::nullopt}, std::nullopt};
  const bool known = ReadLabel(entry);
  // The medium used last, taken out and put back, is the same disk.
  if (d.blockDevice && known && !used.empty() && SamePath(used.back().disk.image, d.image) &&
      used.back().disk.labelKnown && used.back().disk.label == entry.disk.label &&
      used.back().serial == entry.serial) {
    d.usedAt = used.size() - 1;
    return;
  }
  d.usedAt = used.size();
  used.push_back(std::move(entry));
}

// Notes the label of the disk in the drive, as its volume holds it now,
// with its use.
void FloppyDrive::State::NoteLabel() {
  if (!disk || !disk->used || disk->usedAt >= used.size()) return;
  ReadLabel(used[disk->usedAt]);
}

// Reads the label and serial of the volume of the disk in the drive into
// its use; answers false when they cannot be read (the use keeps what it
// knew).
bool FloppyDrive::State::ReadLabel(Used& use) const {
  if (!disk || !disk->volume) return false;
  try {
    std::optional<Name83> label;
    if (disk->volume->GetLabel(label) != doserr::kOk) return false;
    use.disk.labelKnown = true;
    use.disk.label.reset();
    if (label) use.disk.label = fat::TrimmedLabel(*label);
    const fat::Bpb& bpb = disk->volume->bpb();
    use.serial.reset();
    if (bpb.extended) use.serial = bpb.serial;
    return true;
  } catch (const CriticalError&) {
    return false;
  }
}

// The disk of the drive that is the host file of this device and inode:
// the disk in it, the one going out, those shelved (each the file it was
// put in as, which its open device keeps), and whatever file now stands
// at the path of an image put in during the run or of one of the tray or
// list. Empty when there is none.
fs::path FloppyDrive::State::DiskOf(dev_t device, ino_t inode) const {
  const auto same = [&](const DiskKey& k) {
    return std::get<0>(k) == device && std::get<1>(k) == inode;
  };
  for (const Disk* d : {disk.get(), outgoing.get()}) {
    if (d && d->device && same(d->key)) return d->image;
  }
  for (const auto& d : shelf) {
    if (same(d->key)) return d->image;
  }
  std::vector<fs::path> paths = Images();
  paths.insert(paths.end(), held.begin(), held.end());
  for (const fs::path& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) return p;
  }
  return {};
}

// Keeps a disk taken out for when it is put back (an image whose volume
// holds nothing unsaved); its lock goes, as the disk leaves the drive.
void FloppyDrive::State::Shelve(std::unique_ptr<Disk> d) {
  if (!d) return;
  d->lock.Release();
  if (d->removable || !d->volume || d->unsynced || !d->device) return;
  shelf.push_back(std::move(d));
  if (shelf.size() > kMaxShelved) shelf.erase(shelf.begin());
}

// True when the disk in the drive cannot be written: marked so, or an
// image the user cannot write.
bool FloppyDrive::State::Protected() const {
  return disk &&
         (protectedDisks.count(disk->key) > 0 || (disk->device && disk->device->ReadOnly()));
}

// Writes what the volume holds back and syncs the disk in the drive when
// it was written since its last sync; throws CriticalError. A removable
// disk is looked at first: held changes never reach another medium.
void FloppyDrive::State::Sync() {
  if (!disk || !disk->unsynced || !disk->device) return;
  if (disk->removable && !MediumIn()) return;
  Save();
}

// Writes what the volume holds back and flushes the device; throws
// CriticalError.
void FloppyDrive::State::Save() {
  if (disk->volume) disk->volume->WriteBack();
  disk->device->Flush();
  disk->unsynced = false;
  disk->writtenSince.clear();
}

// Syncs the disk and takes it out; answers an error text when the sync
// failed (the disk is taken out all the same).
Result<void> FloppyDrive::State::Finish() {
  if (!disk) return {};
  try {
    Sync();
  } catch (const CriticalError& e) {
    return Fail("could not finish writing " + disk->image.filename().string() + ": " + e.cause);
  }
  return {};
}

Result<void> FloppyDrive::State::TakeOut() {
  Result<void> finished = Finish();
  outgoing = std::move(disk);
  return finished;
}

CriticalError FloppyDrive::State::Changed(bool writing, uint64_t fileDisk) const {
  if (loss && loss->disk == fileDisk) {
    CriticalError e = loss->error;
    e.writing = writing;
    return e;
  }
  return CriticalError{crit::kInvalidDiskChange, writing, 0,
                       "the disk in drive " + Name() + " was changed while a file on it was open"};
}

CriticalError FloppyDrive::State::Empty(bool writing) const {
  return CriticalError{crit::kNotReady, writing, 0, "no disk in drive " + Name()};
}

CriticalError FloppyDrive::State::NoMedium(bool writing, const std::string& cause) const {
  return CriticalError{crit::kNotReady, writing, 0,
                       "no disk in drive " + Name() + " (" + cause + ")"};
}

// Throws the fault kept for the next access, if any.
void FloppyDrive::State::ThrowFault() {
  if (!fault) return;
  const CriticalError e = *fault;
  fault.reset();
  throw e;
}

// The medium of a removable disk is gone or another: nothing of it is
// kept, and the disk gets a new number; reopen: the device is opened
// afresh for the new medium. What was written to the old one and not yet
// synced may not have reached it: that is the fault of the next access.
void FloppyDrive::State::DropMedium(bool reopen) {
  Disk& d = *disk;
  if (d.unsynced) {
    const CriticalError lost = LossOf(d);
    if (!fault) fault = lost;
    // Told by the close of a file written on it or a flush, whatever
    // answers the fault above.
    if (!loss) loss = floppy::Loss{d.id, lost};
  }
  d.unsynced = false;
  d.writtenSince.clear();
  d.volume.reset();
  d.seen.reset();
  d.io.reset();
  d.device.reset();
  d.id = nextId++;
  // The next medium is another use of the drive.
  d.used = false;
  if (!reopen) return;
  try {
    d.device = fat::OpenDisk(d.image, fat::DiskUse::kDrive);
  } catch (const CriticalError&) {
    d.device.reset();
  }
}

// The fault of disk d changed before what was written to it reached it:
// which disk it was and what it lost.
CriticalError FloppyDrive::State::LossOf(Disk& d) const {
  std::string which = d.image.string();
  if (d.volume) {
    try {
      std::optional<Name83> label;
      if (d.volume->GetLabel(label) == doserr::kOk && label) {
        which += ", labelled " + cp437::Shown(fat::TrimmedLabel(*label));
      }
    } catch (const CriticalError&) {
    }
  }
  std::string files;
  for (const std::string& name : d.writtenSince) {
    files += (files.empty() ? "" : ", ") + cp437::Shown(name);
  }
  return CriticalError{
      crit::kInvalidDiskChange, true, 0,
      "the disk in drive " + Name() + " (" + which +
          ") was changed before what was written to it was saved: " +
          (files.empty() ? std::string("the changes made since its last sync")
                         : "what was written to " + files + " since its last sync") +
          " did not reach it"};
}

// Throws the loss of a disk changed under unsaved work (and drops the
// fault that told it to the next access), if any.
void FloppyDrive::State::ThrowLoss() {
  if (!loss) return;
  const CriticalError e = loss->error;
  loss.reset();
  fault.reset();
  throw e;
}

// For a removable disk: looks at the medium before it is used (one read
// of its boot sector, and the volume's system area when it is mounted). Another medium is mounted
// afresh, as a disk put in is; no medium reads as an empty drive. Throws CriticalError:
// crit::kNotReady without a medium, else the fault that kept the boot
// sector from being read.
void FloppyDrive::State::CheckMedium(bool writing) {
  if (!disk || !disk->removable) return;
  Disk& d = *disk;
  if (!d.device) {
    try {
      d.device = fat::OpenDisk(d.image, fat::DiskUse::kDrive);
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
  bool same = !d.seen || *d.seen == sector;
  if (d.volume) {
    try {
      same = d.volume->OnMedium(*d.device);
    } catch (const CriticalError&) {
      same = false;
    }
  }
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
bool FloppyDrive::State::MediumIn() {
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
fat::Volume& FloppyDrive::State::Enter(bool writing, uint64_t fileDisk, bool device) {
  ThrowFault();
  if (detached || !disk) throw Empty(writing);
  if (disk->removable) {
    CheckMedium(writing);
    ThrowFault();
  }
  if (fileDisk != 0 && disk->id != fileDisk) throw Changed(writing, fileDisk);
  try {
    if (device || !disk->volume) disk->device->CheckPresent();
    Mount();
  } catch (CriticalError& e) {
    e.writing = writing;
    throw;
  }
  if (!disk->used) NoteUse();
  if (writing && protectedDisks.count(disk->key) > 0) {
    throw CriticalError{crit::kWriteProtected, true, 0,
                        "the disk in drive " + Name() + " is write-protected"};
  }
  // The tab as the disk has it now: it may have moved while the disk
  // stayed in.
  if (writing && disk->device->ReadOnly()) disk->device->LookAtProtection();
  if (writing && disk->device->ReadOnly()) {
    throw CriticalError{crit::kWriteProtected, true, 0,
                        disk->image.string() + " is read-only (write-protected)"};
  }
  if (writing) disk->unsynced = true;
  return *disk->volume;
}

}  // namespace pc
