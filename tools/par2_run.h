// The PAR2 engine (par2cmdline's par2) run as a child process, and what its
// verify and repair say read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace par2run {

// What a run of par2 ended with.
struct Ran {
  bool started = false;  // false: par2 could not be run (output says why)
  int status = -1;       // its exit status; -1 when killed
  std::string output;    // its standard output and errors together
};

// Runs par2 with the arguments (par2's own argument vector: no shell reads
// them) in the folder dir, with one thread, as the blocks of a few floppies
// take less than a second that way and threads only contend. Answers what
// it ended with; started is false with a message in output when par2 is
// not installed or cannot be started.
Ran RunPar2(const std::vector<std::string>& args, const std::filesystem::path& dir);

// What par2 verify or repair found for one file scanned besides its own.
struct Scanned {
  enum class Kind { kMatch, kPart, kNothing, kSeveral } kind = Kind::kNothing;
  std::string target;   // the disk's name in the recovery data (kMatch, kPart)
  uint64_t found = 0;   // its blocks found in the file (kPart)
  uint64_t blocks = 0;  // the target's blocks (kPart)
};

// What par2 verify or repair said of a set.
struct Verified {
  std::map<std::string, Scanned> scanned;  // by the path given to par2
  std::vector<std::string> targets;        // the files of the recovery data, as listed
  uint64_t blockSize = 0;
  uint64_t dataBlocks = 0;       // of the whole set
  uint64_t availableBlocks = 0;  // of them, found
  uint64_t recoveryBlocks = 0;   // recovery blocks found
  uint64_t moreNeeded = 0;       // recovery blocks lacking, when repair is not possible
  bool allCorrect = false;       // "All files are correct"
  bool possible = false;         // "Repair is possible" (or not required)
};

// Answers what par2's output of verify or repair says (progress counts
// between carriage returns are passed over).
Verified ParseVerify(const std::string& output);

}  // namespace par2run
