// The floppyset command: machine options (GNU long options, read by
// getopt_long wherever they stand before "--"), the words that make the
// DOS command tail, and the options of a run read and checked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/shared/key_script.h"
#include "frontend/shared/screen_dump.h"
#include "platform/machine.h"
#include "platform/usage_error.h"

namespace pc {

// The largest DOS command tail, in bytes.
constexpr size_t kMaxCommandTail = 126;
// The largest disk number of a set: the runs count disks in 16 bits.
constexpr int kMaxDiskNumber = 32767;

struct DriveOption {
  char letter = 'A';
  std::vector<std::filesystem::path> paths;
};

struct CommandLine {
  std::vector<DriveOption> drives;
  std::string diskSize = "1.44M";
  int adapter = 0;  // 0: chosen from the terminal
  PointerKind pointer = PointerKind::Driver;
  int dosVersion = 6;
  int columns = 80;
  bool headless = false;
  bool haveKeys = false;  // --keys was given
  std::string keys;
  std::filesystem::path keysFile;
  std::filesystem::path screen, screenAttrs, screens;
  std::filesystem::path screenshot, screenshots;  // PNG pictures: at exit, at every key wait
  bool verify = false;                            // --verify: floppy writes read back and compared
  int firstDisk = 0;  // --first-disk: the restore's disk check starts there; 0 when not given
  bool skipUnmatched = false;  // --skip-unmatched: a restore passes over disks without a match
  bool help = false;
  bool version = false;
  std::vector<std::string> options;  // the arguments that gave the options, as typed
  std::vector<std::string> words;    // the other arguments, in order
};

// Answers the options and words of the arguments after the program name
// (a leading ~/ of a --drive path is the home folder); throws UsageError.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
// Answers the DOS command tail: the words joined with single blanks, in code
// page 437; throws UsageError when it is longer than DOS takes or holds a
// character it cannot.
std::string CommandTail(const std::vector<std::string>& words);
// Answers a warning when the words from the third on look like names that
// the shell made from an unquoted pattern (several names of existing files
// in dir), showing the command with the pattern quoted and the user's
// options; empty otherwise.
std::string ExpansionWarning(const std::vector<std::string>& words,
                             const std::filesystem::path& dir,
                             const std::vector<std::string>& options = {});
// Answers word as a shell reads it back: as it is when plain, else quoted.
std::string ShellQuote(const std::string& word);
// Answers the folder that holds the default trays A and B.
std::filesystem::path DefaultTrayFolder();
// Answers the drive letter that word 1 names ("a", "B:"), else 'A'.
char RunDrive(const std::vector<std::string>& words);
// Answers the text of --help.
std::string HelpText();
// Reads the whole file into out; answers false when it is no file that can
// be read.
bool ReadKeysFile(const std::filesystem::path& file, std::string& out);

// The options of a run, read and checked before the machine is built.
struct RunOptions {
  CommandLine cl;
  std::string tail;       // the DOS command tail
  KeyScript script;       // from --keys or --keys-file
  bool headless = false;  // asked for, or no terminal at all
  ScreenSeries screens;   // --screens, its folder made
  std::string warning;    // ExpansionWarning of the words, told once
};

// Reads the arguments after the program name into out: the options, the
// key script, the folders the screens go to (made) and the picture file
// and font (checked). Answers the exit status when the program ends here
// (after --help or --version, or a usage failure or missing font told on
// stderr, the warning about the words before the failure); nullopt when
// the run goes on.
std::optional<int> ReadOptions(const std::vector<std::string>& args, RunOptions& out);

}  // namespace pc
