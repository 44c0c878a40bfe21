/*
 * Turns the displayed page into text cell by cell and writes it to files. Characters come from the
 * low byte of a cell and attributes from the high byte, both in the same row and column order, so
 * the two texts line up. ScreenSeries writes them as a pair under one number.
 */
#include "frontend/shared/screen_dump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace pc {

std::string ScreenText(const Machine& m) {
  std::string out;
  for (int row = 1; row <= Machine::kRows; ++row) {
    for (int col = 1; col <= m.Columns(); ++col) {
      out += Cp437ToUtf8(static_cast<uint8_t>(m.Cell(row, col) & 0xFF));
    }
    out += '\n';
  }
  return out;
}

std::string ScreenAttributes(const Machine& m) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int row = 1; row <= Machine::kRows; ++row) {
    for (int col = 1; col <= m.Columns(); ++col) {
      uint8_t attr = static_cast<uint8_t>(m.Cell(row, col) >> 8);
      // The high half goes first: attribute 1Fh becomes "1F".
      out += kHex[attr >> 4];
      out += kHex[attr & 0x0F];
    }
    out += '\n';
  }
  return out;
}

void WriteTextFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes what is still buffered, so a disk that fills up late is noticed by the check
  // below.
  if (out) out.close();
  if (!out) throw FatalError("cannot write " + file.string() + ": " + std::strerror(errno));
}

ScreenSeries::ScreenSeries(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec || !std::filesystem::is_directory(dir_)) {
    throw FatalError("cannot make the folder " + dir_.string() + " for the screens" +
                     (ec ? ": " + ec.message() : std::string()));
  }
}

void ScreenSeries::Write(const Machine& m) {
  if (!active()) return;
  // Counting first makes the first pair 0001; a write that throws has used up its number.
  ++written_;
  char stem[16];
  // Four digits are the least width, not the most, and the longest int still fits the buffer.
  std::snprintf(stem, sizeof stem, "%04d", written_);
  WriteTextFile(dir_ / (std::string(stem) + ".txt"), ScreenText(m));
  WriteTextFile(dir_ / (std::string(stem) + ".attr"), ScreenAttributes(m));
}

}  // namespace pc
