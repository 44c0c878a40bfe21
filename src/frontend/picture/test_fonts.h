// Small PSF font files made for the tests of this folder.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace picturetest {

// Appends v as four little-endian bytes.
inline void AppendU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

// A version 1 font of 256 glyphs of 16 rows, no Unicode table; glyph i
// answers row(i, y) for row y.
template <class RowFn>
std::string Psf1Without(int height, RowFn row) {
  std::string out = {'\x36', '\x04', '\x00', static_cast<char>(height)};
  for (int i = 0; i < 256; ++i) {
    for (int y = 0; y < height; ++y) out += static_cast<char>(row(i, y));
  }
  return out;
}

// A version 2 font of 8x16 glyphs: glyph i has all rows (i + 1) * 3 and
// the UTF-8 table entry tables[i] (0xFE and 0xFF bytes as given; each
// entry gets its closing 0xFF).
inline std::string Psf2With(const std::vector<std::string>& tables) {
  std::string out = "\x72\xB5\x4A\x86";
  AppendU32(out, 0);   // version
  AppendU32(out, 32);  // header size
  AppendU32(out, 1);   // has a Unicode table
  AppendU32(out, static_cast<uint32_t>(tables.size()));
  AppendU32(out, 16);  // bytes a glyph
  AppendU32(out, 16);  // height
  AppendU32(out, 8);   // width
  for (size_t i = 0; i < tables.size(); ++i) out += std::string(16, static_cast<char>((i + 1) * 3));
  for (const std::string& t : tables) out += t + '\xFF';
  return out;
}

inline void WriteFile(const std::filesystem::path& file, const std::string& data) {
  std::ofstream(file, std::ios::binary) << data;
}

// Writes data gzip-compressed.
inline void WriteGzip(const std::filesystem::path& file, const std::string& data) {
  gzFile gz = gzopen(file.c_str(), "wb");
  gzwrite(gz, data.data(), static_cast<unsigned>(data.size()));
  gzclose(gz);
}

}  // namespace picturetest
