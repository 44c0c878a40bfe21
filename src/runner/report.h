// What the runner tells after a run, and when it refuses one: the screen
// left in the terminal, the disks the run used, the files a backup left
// out, and the usage lines.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/floppy.h"
#include "platform/exit_codes.h"
#include "platform/hostfs/hostfs.h"
#include "platform/machine.h"

namespace pc::runner {

// Answers the line that points to --help.
std::string TryHelp();
// Writes "floppyset: message" on stderr as one line, shown (a line end or
// an escape in message shown as \xNN, code page letters as UTF-8); a write
// that fails (a closed pipe) is let go.
void Tell(const std::string& message);
// Tells message and writes the line that points to --help on stderr;
// answers kExitRefused.
int UsageFailure(const std::string& message);
// Answers the usage line of --help and the line that points to --help, for
// a run that ended refusing its words.
std::string UsageLines();

// Answers the screen's text with trailing blanks and blank lines dropped,
// for the terminal after the program ends; empty for a blank screen.
std::string FinalScreen(const Machine& m);
// Answers a volume label as the user reads it: "DISK1" or "(no label)".
std::string ShownLabel(const std::optional<Name83>& label);
// Answers the volume label of an image as the user reads it: "DISK1",
// "(no label)", or why it cannot be read.
std::string ImageLabel(const std::filesystem::path& image);
// Answers the disks the run used in its drive, in the order of their first
// use, with their labels as the run last read or wrote them (the disks are
// not read again), for after the run: "Drive A: tray /x/A:
// disk-001.img DISK1, disk-002.img LAST2\n" (an image from outside the
// tray by its path; a real drive's device once for each medium used in
// it, with the label the run knew it by). trays: the tray folder of each
// drive that holds one.
std::string DisksReport(char letter, const FloppyDrive& drive,
                        const std::map<char, std::filesystem::path>& trays);
// Answers, after a backup whose last disk in the drive's tray is labelled
// LASTn, what the tray holds after that image of another set (disks of a
// set, recovery disks), with the command that removes them: "Drive A: tray
// /x/A holds, after the LAST disk of this set (disk-001.img LAST1), disks
// left from another set: ...\n"; empty when there is none.
std::string LeftFromAnotherSet(char letter, const FloppyDrive& drive,
                               const std::map<char, std::filesystem::path>& trays);
// Answers why DOS cannot see the file name in the working directory root.
std::string LeftOutReason(const std::filesystem::path& root, const std::string& name);
// What a backup did not take of what its pattern takes in the working
// directory.
struct LeftOut {
  // The report: the files DOS cannot see (no 8.3 name, a leading point, a
  // size FAT cannot hold, among others), each with its reason, then the
  // folders, which the backup never takes; empty when there is none.
  std::string text;
  // A file was left out: the backup is incomplete.
  bool files = false;
};
// Answers what the backup's pattern (word 3) takes that the backup left
// out, the pattern matched as DOS matches it (dosname::Matches, host names
// by dosname::HostMatchName); nothing when run (the operation the program
// entered) is not a backup.
LeftOut LeftOutReport(const std::vector<std::string>& words, char run, HostDrive& host);

}  // namespace pc::runner
