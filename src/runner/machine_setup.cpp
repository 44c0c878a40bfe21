#include "runner/machine_setup.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "frontend/picture/picture.h"
#include "platform/cp437.h"
#include "platform/drives/disk_lock.h"

namespace pc::runner {

namespace fs = std::filesystem;

std::vector<fs::path> DataDirs() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = exe.parent_path();
  return {fs::weakly_canonical(dir / ".." / "share" / "floppyset", ec), dir / "data"};
}

char WordDrive(const std::vector<std::string>& words) {
  if (words.empty()) return 0;
  const std::string& w = words[0];
  bool letter = (w.size() == 1 || (w.size() == 2 && w[1] == ':')) &&
                std::isalpha(static_cast<unsigned char>(w[0]));
  return letter ? RunDrive(words) : 0;
}

char WordOperation(const std::vector<std::string>& words) {
  std::string tail;
  for (const std::string& w : words) tail += w + " ";
  std::istringstream split(tail);
  std::string drive, operation;
  if (!(split >> drive >> operation) || operation.size() != 1) return 0;
  const char op = static_cast<char>(std::toupper(static_cast<unsigned char>(operation[0])));
  return op == 'B' || op == 'R' ? op : 0;
}

MachineConfig MachineSettings(const CommandLine& cl, int adapter, const fs::path& workDir) {
  MachineConfig config;
  config.adapter = adapter;
  config.columns = cl.columns;
  config.pointer = cl.pointer;
  config.dosVersion = cl.dosVersion;
  if (cl.firstDisk != 0) config.firstDisk = static_cast<int16_t>(cl.firstDisk);
  config.workDir = workDir;
  config.dataDirs = DataDirs();
  return config;
}

void MountDrives(const CommandLine& cl, const fs::path& workDir, MountedDrives& out) {
  auto host = std::make_unique<HostDrive>(workDir);
  host->RemoveLeftovers();
  out.host = host.get();
  MountDrive('C', std::move(host));

  std::optional<DiskFormat> format = ParseDiskSize(cl.diskSize);
  if (!format)
    throw UsageError("--disk-size=" + cl.diskSize +
                     ": give 160K 180K 320K 360K 720K 1.2M 1.44M or 2.88M");
  const char operation = WordOperation(cl.words);
  const DriveRun run = operation == 'B' ? DriveRun::kBackup : DriveRun::kRestore;
  const char runDrive = WordDrive(cl.words);
  auto mount = [&](char letter, const std::vector<fs::path>& paths, bool tray, bool given) {
    std::error_code ec;
    const fs::path folder = tray ? fs::absolute(paths.front(), ec).lexically_normal() : fs::path{};
    if (tray && !given) fs::create_directories(folder, ec);
    const bool missing = tray && !fs::exists(folder, ec);
    // A run never writes on its own disks: a restore would write its files
    // among the images it reads, and a backup would take its own images.
    if (tray && fs::equivalent(folder, workDir, ec)) {
      throw UsageError("drive " + std::string(1, letter) + ": the tray folder " +
                       cp437::ShownHost(folder.string()) +
                       " is the working directory: a run never writes its files among its own "
                       "disks; give a tray folder of its own");
    }
    if (missing && operation == 'R') {
      throw UsageError("drive " + std::string(1, letter) + ": the tray folder " + folder.string() +
                       " does not exist: there is nothing to restore");
    }
    auto drive = std::make_unique<FloppyDrive>(letter, paths, *format, run);
    if (missing && fs::is_directory(folder, ec)) {
      out.notes += "floppyset: made the tray folder " + cp437::ShownHost(folder.string()) +
                   " for drive " + std::string(1, letter) + ":\n";
    }
    if (!drive->TrayNote().empty()) out.notes += "floppyset: " + drive->TrayNote() + "\n";
    if (letter == runDrive) {
      if (!drive->BusyAtMount().empty()) throw DiskBusy(drive->BusyAtMount());
      if (run == DriveRun::kBackup) {
        if (std::string held = drive->LockTray(); !held.empty()) throw DiskBusy(held);
      }
    } else if (!drive->BusyAtMount().empty()) {
      out.notes += "floppyset: drive " + std::string(1, letter) +
                   ": starts empty: " + cp437::ShownHost(drive->BusyAtMount()) + "\n";
    }
    out.floppies[letter] = drive.get();
    MountDrive(letter, std::move(drive));
    if (tray) out.trays[letter] = folder;
  };
  bool given[26] = {};
  for (const DriveOption& d : cl.drives) {
    // A list of images (rather than a tray) must name images that are there.
    std::error_code ec;
    const fs::path& first = d.paths.front();
    bool tray = d.paths.size() == 1 && (fs::is_directory(first, ec) ||
                                        (!fs::exists(first, ec) && !IsDiskImageName(first)));
    if (!tray) {
      for (const fs::path& p : d.paths) {
        if (!fs::exists(p, ec)) {
          throw UsageError("--drive=" + std::string(1, d.letter) + ":...: no such image " +
                           p.string());
        }
      }
    }
    mount(d.letter, d.paths, tray, true);
    given[d.letter - 'A'] = true;
  }
  for (char letter : {'A', 'B'}) {
    if (given[letter - 'A']) continue;
    mount(letter, {DefaultTrayFolder() / std::string(1, letter)}, true, false);
  }
  for (auto& [letter, drive] : out.floppies) {
    if (cl.verify) drive->SetVerify(true);
  }
}

void PictureSeries::WaitForKey(Machine& m) {
  char stem[16];
  std::snprintf(stem, sizeof stem, "%04d.png", ++written_);
  if (std::string error = picture::WriteScreenshot(m, dir_ / stem); !error.empty())
    throw FatalError(error);
  inner_.WaitForKey(m);
}

}  // namespace pc::runner
