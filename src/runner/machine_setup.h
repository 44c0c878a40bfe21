// Building the emulated PC of a run: its settings, its drives (the working
// directory as C:, the floppy drives of the options and the default trays)
// and the picture series that may stand in front of its front end.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/drives/floppy.h"
#include "platform/hostfs/hostfs.h"
#include "platform/machine.h"
#include "runner/options.h"

namespace pc::runner {

// The drives the runner mounted, kept so that the runner never asks the
// drive table what kind of drive a letter holds. The drive table owns them;
// they go with the machine.
struct MountedDrives {
  HostDrive* host = nullptr;                    // C:, the working directory
  std::map<char, FloppyDrive*> floppies;        // every floppy drive, by letter
  std::map<char, std::filesystem::path> trays;  // the folder of each drive that holds a tray
  std::string floppyLetters;  // every floppy drive's letter, made or still to be made
  char runDrive = 0;          // the run's drive, once the floppy drives are made
  // Lines for stderr: a tray folder made, files a tray does not take, a
  // drive that starts empty because another process holds its disk.
  std::string notes;
};

// Answers where the message file is looked for after the working
// directory: the installed data folder beside the program, and the build
// tree's.
std::vector<std::filesystem::path> DataDirs();
// Answers the machine's settings for the options, the adapter chosen and
// the working directory.
MachineConfig MachineSettings(const CommandLine& cl, int adapter,
                              const std::filesystem::path& workDir);

// Mounts the working directory as C:, and sets the floppy drives up (the
// --drive ones, and the default trays for A: and B: when not given) to be
// made by MakeFloppyDrives when the run first reaches one of them through
// DOS, with the operation that `operation` answers then and the letter
// reached as the run's drive: a program that ends before a run makes,
// locks and notes nothing. Takes the transfer log from the environment
// (FLOPPYSET_TRANSFER_LOG). Throws UsageError on a bad option (a disk
// size, an image of a list that is not there, a tray folder that is the
// working directory); out then holds what was mounted so far. Returns
// nothing.
void MountDrives(const CommandLine& cl, const std::filesystem::path& workDir,
                 std::function<char()> operation, MountedDrives& out);
// Makes and mounts the floppy drives of the options for a run of
// operation ('B' back up; any other: as a restore, which makes nothing) on
// runDrive; sets --verify on each. The default trays are made; a --drive
// tray folder that does not exist is refused by a restore and made by a
// backup. Throws DiskBusy when another process holds the run's disk or a
// backup's tray, or the run's drive is a block device that cannot be one
// (mounted, a medium of no floppy size), UsageError on a bad option,
// std::exception on a bad drive; out then holds what was mounted and noted
// so far. Returns nothing.
void MakeFloppyDrives(const CommandLine& cl, const std::filesystem::path& workDir, char operation,
                      char runDrive, MountedDrives& out);

// Hands every call on to the front end and, at every wait for a key, first
// writes a picture of the screen: DIR/0001.png, DIR/0002.png, ...
class PictureSeries : public FrontEnd {
 public:
  PictureSeries(FrontEnd& inner, std::filesystem::path dir) : inner_(inner), dir_(std::move(dir)) {}

  void Poll(Machine& m) override { inner_.Poll(m); }
  // Throws FatalError when the picture cannot be written.
  void WaitForKey(Machine& m) override;
  void TimedWait(Machine& m, int ms) override { inner_.TimedWait(m, ms); }

 private:
  FrontEnd& inner_;
  std::filesystem::path dir_;
  int written_ = 0;
};

}  // namespace pc::runner
