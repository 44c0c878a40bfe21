// Screen pictures: the displayed text page of the emulated PC as a VGA text
// mode shows it, written as a PNG file.
//
// Cells are 9 pixels wide, as in VGA text mode: the ninth pixel column
// repeats the eighth for the line characters C0h to DFh and shows the
// background for all others; cells are 16 pixels high (8x16 font). An
// 80-column screen is 720x400 pixels; a 40-column screen doubles every
// pixel column (18 pixels a cell), so it has the same size and shape, as
// on a monitor. Bit 7 of an attribute gives the eight bright background
// colours (blinking off, as the terminal front end shows it too). The
// cursor is an underline on pixel rows 13 and 14 of its cell, in the
// cell's foreground colour.
//
// An adapter with a monochrome controller shows attributes as the
// monochrome display adapter does, in grey and white on black: attributes
// whose colour bits (0-2 and 4-6) are all 0 show nothing, background 7 with
// foreground 0 is reverse (black on grey), foreground 1 is underlined, all
// others are normal; bit 3 makes the foreground white.
#pragma once

#include <filesystem>
#include <string>

#include "frontend/picture/font.h"
#include "frontend/picture/png.h"
#include "platform/machine.h"

namespace pc::picture {

// The 16 colours of the VGA text palette, index = colour number.
const std::vector<Rgb>& VgaPalette();

// Pixel size of a cell in the picture of a screen of that many columns.
int CellWidth(int columns);
constexpr int kCellHeight = Font::kHeight;

// Answers the picture of the machine's displayed page in the font.
Picture RenderScreen(const Machine& m, const Font& font);

// Answers the console font that screen pictures use, found once (see
// FindConsoleFont), or the reason there is none.
const Result<Font>& ScreenFont();

// Writes the picture of the displayed page as a PNG file; answers done, or
// the reason it was not written.
Result<void> WriteScreenshot(const Machine& m, const std::filesystem::path& png);
// The same in a given font.
Result<void> WriteScreenshot(const Machine& m, const std::filesystem::path& png, const Font& font);

}  // namespace pc::picture
