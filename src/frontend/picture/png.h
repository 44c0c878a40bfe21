// Pictures of palette colours and the PNG files that hold them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace pc::picture {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A picture: one palette index per pixel, row by row from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> palette;     // 1 to 256 colours
  std::vector<uint8_t> pixels;  // width * height palette indexes

  // Answers the colour of the pixel at (x, y), both from 0.
  Rgb at(int x, int y) const {
    return palette[pixels[static_cast<size_t>(y) * static_cast<size_t>(width) +
                          static_cast<size_t>(x)]];
  }
};

// Answers the PNG file (palette colour, made by libpng) of the picture, or
// an empty vector when the picture is not well formed (no pixels, an index
// outside the palette).
std::vector<uint8_t> EncodePng(const Picture& picture);

// Answers done when the file is a regular one or not there, else the reason
// it is refused: it is there but no regular file (a symbolic link, a
// folder, a device, a pipe), which a picture never replaces.
Result<void> CheckPictureFile(const std::filesystem::path& file);

// Writes the picture as a PNG file: refused (see CheckPictureFile) unless
// file is a regular file or not there; written under a temporary name in
// the same folder and renamed to file once whole. Answers done, or the
// reason it was not written.
Result<void> WritePng(const Picture& picture, const std::filesystem::path& file);

}  // namespace pc::picture
