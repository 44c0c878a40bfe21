#include "platform/drives/floppy.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/drives/disk_lock.h"
#include "platform/drives/tray.h"
#include "platform/drives/unreadable_map.h"
#include "platform/drives/worn.h"
#include "platform/fat/block_device.h"
#include "platform/fat/disk_open.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "
// The most disks taken out that a drive keeps for when they are put back.
constexpr size_t kMaxShelved = 32;

// Which image a disk is, for its write-protect mark: the file's device and
// inode, and its path (so that another file that takes a deleted image's
// inode is not taken for it).
using DiskKey = std::tuple<dev_t, ino_t, std::string>;

DiskKey KeyOf(const fs::path& image) {
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) st = {};
  std::error_code ec;
  return {st.st_dev, st.st_ino, fs::weakly_canonical(image, ec).string()};
}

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
  // Written back as a real drive's disk: a block device, or an image under
  // FloppyOptions::driveWriteBack.
  bool drive = false;
  bool used = false;  // the program has read or written it
  DiskKey key;
  DiskLock lock;
  // The boot sector of the medium as last seen, while no volume is mounted.
  std::optional<std::array<uint8_t, fat::kSectorSize>> seen;
  // The files written on it since its last sync, for the report of a loss.
  std::vector<std::string> writtenSince;
};

// What a disk changed under unsaved work lost: the disk's number and the
// report, until a close of a file written on it or a flush tells it.
struct Loss {
  uint64_t disk = 0;
  CriticalError error;
};

bool SamePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

struct FloppyDrive::State {
  char letter = 'A';
  FloppyOptions options;
  bool tray = false;
  fs::path trayDir;
  std::vector<fs::path> list;
  std::unique_ptr<Disk> disk;
  // The image of the tray put in last (an image inserted from elsewhere
  // leaves it): Next and Prev go on from it.
  fs::path lastImage;
  long listPos = -1;  // index of the list entry put in last
  // The disk taken out by the action under way, with its lock, until the
  // action has put the next one in (the same image keeps its lock).
  std::unique_ptr<Disk> outgoing;
  // Image disks taken out with their volumes, latest last: one put back
  // that still holds what its volume holds is the same disk again (its
  // number, its open files).
  std::vector<std::unique_ptr<Disk>> shelf;
  // A disk changed under unsaved work (DropMedium), until told.
  std::optional<Loss> loss;
  std::set<DiskKey> protectedDisks;  // write-protected by Protect
  DiskLock trayLock;                 // a backup's tray, once locked
  std::vector<fs::path> used;        // UsedImages
  // The label of each of used as the run last read or wrote it (UsedLabels).
  std::vector<std::optional<Name83>> usedLabels;
  std::vector<fs::path> held;  // every image put in during the run (DiskOf)
  std::string busyAtMount;
  std::string trayNote;
  bool detached = false;  // the drive is gone; its files fail as not ready
  std::optional<CriticalError> fault;
  uint64_t nextId = 1;
  // The worn sectors of each image put in during the run, by its path.
  std::map<fs::path, std::shared_ptr<WornSectors>> worn;

  // The worn sectors of the image: the first time, those that its map
  // says could not be read from the disk it was read from.
  std::shared_ptr<WornSectors> WornOf(const fs::path& image) {
    std::error_code ec;
    auto& set = worn[fs::absolute(image, ec).lexically_normal()];
    if (!set) {
      set = std::make_shared<WornSectors>();
      unreadable::Ranges unread;
      std::string problem;
      unreadable::ReadMap(image, unread, problem);
      for (const auto& [first, last] : unread) set->Add(first, last);
    }
    return set;
  }

  // The device the volume of the disk in the drive uses (its device must be there).
  fat::BlockDevice& Io() {
    if (!disk->io) {
      disk->io = FloppyIo(*disk->device, options.verify, WornOf(disk->image),
                          disk->image.filename().string());
    }
    return *disk->io;
  }

  // The volume of the disk in the drive, mounted when it is not yet (its
  // device must be there); throws CriticalError.
  fat::Volume& Mount() {
    if (!disk->volume) {
      disk->volume = std::make_unique<fat::Volume>(Io());
      if (disk->drive) disk->volume->SetCloseWriteBack(fat::Volume::CloseWriteBack::kDrive);
      disk->seen.reset();
    }
    return *disk->volume;
  }

  std::string Name() const { return std::string(1, letter) + ":"; }

  // The tray's images in natural order (TrayImages), or the list.
  std::vector<fs::path> Images(std::vector<std::string>* notTaken = nullptr) const {
    if (!tray) return list;
    std::error_code ec;
    return TrayImages(trayDir, ec, notTaken);
  }

  // True when the image is one of the tray's (or the list's).
  bool Member(const fs::path& image) const {
    if (!tray) {
      return std::any_of(list.begin(), list.end(),
                         [&](const fs::path& p) { return SamePath(p, image); });
    }
    return IsDiskImageName(image) && SamePath(image.parent_path(), trayDir);
  }

  // Removes the blank disks that a run killed while it wrote them left in
  // the tray (their writer is gone).
  void RemoveLeftovers() { RemoveTrayLeftovers(trayDir); }

  // Puts the image in; answers an error text when it cannot be opened, it
  // is refused as a drive's disk (fat::DiskRefused: a block device mounted
  // or whose medium is no floppy) or another process holds it (the drive is
  // left as it was; busy, when given, says it was one of the last two).
  // A block device that cannot be opened (no medium) is put in all the same:
  // the drive reads as empty until a medium is found in it.
  std::string PutIn(const fs::path& image, bool* busy = nullptr) {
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
        return Name() + " " + taken.reason();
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
      return Name() + " " + e.cause;
    } catch (const CriticalError& e) {
      if (!removable) {
        giveBack(lock);
        return Name() + " " + e.cause;
      }
    }
    back.reset();
    Shelve(std::move(disk));
    disk = std::make_unique<Disk>();
    disk->image = image;
    disk->device = std::move(device);
    disk->removable = removable;
    disk->drive = blockDevice || options.driveWriteBack;
    disk->id = nextId++;
    disk->key = KeyOf(image);
    disk->lock = std::move(lock);
    Placed(image);
    return {};
  }

  // Where the tray or list goes on from once image is in; the image is
  // one of those the drive has held.
  void Placed(const fs::path& image) {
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
  bool StillSame(Disk& d, const fs::path& image) const {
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

  // The disk of the drive that is the host file of this device and inode:
  // the disk in it, the one going out, those shelved (each the file it was
  // put in as, which its open device keeps), and whatever file now stands
  // at the path of an image put in during the run or of one of the tray or
  // list. Empty when there is none.
  fs::path DiskOf(dev_t device, ino_t inode) const {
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
  void Shelve(std::unique_ptr<Disk> d) {
    if (!d) return;
    d->lock.Release();
    if (d->removable || !d->volume || d->unsynced || !d->device) return;
    shelf.push_back(std::move(d));
    if (shelf.size() > kMaxShelved) shelf.erase(shelf.begin());
  }

  // The disk taken out by the action under way is out for good.
  void Outgone() { Shelve(std::move(outgoing)); }

  // True when the disk in the drive cannot be written: marked so, or an
  // image the user cannot write.
  bool Protected() const {
    return disk &&
           (protectedDisks.count(disk->key) > 0 || (disk->device && disk->device->ReadOnly()));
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
    disk->writtenSince.clear();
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
    outgoing = std::move(disk);
    return error;
  }

  CriticalError Changed(bool writing, uint64_t fileDisk = 0) const {
    if (loss && loss->disk == fileDisk) {
      CriticalError e = loss->error;
      e.writing = writing;
      return e;
    }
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
    if (d.unsynced) {
      const CriticalError lost = LossOf(d);
      if (!fault) fault = lost;
      // Told by the close of a file written on it or a flush, whatever
      // answers the fault above.
      if (!loss) loss = Loss{d.id, lost};
    }
    d.unsynced = false;
    d.writtenSince.clear();
    d.volume.reset();
    d.seen.reset();
    d.io.reset();
    d.device.reset();
    d.id = nextId++;
    if (!reopen) return;
    try {
      d.device = fat::OpenDisk(d.image, fat::DiskUse::kDrive);
    } catch (const CriticalError&) {
      d.device.reset();
    }
  }

  // The fault of disk d changed before what was written to it reached it:
  // which disk it was and what it lost.
  CriticalError LossOf(Disk& d) const {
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
  void ThrowLoss() {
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
  void CheckMedium(bool writing) {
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
  // Keeps the label of the disk in the drive as its mounted volume holds it
  // (read from the disk, or written there by a call that succeeded) for
  // UsedLabels; reads nothing from the disk.
  void NoteLabel() {
    std::optional<Name83> label;
    try {
      if (!disk || !disk->volume || disk->volume->GetLabel(label) != doserr::kOk) return;
    } catch (const CriticalError&) {
      return;  // a volume left stale by a fault: the label known stays
    }
    for (size_t i = 0; i < used.size(); ++i) {
      if (SamePath(used[i], disk->image)) usedLabels[i] = label;
    }
  }

  fat::Volume& Enter(bool writing, uint64_t fileDisk = 0, bool device = true) {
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
    if (!disk->used) {
      disk->used = true;
      if (std::none_of(used.begin(), used.end(),
                       [&](const fs::path& p) { return SamePath(p, disk->image); })) {
        used.push_back(disk->image);
        usedLabels.emplace_back();
      }
      NoteLabel();
    }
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
};

namespace {

// A file open on a disk of a floppy drive. It fails once its disk is out.
class FloppyFile : public DriveFile {
 public:
  // created: the file was made by the call that opened it (its entry is
  // written at its close, as its writes are).
  FloppyFile(std::shared_ptr<FloppyDrive::State> state, fat::FileHandle handle, std::string name,
             bool created = false)
      : state_(std::move(state)),
        diskId_(state_->disk->id),
        handle_(std::move(handle)),
        name_(std::move(name)),
        written_(created) {
    if (created) Written();
  }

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
    if (done > 0) Written();
    return code;
  }
  uint32_t Length() const override { return fat::Volume::Length(handle_); }
  uint16_t SetLength(uint32_t length) override {
    if (!handle_.writable) return doserr::kAccessDenied;
    const uint16_t code = Volume(true).SetLength(handle_, length);
    if (code == doserr::kOk) Written();
    return code;
  }
  uint16_t Commit() override {
    // The file's FAT and directory entry go now (on a real drive's disk,
    // once a few seconds' work is held: the volume's FileClosed). A real
    // drive's disk may be taken out at any prompt and is synced with each
    // write-back. A file of a disk taken out has nothing left to do.
    // A disk changed before what was written to it was saved fails the
    // close: the file is not on it.
    if (!written_ || state_->detached) return doserr::kOk;
    if (state_->disk && state_->disk->removable) state_->MediumIn();
    if (state_->loss && state_->loss->disk == diskId_) {
      written_ = false;
      state_->ThrowLoss();
    }
    if (!state_->disk || state_->disk->id != diskId_) return doserr::kOk;
    if (state_->disk->removable && !state_->disk->drive) {
      state_->Sync();
    } else {
      // An image deleted while in the drive took this file's data with it:
      // closing the file must not pass for success.
      try {
        // Enter has just looked at the medium and marked the disk unsynced.
        if (state_->Enter(true, diskId_, false).FileClosed() && state_->disk->drive) {
          state_->Save();
        }
        if (state_->disk->device) state_->disk->device->CheckPresent();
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

  // The file holds changes not yet closed; its disk, those not yet synced.
  void Written() {
    written_ = true;
    Disk* d = state_->disk.get();
    if (d == nullptr || d->id != diskId_) return;
    if (std::find(d->writtenSince.begin(), d->writtenSince.end(), name_) == d->writtenSince.end()) {
      d->writtenSince.push_back(name_);
    }
  }

  std::shared_ptr<FloppyDrive::State> state_;
  uint64_t diskId_;
  fat::FileHandle handle_;
  std::string name_;  // as DOS names it, for reports
  bool written_;
};

}  // namespace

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

std::vector<std::optional<Name83>> FloppyDrive::UsedLabels() const {
  return state_->usedLabels;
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
