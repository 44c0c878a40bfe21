// floppyset: the command-line runner. Reads the machine options, builds the
// emulated PC with its drives and a front end, runs the program, and gives
// back the terminal and the exit status.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/startup.h"
#include "frontend/headless/command_line.h"
#include "frontend/headless/headless.h"
#include "frontend/headless/key_script.h"
#include "frontend/headless/screen_dump.h"
#include "frontend/headless/signals.h"
#include "frontend/picture/picture.h"
#include "frontend/terminal/terminal.h"
#include "platform/dos.h"
#include "platform/drive.h"
#include "platform/drives/disk_lock.h"
#include "platform/drives/floppy.h"
#include "platform/fat/block_device.h"
#include "platform/fat/names.h"
#include "platform/fat/volume.h"
#include "platform/hostfs/hostfs.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;
constexpr int kExitKeysRanOut = 3;

constexpr const char* kTryHelp = "Try 'floppyset --help' for more information.\n";

int UsageFailure(const std::string& message) {
  std::cerr << "floppyset: " << message << "\n" << kTryHelp;
  return kExitUsage;
}

// Where the message file is looked for after the working directory: the
// installed data folder beside the program, and the build tree's.
std::vector<fs::path> DataDirs() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = exe.parent_path();
  return {fs::weakly_canonical(dir / ".." / "share" / "floppyset", ec), dir / "data"};
}

// The screen's text with trailing blanks and blank lines dropped, for the
// terminal after the program ends; empty for a blank screen.
std::string FinalScreen(const pc::Machine& m) {
  std::istringstream in(pc::ScreenText(m));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The letter of the drive that word 1 names ("a", "B:"); 0 when it names none.
char WordDrive(const std::vector<std::string>& words) {
  if (words.empty()) return 0;
  const std::string& w = words[0];
  bool letter = (w.size() == 1 || (w.size() == 2 && w[1] == ':')) &&
                std::isalpha(static_cast<unsigned char>(w[0]));
  return letter ? pc::RunDrive(words) : 0;
}

// The operation that the words ask for, as the argument splitter reads the
// command tail: 'B', 'R', or 0 for none.
char WordOperation(const std::vector<std::string>& words) {
  std::string tail;
  for (const std::string& w : words) tail += w + " ";
  std::istringstream split(tail);
  std::string drive, operation;
  if (!(split >> drive >> operation) || operation.size() != 1) return 0;
  const char op = static_cast<char>(std::toupper(static_cast<unsigned char>(operation[0])));
  return op == 'B' || op == 'R' ? op : 0;
}

// Mounts the floppy drives: the --drive ones, and the default trays for
// A: and B: when not given. Answers the tray folder of each drive that holds
// a tray; notes gets lines for stderr (a tray folder made, files a tray does
// not take). The default trays are made on first use; a --drive tray
// folder that does not exist is refused by a restore and made by a backup.
// Throws pc::DiskBusy when another process holds the run's disk or a
// backup's tray, std::exception on a bad drive.
std::map<char, fs::path> MountDrives(const pc::CommandLine& cl, std::string& notes) {
  std::map<char, fs::path> trays;
  std::optional<pc::DiskFormat> format = pc::ParseDiskSize(cl.diskSize);
  if (!format)
    throw pc::UsageError("--disk-size=" + cl.diskSize +
                         ": give 160K 180K 320K 360K 720K 1.2M 1.44M or 2.88M");
  const char operation = WordOperation(cl.words);
  const pc::DriveRun run = operation == 'B' ? pc::DriveRun::kBackup : pc::DriveRun::kRestore;
  const char runDrive = WordDrive(cl.words);
  auto mount = [&](char letter, const std::vector<fs::path>& paths, bool tray, bool given) {
    std::error_code ec;
    const fs::path folder = tray ? fs::absolute(paths.front(), ec).lexically_normal() : fs::path{};
    if (tray && !given) fs::create_directories(folder, ec);
    const bool missing = tray && !fs::exists(folder, ec);
    if (missing && operation == 'R') {
      throw pc::UsageError("drive " + std::string(1, letter) + ": the tray folder " +
                           folder.string() + " does not exist: there is nothing to restore");
    }
    auto drive = std::make_unique<pc::FloppyDrive>(letter, paths, *format, run);
    if (missing && fs::is_directory(folder, ec)) {
      notes += "floppyset: made the tray folder " + folder.string() + " for drive " +
               std::string(1, letter) + ":\n";
    }
    if (!drive->TrayNote().empty()) notes += "floppyset: " + drive->TrayNote() + "\n";
    if (letter == runDrive) {
      if (!drive->BusyAtMount().empty()) throw pc::DiskBusy(drive->BusyAtMount());
      if (run == pc::DriveRun::kBackup) {
        if (std::string held = drive->LockTray(); !held.empty()) throw pc::DiskBusy(held);
      }
    } else if (!drive->BusyAtMount().empty()) {
      notes += "floppyset: drive " + std::string(1, letter) +
               ": starts empty: " + drive->BusyAtMount() + "\n";
    }
    pc::MountDrive(letter, std::move(drive));
    if (tray) trays[letter] = folder;
  };
  bool given[26] = {};
  for (const pc::DriveOption& d : cl.drives) {
    // A list of images (rather than a tray) must name images that are there.
    std::error_code ec;
    const fs::path& first = d.paths.front();
    bool tray = d.paths.size() == 1 && (fs::is_directory(first, ec) ||
                                        (!fs::exists(first, ec) && !pc::IsDiskImageName(first)));
    if (!tray) {
      for (const fs::path& p : d.paths) {
        if (!fs::exists(p, ec)) {
          throw pc::UsageError("--drive=" + std::string(1, d.letter) + ":...: no such image " +
                               p.string());
        }
      }
    }
    mount(d.letter, d.paths, tray, true);
    given[d.letter - 'A'] = true;
  }
  for (char letter : {'A', 'B'}) {
    if (given[letter - 'A']) continue;
    mount(letter, {pc::DefaultTrayFolder() / std::string(1, letter)}, true, false);
  }
  return trays;
}

// The volume label of an image as the user reads it: "DISK1", "no label",
// or why it cannot be read.
std::string ImageLabel(const fs::path& image) {
  try {
    pc::fat::FileDevice device(image);
    pc::fat::Volume volume(device);
    std::optional<pc::Name83> label;
    volume.GetLabel(label);
    if (!label) return "(no label)";
    std::string text;
    for (uint8_t ch : pc::fat::TrimmedLabel(*label)) text += pc::Cp437ToUtf8(ch);
    return text;
  } catch (const pc::CriticalError& e) {
    return e.code == pc::crit::kUnknownMedia ? "(not a FAT disk)" : "(unreadable)";
  }
}

// The disks the run used in its drive, in the order of their first use,
// with their labels, for after the run: "Drive A: tray /x/A: disk-001.img
// DISK1, disk-002.img LAST2" (an image from outside the tray by its path).
// Empty when the run's drive is no floppy drive.
std::string DisksReport(char letter, const std::map<char, fs::path>& trays) {
  auto* drive = dynamic_cast<pc::FloppyDrive*>(pc::GetDrive(letter));
  if (drive == nullptr) return "";
  std::string out = "Drive " + std::string(1, letter) + ":";
  auto tray = trays.find(letter);
  if (tray != trays.end()) out += " tray " + tray->second.string() + ":";
  std::vector<fs::path> images = drive->UsedImages();
  if (images.empty()) out += " no disk used";
  for (size_t i = 0; i < images.size(); ++i) {
    std::error_code ec;
    const bool inTray = tray != trays.end() &&
                        fs::equivalent(images[i].parent_path(), tray->second, ec) &&
                        pc::IsDiskImageName(images[i]);
    out += i == 0 ? " " : ", ";
    out += (inTray ? images[i].filename() : images[i]).string() + " " + ImageLabel(images[i]);
  }
  return out + "\n";
}

// Hands every call on to the front end and, at every wait for a key, first
// writes a picture of the screen: DIR/0001.png, DIR/0002.png, ...
class PictureSeries : public pc::FrontEnd {
 public:
  PictureSeries(pc::FrontEnd& inner, fs::path dir) : inner_(inner), dir_(std::move(dir)) {}

  void Poll(pc::Machine& m) override { inner_.Poll(m); }
  void WaitForKey(pc::Machine& m) override {
    char stem[16];
    std::snprintf(stem, sizeof stem, "%04d.png", ++written_);
    if (std::string error = pc::picture::WriteScreenshot(m, dir_ / stem); !error.empty())
      throw pc::FatalError(error);
    inner_.WaitForKey(m);
  }
  void TimedWait(pc::Machine& m, int ms) override { inner_.TimedWait(m, ms); }

 private:
  pc::FrontEnd& inner_;
  fs::path dir_;
  int written_ = 0;
};

// Why DOS cannot see the file name of the working directory.
std::string LeftOutReason(const fs::path& root, const std::string& name) {
  struct stat st {};
  if (lstat((root / name).c_str(), &st) != 0) return "gone";
  if (S_ISLNK(st.st_mode)) return "a link that leads outside the working directory or nowhere";
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= (uint64_t{1} << 32))
    return "4 GiB or more: larger than a FAT file can hold";
  if (!S_ISREG(st.st_mode)) return "not a plain file";
  if (pc::HostNameTo83(name)) return "another spelling of a name DOS sees";
  return "not a valid 8.3 name";
}

// Files of the working directory that match the backup's pattern but that
// DOS cannot see (no 8.3 name, among others): the backup left them out.
std::string LeftOutReport(const std::vector<std::string>& words) {
  if (words.size() < 3 || StartUp.run != 'B') return "";
  auto* host = dynamic_cast<pc::HostDrive*>(pc::GetDrive('C'));
  if (host == nullptr) return "";
  std::string pattern = words[2];
  std::string list;
  int n = 0;
  for (const std::string& name : host->InvisibleNames({})) {
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    list += "  " + name + " (" + LeftOutReason(host->root(), name) + ")\n";
    ++n;
  }
  if (n == 0) return "";
  return "floppyset: " + std::to_string(n) + (n == 1 ? " file matches " : " files match ") +
         pattern + (n == 1 ? " but DOS cannot see it, so the backup left it out:\n"
                           : " but DOS cannot see them, so the backup left them out:\n") +
         list;
}

// Reads the key script file into out, held once (no copy on the way).
bool ReadKeysFile(const fs::path& file, std::string& out) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return false;
  out.resize(static_cast<size_t>(size));
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  pc::CommandLine cl;
  std::string tail;
  pc::KeyScript script;
  try {
    cl = pc::ParseCommandLine(args);
    if (cl.help) {
      std::cout << pc::HelpText();
      return 0;
    }
    if (cl.version) {
      std::cout << "floppyset " << pc::kVersion << "\n";
      return 0;
    }
    tail = pc::CommandTail(cl.words);
    std::string text = cl.keys;
    if (!cl.keysFile.empty() && !ReadKeysFile(cl.keysFile, text)) {
      return UsageFailure("--keys-file: cannot read " + cl.keysFile.string());
    }
    script = pc::ParseKeyScript(text);
  } catch (const pc::UsageError& e) {
    return UsageFailure(e.what());
  } catch (const pc::KeyScriptError& e) {
    return UsageFailure(e.what());
  }

  bool headless = cl.headless || cl.haveKeys || !cl.keysFile.empty() || !isatty(STDIN_FILENO) ||
                  !isatty(STDOUT_FILENO);
  pc::ScreenSeries screens;
  try {
    if (!cl.screens.empty()) screens = pc::ScreenSeries(cl.screens);
  } catch (const pc::FatalError& e) {
    return UsageFailure(std::string("--screens: ") + e.what());
  }
  if (!cl.screenshots.empty()) {
    std::error_code ec;
    fs::create_directories(cl.screenshots, ec);
    if (!fs::is_directory(cl.screenshots, ec)) {
      return UsageFailure("--screenshots: cannot make the folder " + cl.screenshots.string());
    }
  }
  if (!cl.screenshot.empty()) {
    if (std::string refused = pc::picture::CheckPictureFile(cl.screenshot); !refused.empty())
      return UsageFailure("--screenshot: " + refused);
  }
  if (!cl.screenshot.empty() || !cl.screenshots.empty()) {
    std::string error;
    if (pc::picture::ScreenFont(error) == nullptr) {
      std::cerr << "floppyset: the screen pictures need a console font: " << error << "\n";
      return kExitFatal;
    }
  }

  std::error_code ec;
  fs::path workDir = fs::current_path(ec);
  if (ec) {
    std::cerr << "floppyset: cannot read the working directory: " << ec.message() << "\n";
    return kExitFatal;
  }
  std::string warning = pc::ExpansionWarning(cl.words, workDir, cl.options);
  std::cerr << warning;

  pc::SignalGuard signals;
  std::unique_ptr<pc::TerminalFrontEnd> terminal;
  int adapter = cl.adapter;
  if (!headless) {
    try {
      terminal = std::make_unique<pc::TerminalFrontEnd>(
          pc::TerminalOptions{pc::RunDrive(cl.words), std::move(screens)});
    } catch (const pc::FatalError& e) {
      std::cerr << "floppyset: " << e.what() << "\n";
      return kExitFatal;
    }
    if (adapter == 0) adapter = terminal->colours() ? 7 : 1;
  }
  if (adapter == 0) adapter = 7;

  pc::MachineConfig config;
  config.adapter = adapter;
  config.columns = cl.columns;
  config.pointer = cl.pointer;
  config.dosVersion = cl.dosVersion;
  config.workDir = workDir;
  config.dataDirs = DataDirs();

  int status = 0;
  std::string failure;
  std::string finalScreen;
  std::string leftOut;
  std::string disks;
  std::string driveNotes;
  {
    pc::Machine machine(config);
    std::map<char, fs::path> trays;
    try {
      trays = MountDrives(cl, driveNotes);
    } catch (const pc::DiskBusy& e) {
      if (terminal) terminal->Close();
      std::cerr << driveNotes << "floppyset: " << e.what() << "\n";
      return kExitFatal;
    } catch (const pc::UsageError& e) {
      if (terminal) terminal->Close();
      return UsageFailure(e.what());
    } catch (const std::exception& e) {
      if (terminal) terminal->Close();
      return UsageFailure(std::string("the drives: ") + e.what());
    }
    for (char letter = 'A'; cl.verify && letter <= 'Z'; ++letter) {
      if (auto* drive = dynamic_cast<pc::FloppyDrive*>(pc::GetDrive(letter)))
        drive->SetVerify(true);
    }
    if (std::string bad = pc::CheckScriptActions(script); !bad.empty()) {
      if (terminal) terminal->Close();
      return UsageFailure(bad);
    }
    machine.SetCommandTail(tail);
    pc::HeadlessFrontEnd headlessFront(std::move(script),
                                       headless ? std::move(screens) : pc::ScreenSeries{});
    pc::FrontEnd& front = terminal ? static_cast<pc::FrontEnd&>(*terminal)
                                   : static_cast<pc::FrontEnd&>(headlessFront);
    PictureSeries pictures(front, cl.screenshots);
    machine.SetFrontEnd(cl.screenshots.empty() ? &front : &pictures);

    try {
      ProgramEntry();
    } catch (const pc::ProgramEnd& end) {
      status = end.code;
      failure = end.incomplete;
    } catch (const pc::KeysExhausted&) {
      status = kExitKeysRanOut;
      failure = "the key script ran out while the program waited for a key";
    } catch (const pc::FatalError& e) {
      status = kExitFatal;
      failure = e.what();
    } catch (const pc::CriticalError& e) {
      status = kExitFatal;
      failure = "device fault on a drive: " +
                (e.cause.empty() ? "critical error " + std::to_string(e.code) : e.cause);
    } catch (const std::exception& e) {
      status = kExitFatal;
      failure = e.what();
    } catch (...) {
      status = kExitFatal;
      failure = "an unexpected failure";
    }
    machine.SetFrontEnd(nullptr);

    // Whatever the end, the run's files are closed (and so reach their disks).
    try {
      pc::files::CloseAll();
    } catch (const std::exception& e) {
      if (failure.empty()) failure = std::string("closing the files: ") + e.what();
      if (status == 0) status = kExitFatal;
    } catch (...) {
      if (failure.empty()) failure = "closing the files failed";
      if (status == 0) status = kExitFatal;
    }

    leftOut = LeftOutReport(cl.words);
    if (!leftOut.empty() && status == 0) status = kExitIncomplete;
    // The run has done with the working directory: the kernel lets go of
    // its watch while the rest is written.
    if (auto* host = dynamic_cast<pc::HostDrive*>(pc::GetDrive('C'))) host->StopWatching();

    try {
      if (!cl.screen.empty()) pc::WriteTextFile(cl.screen, pc::ScreenText(machine));
      if (!cl.screenAttrs.empty()) pc::WriteTextFile(cl.screenAttrs, pc::ScreenAttributes(machine));
      if (!cl.screenshot.empty()) {
        if (std::string error = pc::picture::WriteScreenshot(machine, cl.screenshot);
            !error.empty())
          throw pc::FatalError(error);
      }
    } catch (const pc::FatalError& e) {
      if (failure.empty()) failure = e.what();
      if (status == 0) status = kExitFatal;
    }
    if (terminal) finalScreen = FinalScreen(machine);
    if (StartUp.run != 0 && WordDrive(cl.words) != 0)
      disks = DisksReport(WordDrive(cl.words), trays);
  }

  if (terminal) {
    terminal->Close();
    std::cout << finalScreen << std::flush;
  }
  if (!failure.empty()) std::cerr << "floppyset: " << failure << "\n";
  if (status == kExitUsage) {
    const std::string help = pc::HelpText();
    std::cerr << help.substr(0, help.find('\n') + 1) << kTryHelp;
  }
  // What is incomplete comes first, then what the drives hold.
  std::cerr << leftOut;
  std::cerr << driveNotes << disks;
  std::cerr << warning;
  return status;
}
