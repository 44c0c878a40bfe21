// Console fonts for screen pictures: an 8x16 PSF font (version 1 or 2, plain
// or gzip-compressed) read into the 256 glyphs of code page 437, each
// character found through the font's Unicode table (or by its code when the
// font has none).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace pc::picture {

class Font {
 public:
  static constexpr int kWidth = 8;
  static constexpr int kHeight = 16;
  // One glyph: a byte per pixel row from the top, bit 7 the leftmost pixel.
  using Glyph = std::array<uint8_t, kHeight>;

  // Answers the glyph of a code page 437 character (a stand-in when the
  // font lacks the character).
  const Glyph& glyph(uint8_t ch) const { return glyphs_[ch]; }
  // Answers true when the font has the character's own glyph.
  bool has(uint8_t ch) const { return present_[ch]; }
  // Answers how many of the 256 characters have their own glyph.
  int covered() const;
  // Answers the font files the glyphs came from, the first one first.
  const std::vector<std::filesystem::path>& sources() const { return sources_; }

  // Takes from other the glyphs of the characters this font lacks and
  // other has; answers how many it took.
  int FillFrom(const Font& other);

 private:
  friend Result<Font> LoadFont(const std::filesystem::path& file);
  std::array<Glyph, 256> glyphs_{};
  std::array<bool, 256> present_{};
  std::vector<std::filesystem::path> sources_;
};

// Reads an 8x16 PSF font file; answers the font, or the reason it cannot be
// read.
Result<Font> LoadFont(const std::filesystem::path& file);

// The folders that hold the console fonts on Debian and on other systems.
std::vector<std::filesystem::path> ConsoleFontDirs();

// Finds the best VGA 8x16 console font in dirs: the first font of our list
// of preferred fonts, with the characters it lacks taken from the next
// ones; answers the font, or the reason there is none.
Result<Font> FindConsoleFont(const std::vector<std::filesystem::path>& dirs = ConsoleFontDirs());

}  // namespace pc::picture
