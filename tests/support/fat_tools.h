// Helpers for the tests of FAT volumes and floppy drives: scratch
// directories, the mtools and dosfstools peers, file bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace fattest {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int status = -1;     // exit status; -1 when the command did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a shell command with MTOOLS_SKIP_CHECK=1 set.
CommandResult Shell(const std::string& command);
// The text single-quoted for the shell.
std::string Quote(const std::string& text);
inline std::string Quote(const std::filesystem::path& p) {
  return Quote(p.string());
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// n bytes of a repeatable pseudo-random pattern.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

// "README.TXT" as a blank-padded 8.3 name (as written, no case change).
pc::Name83 N(const std::string& text);

// The floppyset-disk tool of this build.
std::filesystem::path DiskTool();

}  // namespace fattest
