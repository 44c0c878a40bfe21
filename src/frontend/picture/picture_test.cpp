#include "frontend/picture/picture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <sstream>

#include "frontend/picture/test_fonts.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

using pc::Machine;
using pc::MachineConfig;
using pc::picture::Font;
using pc::picture::Picture;
using pc::picture::Rgb;

Rgb Vga(int colour) {
  return pc::picture::VgaPalette()[static_cast<size_t>(colour)];
}

constexpr int kBlack = 0, kBlue = 1, kBrown = 6, kGrey = 7, kDarkGrey = 8, kYellow = 14,
              kWhite = 15;

void Put(Machine& m, int row, int col, uint8_t ch, uint8_t attr) {
  m.PokeWord(m.DisplaySegment(), static_cast<uint16_t>(2 * ((row - 1) * m.Columns() + col - 1)),
             static_cast<uint16_t>(ch | attr << 8));
}

MachineConfig Config(int adapter, int columns = 80) {
  MachineConfig c;
  c.adapter = adapter;
  c.columns = columns;
  return c;
}

// A font of plain shapes: the blank is empty, the full block (DBh) full,
// every other glyph the leftmost and rightmost pixel on every row.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    picturetest::WriteFile(dir_ / "shapes.psf", picturetest::Psf1Without(16, [](int i, int) {
                             return i == ' ' ? 0x00 : i == 0xDB ? 0xFF : 0x81;
                           }));
    pc::Result<Font> loaded = pc::picture::LoadFont(dir_ / "shapes.psf");
    ASSERT_TRUE(loaded.ok()) << loaded.reason();
    font_ = std::move(loaded).value();
  }

  // The picture of a machine whose cursor stands at the bottom right.
  Picture Render(Machine& m) {
    m.Locate(Machine::kRows, m.Columns());
    return pc::picture::RenderScreen(m, font_);
  }

  e2e::TempDir dir_;
  Font font_;
};

TEST_F(RenderTest, NinthColumnRepeatsTheEighthOnlyForLineCharacters) {
  const struct {
    uint8_t ch;
    bool ninth;
  } cases[] = {{'A', false}, {0xBF, false}, {0xC0, true},
               {0xCD, true}, {0xDF, true},  {0xE0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "character " << std::hex << int{c.ch});
    Machine m(Config(7));
    Put(m, 2, 3, c.ch, 0x1F);
    const Picture p = Render(m);
    const int x0 = 2 * 9, y = 16 + 5;
    EXPECT_EQ(p.at(x0, y), Vga(kWhite));
    EXPECT_EQ(p.at(x0 + 4, y), Vga(kBlue));
    EXPECT_EQ(p.at(x0 + 7, y), Vga(kWhite));
    EXPECT_EQ(p.at(x0 + 8, y), Vga(c.ninth ? kWhite : kBlue));
    EXPECT_EQ(p.at(x0 + 9, y), Vga(kBlack)) << "the next cell, a blank in 07h, is untouched";
  }
}

// Each attribute is shown on a full block (foreground) and a blank
// (background); underline is the bottom pixel row of the blank.
struct AttrCase {
  uint8_t attr;
  int foreground, background;
  bool underline;
};

void ExpectAttributes(int adapter, const std::vector<AttrCase>& cases,
                      const std::function<Picture(Machine&)>& render) {
  for (const AttrCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "adapter " << adapter << ", attribute " << std::hex << int{c.attr});
    Machine m(Config(adapter));
    Put(m, 1, 1, 0xDB, c.attr);
    Put(m, 1, 2, ' ', c.attr);
    const Picture p = render(m);
    EXPECT_EQ(p.at(4, 4), Vga(c.foreground));
    EXPECT_EQ(p.at(9 + 4, 4), Vga(c.background));
    EXPECT_EQ(p.at(9 + 4, 15), Vga(c.underline ? c.foreground : c.background)) << "underline";
    EXPECT_EQ(p.at(9 + 4, 14), Vga(c.background));
  }
}

TEST_F(RenderTest, ColourAdaptersShowSixteenForegroundAndBackgroundColours) {
  ExpectAttributes(7,
                   {{0x1F, kWhite, kBlue, false},
                    {0x06, kBrown, kBlack, false},
                    {0x01, kBlue, kBlack, false},
                    {0x8E, kYellow, kDarkGrey, false},
                    {0x70, kBlack, kGrey, false}},
                   [this](Machine& m) { return Render(m); });
}

TEST_F(RenderTest, MonochromeControllersShowAttributesAsTheMdaDoes) {
  const std::vector<AttrCase> cases = {
      {0x07, kGrey, kBlack, false},  {0x0F, kWhite, kBlack, false}, {0x70, kBlack, kGrey, false},
      {0x01, kGrey, kBlack, true},   {0x09, kWhite, kBlack, true},  {0x00, kBlack, kBlack, false},
      {0x08, kBlack, kBlack, false}, {0x88, kBlack, kBlack, false}, {0xF0, kBlack, kWhite, false},
      {0x1F, kWhite, kBlack, false}, {0x30, kGrey, kBlack, false},
  };
  int monochrome = 0;
  for (const pc::AdapterHardware& a : pc::Adapters()) {
    if (!a.monoController) continue;
    ++monochrome;
    ExpectAttributes(a.code, cases, [this](Machine& m) { return Render(m); });
  }
  EXPECT_GE(monochrome, 3);
}

TEST_F(RenderTest, CursorIsAnUnderlineInTheForegroundColour) {
  Machine m(Config(7));
  Put(m, 5, 10, ' ', 0x1E);
  Put(m, 5, 11, ' ', 0x1E);
  m.Locate(5, 10);
  const Picture p = pc::picture::RenderScreen(m, font_);
  const int x0 = 9 * 9, y0 = 4 * 16;
  for (int x = 0; x < 9; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(p.at(x0 + x, y0 + 12), Vga(kBlue));
    EXPECT_EQ(p.at(x0 + x, y0 + 13), Vga(kYellow));
    EXPECT_EQ(p.at(x0 + x, y0 + 14), Vga(kYellow));
    EXPECT_EQ(p.at(x0 + x, y0 + 15), Vga(kBlue));
    EXPECT_EQ(p.at(x0 + 9 + x, y0 + 13), Vga(kBlue)) << "only the cursor's cell";
  }
}

TEST_F(RenderTest, FortyColumnsDoubleEveryPixelColumn) {
  Machine m(Config(7, 40));
  Put(m, 1, 40, 0xC4, 0x1F);
  const Picture p = Render(m);
  ASSERT_EQ(p.width, 720);
  ASSERT_EQ(p.height, 400);
  const int x0 = 39 * 18;
  const int expected[18] = {kWhite, kWhite, kBlue, kBlue, kBlue, kBlue,  kBlue,  kBlue,  kBlue,
                            kBlue,  kBlue,  kBlue, kBlue, kBlue, kWhite, kWhite, kWhite, kWhite};
  for (int x = 0; x < 18; ++x) EXPECT_EQ(p.at(x0 + x, 3), Vga(expected[x])) << x;
}

// Width and height of a PNG file as ImageMagick reads it ("720 400").
std::string DecodedSize(const std::filesystem::path& png) {
  const fattest::CommandResult r =
      fattest::Shell("identify -format '%w %h' " + fattest::Quote(png));
  return r.status == 0 ? r.output : "identify failed: " + r.output;
}

std::string Hex(Rgb c) {
  std::ostringstream s;
  s << '#' << std::uppercase << std::hex << std::setfill('0') << std::setw(2) << int{c.r}
    << std::setw(2) << int{c.g} << std::setw(2) << int{c.b};
  return s.str();
}

// The nine by sixteen pixels of a cell of a PNG file as ImageMagick
// decodes them: 'X' for the foreground colour, '.' for the background,
// '?' for any other.
std::vector<std::string> DecodedCell(const std::filesystem::path& png, int row, int col, Rgb fg,
                                     Rgb bg) {
  std::vector<std::string> art(16, std::string(9, ' '));
  const std::string crop =
      "[9x16+" + std::to_string((col - 1) * 9) + "+" + std::to_string((row - 1) * 16) + "]";
  const fattest::CommandResult r =
      fattest::Shell("convert " + fattest::Quote(png.string() + crop) + " -depth 8 txt:-");
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream out(r.output);
  std::string line;
  while (std::getline(out, line)) {
    int x = -1, y = -1;
    const size_t hash = line.find('#', 1);
    if (std::sscanf(line.c_str(), "%d,%d:", &x, &y) != 2 || hash == std::string::npos) continue;
    if (x < 0 || x >= 9 || y < 0 || y >= 16) continue;
    const std::string colour = line.substr(hash, 7);
    art[static_cast<size_t>(y)][static_cast<size_t>(x)] = colour == Hex(fg)   ? 'X'
                                                          : colour == Hex(bg) ? '.'
                                                                              : '?';
  }
  return art;
}

// The same cell as the font draws it in VGA text mode.
std::vector<std::string> FontCell(const Font& font, uint8_t ch) {
  std::vector<std::string> art;
  for (uint8_t bits : font.glyph(ch)) {
    std::string r;
    for (int x = 0; x < 8; ++x) r += (bits & (0x80 >> x)) ? 'X' : '.';
    r += (ch >= 0xC0 && ch <= 0xDF && (bits & 1)) ? 'X' : '.';
    art.push_back(r);
  }
  return art;
}

class ScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const pc::Result<Font>& found = pc::picture::ScreenFont();
    ASSERT_TRUE(found.ok()) << found.reason();
    font_ = &*found;
  }
  e2e::TempDir dir_;
  const Font* font_ = nullptr;
};

TEST_F(ScreenshotTest, FrameAndTextDecodeAsTheFontDrawsThem) {
  Machine m(Config(7));
  const int top = 3, left = 5, bottom = 8, right = 30;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      const bool edgeRow = r == top || r == bottom, edgeCol = c == left || c == right;
      uint8_t ch = edgeRow ? 0xCD : edgeCol ? 0xBA : ' ';
      if (edgeRow && edgeCol) ch = r == top ? (c == left ? 0xC9 : 0xBB) : (c == left ? 0xC8 : 0xBC);
      Put(m, r, c, ch, 0x1F);
    }
  }
  const std::string text = "BACKUP";
  for (size_t i = 0; i < text.size(); ++i) {
    Put(m, 5, 7 + static_cast<int>(i), static_cast<uint8_t>(text[i]), 0x1F);
  }
  m.Locate(25, 80);
  const auto png = dir_ / "frame.png";
  const pc::Result<void> written = pc::picture::WriteScreenshot(m, png);
  ASSERT_TRUE(written.ok()) << written.reason();
  EXPECT_EQ(DecodedSize(png), "720 400");

  const struct {
    int row, col;
    uint8_t ch;
  } cells[] = {{3, 5, 0xC9}, {3, 6, 0xCD},  {3, 30, 0xBB}, {4, 5, 0xBA},
               {8, 5, 0xC8}, {8, 30, 0xBC}, {5, 7, 'B'},   {4, 6, ' '}};
  for (const auto& c : cells) {
    SCOPED_TRACE(testing::Message() << "cell " << c.row << "," << c.col);
    EXPECT_EQ(DecodedCell(png, c.row, c.col, Vga(kWhite), Vga(kBlue)), FontCell(*font_, c.ch));
  }
  const auto across = FontCell(*font_, 0xCD);
  EXPECT_EQ(std::count(across.begin(), across.end(), std::string(9, 'X')), 2)
      << "double lines run through the ninth column";
  EXPECT_EQ(DecodedCell(png, 1, 1, Vga(kGrey), Vga(kBlack)), FontCell(*font_, ' '))
      << "the rest of the screen is light grey on black";
}

TEST_F(ScreenshotTest, EveryScreenIsSevenHundredTwentyByFourHundred) {
  const struct { int adapter, columns; } cases[] = {{7, 80}, {7, 40}, {1, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "adapter " << c.adapter << ", " << c.columns << " columns");
    Machine m(Config(c.adapter, c.columns));
    const auto png = dir_ / "screen.png";
    const pc::Result<void> written = pc::picture::WriteScreenshot(m, png, *font_);
    ASSERT_TRUE(written.ok()) << written.reason();
    EXPECT_EQ(DecodedSize(png), "720 400");
  }
}

TEST_F(ScreenshotTest, FailedWritesAreErrorsAndLeaveNothingBehind) {
  Machine m(Config(7));
  const auto missing = dir_ / "no such folder" / "screen.png";
  const pc::Result<void> unmade = pc::picture::WriteScreenshot(m, missing);
  EXPECT_FALSE(unmade.ok());
  EXPECT_NE(unmade.reason().find(missing.string()), std::string::npos) << unmade.reason();

  std::filesystem::create_directory(dir_ / "taken.png");
  const pc::Result<void> taken = pc::picture::WriteScreenshot(m, dir_ / "taken.png");
  EXPECT_FALSE(taken.ok());
  EXPECT_NE(taken.reason().find("taken.png"), std::string::npos) << taken.reason();
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken.png"));
  EXPECT_FALSE(dir_.Exists("taken.png.part"));

  Picture bad = pc::picture::RenderScreen(m, *font_);
  bad.pixels[7] = 16;  // outside the palette
  EXPECT_TRUE(pc::picture::EncodePng(bad).empty());
  const pc::Result<void> badWritten = pc::picture::WritePng(bad, dir_ / "bad.png");
  EXPECT_FALSE(badWritten.ok());
  EXPECT_NE(badWritten.reason(), "");
  EXPECT_FALSE(dir_.Exists("bad.png"));
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ScreenshotTest, OnlyRegularFilesAreWrittenAndWhatIsThereIsUntouched) {
  Machine m(Config(7));
  dir_.Write("kept.txt", "kept");
  std::filesystem::create_symlink(dir_ / "kept.txt", dir_ / "link.png");
  std::filesystem::create_symlink(dir_ / "nothing", dir_ / "dangling.png");
  ASSERT_EQ(mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder.png");
  const std::vector<std::string> before = Names(dir_.path());
  struct Case {
    const char* name;
    const char* says;
  };
  const Case refused[] = {{"link.png", "a symbolic link"},
                          {"dangling.png", "a symbolic link"},
                          {"pipe.png", "not a regular file"},
                          {"folder.png", "a folder"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const pc::Result<void> written = pc::picture::WriteScreenshot(m, dir_ / c.name, *font_);
    const std::string& error = written.reason();
    EXPECT_FALSE(written.ok());
    EXPECT_NE(error.find(std::string(c.name) + ": it is " + c.says), std::string::npos) << error;
    EXPECT_NE(error.find("regular files only"), std::string::npos) << error;
    const pc::Result<void> checked = pc::picture::CheckPictureFile(dir_ / c.name);
    EXPECT_FALSE(checked.ok());
    EXPECT_EQ(checked.reason(), error);
  }
  EXPECT_EQ(Names(dir_.path()), before) << "nothing made, nothing left behind";
  EXPECT_EQ(dir_.Read("kept.txt"), "kept") << "the link's target is untouched";
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.png"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "pipe.png"));
  EXPECT_NE(pc::picture::CheckPictureFile("/dev/null").reason().find("it is a device"),
            std::string::npos);

  // A regular file is replaced whole, with the mode a new file gets.
  dir_.Write("old.png", "old");
  const pc::Result<void> old = pc::picture::WriteScreenshot(m, dir_ / "old.png", *font_);
  ASSERT_TRUE(old.ok()) << old.reason();
  EXPECT_EQ(DecodedSize(dir_ / "old.png"), "720 400");
  const pc::Result<void> fresh = pc::picture::WriteScreenshot(m, dir_ / "new.png", *font_);
  ASSERT_TRUE(fresh.ok()) << fresh.reason();
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(dir_ / "new.png").permissions()),
            0666 & ~mask);
  std::vector<std::string> after = before;
  after.insert(after.end(), {"new.png", "old.png"});
  std::sort(after.begin(), after.end());
  EXPECT_EQ(Names(dir_.path()), after) << "no temporary file is left";
}

}  // namespace
