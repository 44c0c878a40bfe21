// What the screen shows, as text files: the characters of the displayed
// page (code page 437 as UTF-8, code 0 as a blank), 25 lines of exactly one
// character per column with trailing blanks kept; and its attributes, 25
// lines of one two-digit hex attribute per column.
#pragma once

#include <filesystem>
#include <string>

#include "platform/machine.h"

namespace pc {

// Answers the characters of the displayed page, each line ended by "\n".
std::string ScreenText(const Machine& m);
// Answers the attributes of the displayed page ("07", "1F", ...), each line
// ended by "\n".
std::string ScreenAttributes(const Machine& m);
// Writes content to file, replacing it; throws FatalError naming the file.
void WriteTextFile(const std::filesystem::path& file, const std::string& content);

// A numbered series of screens in a folder: NNNN.txt and NNNN.attr from
// 0001 on.
class ScreenSeries {
 public:
  ScreenSeries() = default;
  // Makes the folder when missing; throws FatalError when it cannot.
  explicit ScreenSeries(std::filesystem::path dir);
  // False when the series writes nothing (no folder given).
  bool active() const { return !dir_.empty(); }
  // Writes the next screen of the series (nothing when inactive).
  void Write(const Machine& m);
  // Answers how many screens have been written.
  int written() const { return written_; }

 private:
  std::filesystem::path dir_;
  int written_ = 0;
};

}  // namespace pc
