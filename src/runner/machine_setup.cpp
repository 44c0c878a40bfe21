#include "runner/machine_setup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "frontend/picture/picture.h"
#include "platform/cp437.h"
#include "platform/drives/disk_lock.h"
#include "platform/fat/block_device.h"

namespace pc::runner {

namespace fs = std::filesystem;

std::vector<fs::path> DataDirs() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = exe.parent_path();
  return {fs::weakly_canonical(dir / ".." / "share" / "floppyset", ec), dir / "data"};
}

MachineConfig MachineSettings(const CommandLine& cl, int adapter, const fs::path& workDir) {
  MachineConfig config;
  config.adapter = adapter;
  config.columns = cl.columns;
  config.pointer = cl.pointer;
  config.dosVersion = cl.dosVersion;
  if (cl.firstDisk != 0) config.firstDisk = static_cast<int16_t>(cl.firstDisk);
  config.skipUnmatched = cl.skipUnmatched;
  config.workDir = workDir;
  config.dataDirs = DataDirs();
  return config;
}

namespace {

// A floppy drive of the options, as the run will make it.
struct PlannedDrive {
  char letter = 'A';
  std::vector<fs::path> paths;
  bool tray = false;   // paths is one folder
  bool given = false;  // by --drive, not a default tray
  fs::path folder;     // the tray folder, absolute; empty for a list
};

// The format of the blank disks that --disk-size names. Throws UsageError.
DiskFormat BlankFormat(const CommandLine& cl) {
  const std::optional<DiskFormat> format = ParseDiskSize(cl.diskSize);
  if (!format)
    throw UsageError("--disk-size=" + cl.diskSize +
                     ": give 160K 180K 320K 360K 720K 1.2M 1.44M or 2.88M");
  return *format;
}

// The floppy drives of the options, checked as far as the options alone
// tell. Throws UsageError.
std::vector<PlannedDrive> PlanFloppyDrives(const CommandLine& cl, const fs::path& workDir) {
  std::vector<PlannedDrive> planned;
  bool given[26] = {};
  for (const DriveOption& d : cl.drives) {
    // A list of images (rather than a tray) must name images that are there.
    std::error_code ec;
    const bool tray = IsTray(d.paths);
    if (!tray) {
      for (const fs::path& p : d.paths) {
        if (!fs::exists(p, ec)) {
          throw UsageError("--drive=" + std::string(1, d.letter) + ":...: no such image " +
                           p.string());
        }
      }
    }
    planned.push_back(PlannedDrive{d.letter, d.paths, tray, true, {}});
    given[d.letter - 'A'] = true;
  }
  for (char letter : {'A', 'B'}) {
    if (given[letter - 'A']) continue;
    planned.push_back(
        PlannedDrive{letter, {DefaultTrayFolder() / std::string(1, letter)}, true, false, {}});
  }
  for (PlannedDrive& d : planned) {
    if (!d.tray) continue;
    std::error_code ec;
    d.folder = fs::absolute(d.paths.front(), ec).lexically_normal();
    // A run never writes on its own disks: a restore would write its files
    // among the images it reads, and a backup would take its own images.
    if (fs::equivalent(d.folder, workDir, ec)) {
      throw UsageError("drive " + std::string(1, d.letter) + ": the tray folder " +
                       cp437::ShownHost(d.folder.string()) +
                       " is the working directory: a run never writes its files among its own "
                       "disks; give a tray folder of its own");
    }
  }
  return planned;
}

}  // namespace

void MountDrives(const CommandLine& cl, const fs::path& workDir, std::function<char()> operation,
                 MountedDrives& out) {
  const char* log = std::getenv("FLOPPYSET_TRANSFER_LOG");
  fat::LogTransfersTo(log ? log : "");

  auto host = std::make_unique<HostDrive>(workDir);
  host->RemoveLeftovers();
  out.host = host.get();
  MountDrive('C', std::move(host));

  BlankFormat(cl);
  for (const PlannedDrive& d : PlanFloppyDrives(cl, workDir)) out.floppyLetters += d.letter;
  MountOnFirstUse(out.floppyLetters,
                  [cl, workDir, operation = std::move(operation), &out](char reached) {
                    MakeFloppyDrives(cl, workDir, operation(), reached, out);
                  });
}

void MakeFloppyDrives(const CommandLine& cl, const fs::path& workDir, char operation, char runDrive,
                      MountedDrives& out) {
  const DriveRun run = operation == 'B' ? DriveRun::kBackup : DriveRun::kRestore;
  if (cl.firstDisk != 0 && run == DriveRun::kBackup) {
    throw UsageError("--first-disk=" + std::to_string(cl.firstDisk) +
                     ": a backup always starts at disk 1; the option is for a restore");
  }
  if (cl.skipUnmatched && run == DriveRun::kBackup) {
    throw UsageError(
        "--skip-unmatched: a backup takes every disk it is given; the option is for "
        "a restore");
  }
  // FLOPPYSET_DRIVE_WRITE_BACK=1: image files are written back as a real
  // drive's disks are (the benchmark's drive model).
  const char* writeBack = std::getenv("FLOPPYSET_DRIVE_WRITE_BACK");
  const FloppyOptions options{
      .run = run,
      .blankFormat = BlankFormat(cl),
      .verify = cl.verify,
      .driveWriteBack = writeBack != nullptr && std::string_view(writeBack) == "1"};
  out.runDrive = runDrive;
  for (const PlannedDrive& d : PlanFloppyDrives(cl, workDir)) {
    const char letter = d.letter;
    std::error_code ec;
    if (d.tray && !d.given) fs::create_directories(d.folder, ec);
    const bool missing = d.tray && !fs::exists(d.folder, ec);
    if (missing && run == DriveRun::kRestore) {
      throw UsageError("drive " + std::string(1, letter) + ": the tray folder " +
                       d.folder.string() + " does not exist: there is nothing to restore");
    }
    auto drive = std::make_unique<FloppyDrive>(letter, d.paths, options);
    if (missing && fs::is_directory(d.folder, ec)) {
      out.notes += "floppyset: made the tray folder " + cp437::ShownHost(d.folder.string()) +
                   " for drive " + std::string(1, letter) + ":\n";
    }
    if (!drive->TrayNote().empty()) out.notes += "floppyset: " + drive->TrayNote() + "\n";
    if (letter == runDrive) {
      if (!drive->BusyAtMount().empty()) throw DiskBusy(drive->BusyAtMount());
      if (run == DriveRun::kBackup) {
        if (const Result<void> locked = drive->LockTray(); !locked) throw DiskBusy(locked.reason());
      }
    } else if (!drive->BusyAtMount().empty()) {
      out.notes += "floppyset: drive " + std::string(1, letter) +
                   ": starts empty: " + cp437::ShownHost(drive->BusyAtMount()) + "\n";
    }
    out.floppies[letter] = drive.get();
    MountDrive(letter, std::move(drive));
    if (d.tray) out.trays[letter] = d.folder;
  }
}

void PictureSeries::WaitForKey(Machine& m) {
  char stem[16];
  std::snprintf(stem, sizeof stem, "%04d.png", ++written_);
  if (Result<void> written = picture::WriteScreenshot(m, dir_ / stem); !written)
    throw FatalError(written.reason());
  inner_.WaitForKey(m);
}

}  // namespace pc::runner
