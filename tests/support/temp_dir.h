// A fresh folder under the system's temporary directory for one test,
// removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace e2e {

class TempDir {
 public:
  // Throws std::runtime_error when the folder cannot be made.
  TempDir();
  // Gives the owner back every right on the folder itself (a test may have
  // taken them away), then removes it.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes data as the whole file name of the folder.
  void Write(const std::string& name, const std::string& data) const;
  // Answers the contents of a file; empty when it cannot be read.
  std::string Read(const std::string& name) const;
  // True when the folder holds an entry of that name (a dangling link too).
  bool Exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace e2e
