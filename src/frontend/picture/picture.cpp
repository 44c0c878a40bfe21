#include "frontend/picture/picture.h"

namespace pc::picture {

namespace {

constexpr int kGlyphColumns = 9;  // the eight font columns and the ninth
constexpr int kCursorRows[2] = {13, 14};
constexpr int kUnderlineRow = 15;
constexpr uint8_t kBlack = 0, kGrey = 7, kWhite = 15;

// What a cell shows: its two colours, and an underline.
struct Look {
  uint8_t foreground = kGrey;
  uint8_t background = kBlack;
  bool underline = false;
};

Look ColourLook(uint8_t attr) {
  return {static_cast<uint8_t>(attr & 0x0F), static_cast<uint8_t>(attr >> 4), false};
}

Look MonochromeLook(uint8_t attr) {
  const int foreground = attr & 0x07;
  const int background = (attr >> 4) & 0x07;
  if (foreground == 0 && background == 0) return {kBlack, kBlack, false};
  if (foreground == 0 && background == 7) {
    return {kBlack, (attr & 0x80) ? kWhite : kGrey, false};
  }
  return {(attr & 0x08) ? kWhite : kGrey, kBlack, foreground == 1};
}

// The nine pixel columns of one glyph row, the leftmost in bit 8.
uint16_t NinePixels(uint8_t fontRow, bool lineCharacter) {
  return static_cast<uint16_t>(fontRow << 1 | (lineCharacter ? (fontRow & 1) : 0));
}

}  // namespace

const std::vector<Rgb>& VgaPalette() {
  static const std::vector<Rgb> palette = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
  return palette;
}

int CellWidth(int columns) {
  return columns == 40 ? 2 * kGlyphColumns : kGlyphColumns;
}

Picture RenderScreen(const Machine& m, const Font& font) {
  const int columns = m.Columns();
  const int cellWidth = CellWidth(columns);
  const int scale = cellWidth / kGlyphColumns;
  const bool monochrome = m.adapter().monoController;

  Picture picture;
  picture.width = columns * cellWidth;
  picture.height = Machine::kRows * kCellHeight;
  picture.palette = VgaPalette();
  picture.pixels.assign(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height),
                        kBlack);

  for (int row = 1; row <= Machine::kRows; ++row) {
    for (int col = 1; col <= columns; ++col) {
      const uint16_t cell = m.Cell(row, col);
      const uint8_t ch = static_cast<uint8_t>(cell & 0xFF);
      const uint8_t attr = static_cast<uint8_t>(cell >> 8);
      const Look look = monochrome ? MonochromeLook(attr) : ColourLook(attr);
      const bool lineCharacter = ch >= 0xC0 && ch <= 0xDF;
      const bool cursor = row == m.CursorRow() && col == m.CursorCol();
      const Font::Glyph& glyph = font.glyph(ch);
      for (int y = 0; y < kCellHeight; ++y) {
        uint16_t bits = NinePixels(glyph[static_cast<size_t>(y)], lineCharacter);
        if (look.underline && y == kUnderlineRow) bits = 0x1FF;
        if (cursor && (y == kCursorRows[0] || y == kCursorRows[1])) bits = 0x1FF;
        const size_t rowStart =
            static_cast<size_t>((row - 1) * kCellHeight + y) * static_cast<size_t>(picture.width) +
            static_cast<size_t>((col - 1) * cellWidth);
        for (int x = 0; x < kGlyphColumns; ++x) {
          const uint8_t colour = (bits & (0x100 >> x)) ? look.foreground : look.background;
          for (int s = 0; s < scale; ++s) {
            picture.pixels[rowStart + static_cast<size_t>(x * scale + s)] = colour;
          }
        }
      }
    }
  }
  return picture;
}

const Result<Font>& ScreenFont() {
  static const Result<Font> found = FindConsoleFont();
  return found;
}

Result<void> WriteScreenshot(const Machine& m, const std::filesystem::path& png) {
  const Result<Font>& font = ScreenFont();
  if (!font) return Fail(font.reason());
  return WriteScreenshot(m, png, *font);
}

Result<void> WriteScreenshot(const Machine& m, const std::filesystem::path& png, const Font& font) {
  return WritePng(RenderScreen(m, font), png);
}

}  // namespace pc::picture
