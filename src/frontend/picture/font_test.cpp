#include "frontend/picture/font.h"

#include <gtest/gtest.h>

#include "frontend/picture/test_fonts.h"
#include "support/temp_dir.h"

namespace {

using pc::picture::FindConsoleFont;
using pc::picture::Font;
using pc::picture::LoadFont;
using picturetest::Psf1Without;
using picturetest::Psf2With;

Font::Glyph Rows(uint8_t value) {
  Font::Glyph g;
  g.fill(value);
  return g;
}

// Glyph i of Psf2With has every row (i + 1) * 3.
Font::Glyph Psf2Glyph(int i) {
  return Rows(static_cast<uint8_t>((i + 1) * 3));
}

// A font with a table that names box characters, a pointer only under its
// neighbour, a sequence and a broken UTF-8 byte.
std::string TableFont() {
  return Psf2With({
      "?",
      "B\xFE\xE2\x95\x94\xCC\x81",  // B, then the sequence U+2554 U+0301
      "\xE2\x95\x94\xE2\x96\xB6",   // U+2554 and U+25B6
      "\xC3Z",                      // a cut-off UTF-8 lead byte, then Z
  });
}

TEST(FontTest, TableMapsCodePage437ThroughUnicode) {
  e2e::TempDir dir;
  picturetest::WriteFile(dir / "table.psf", TableFont());
  const pc::Result<Font> loaded = LoadFont(dir / "table.psf");
  ASSERT_TRUE(loaded.ok()) << loaded.reason();
  const Font& font = *loaded;

  EXPECT_EQ(font.glyph(0xC9), Psf2Glyph(2)) << "U+2554 comes from its own entry, not the sequence";
  EXPECT_EQ(font.glyph('B'), Psf2Glyph(1));
  EXPECT_EQ(font.glyph(0x10), Psf2Glyph(2)) << "U+25BA falls back to U+25B6";
  EXPECT_EQ(font.glyph('Z'), Psf2Glyph(3)) << "a broken byte spoils only itself";
  EXPECT_EQ(font.covered(), 5);  // ? B U+2554 U+25BA Z
  EXPECT_FALSE(font.has('A'));
  EXPECT_EQ(font.glyph('A'), Psf2Glyph(0)) << "a missing character shows the font's '?'";
  EXPECT_EQ(font.sources(), std::vector<std::filesystem::path>{dir / "table.psf"});
}

TEST(FontTest, NoTableMeansGlyphIndexIsTheCode) {
  e2e::TempDir dir;
  picturetest::WriteGzip(dir / "plain.psf.gz", Psf1Without(16, [](int i, int) { return i; }));
  const pc::Result<Font> loaded = LoadFont(dir / "plain.psf.gz");
  ASSERT_TRUE(loaded.ok()) << loaded.reason();
  const Font& font = *loaded;
  EXPECT_EQ(font.covered(), 256);
  for (int ch : {0x00, 0x41, 0xC9, 0xFF}) {
    EXPECT_EQ(font.glyph(static_cast<uint8_t>(ch)), Rows(static_cast<uint8_t>(ch))) << ch;
  }
}

TEST(FontTest, BadFontsAreClearErrors) {
  e2e::TempDir dir;
  const std::string good = Psf1Without(16, [](int i, int) { return i; });
  std::string gzipped;
  {
    picturetest::WriteGzip(dir / "whole.gz", good);
    std::ifstream in(dir / "whole.gz", std::ios::binary);
    gzipped.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string psf2 = Psf2With({"?"});
  auto psf2With = [&](size_t at, uint32_t v) {
    std::string s = psf2;
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
  };
  std::string noTable = psf2With(12, 0);

  struct Case {
    const char* name;
    std::string content;  // no file when empty
    const char* error;
  } cases[] = {
      {"missing", "", "no font file"},
      {"text", "hello, world\n", "is not a PSF console font"},
      {"8x14", Psf1Without(14, [](int, int) { return 0; }), "8x14 font"},
      {"9x16", psf2With(28, 9), "bad PSF header"},
      {"cut short", good.substr(0, 1000), "cut short"},
      {"huge glyph count", psf2With(16, 0xFFFFFFFF), "cut short"},
      {"small header", psf2With(8, 8), "bad PSF header"},
      {"no table, one glyph", noTable, "fewer than 256 glyphs"},
      {"cut gzip", gzipped.substr(0, gzipped.size() / 2), "cannot read the font"},
  };
  const pc::Result<Font> whole = LoadFont(dir / "whole.gz");
  ASSERT_TRUE(whole.ok()) << whole.reason();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    if (!c.content.empty()) picturetest::WriteFile(file, c.content);
    const pc::Result<Font> loaded = LoadFont(file);
    EXPECT_FALSE(loaded.ok());
    EXPECT_NE(loaded.reason().find(c.error), std::string::npos) << loaded.reason();
    EXPECT_NE(loaded.reason().find(file.string()), std::string::npos) << loaded.reason();
  }
  const pc::Result<Font> folder = LoadFont(dir.path());
  EXPECT_FALSE(folder.ok());
  EXPECT_NE(folder.reason().find("is not a font file"), std::string::npos) << folder.reason();
}

TEST(FontTest, ConsoleFontHasTheLineAndShadeCharacters) {
  const pc::Result<Font> found = FindConsoleFont();
  ASSERT_TRUE(found.ok()) << found.reason() << "; scripts/setup installs console-setup-linux";
  const Font& font = *found;
  EXPECT_EQ(font.covered(), 256);
  for (int ch : {0xB0, 0xB1, 0xB2, 0xBA, 0xBB, 0xBC, 0xC8, 0xC9, 0xCD, 0xDB, 0xDC, 0xDF}) {
    EXPECT_TRUE(font.has(static_cast<uint8_t>(ch))) << std::hex << ch;
  }
  // Double lines: = has two full rows and nothing else, || the same pair
  // of columns on every row.
  const Font::Glyph& across = font.glyph(0xCD);
  EXPECT_EQ(std::count(across.begin(), across.end(), 0xFF), 2);
  EXPECT_EQ(std::count(across.begin(), across.end(), 0x00), Font::kHeight - 2);
  const Font::Glyph& down = font.glyph(0xBA);
  EXPECT_NE(down[0], 0);
  EXPECT_EQ(std::count(down.begin(), down.end(), down[0]), Font::kHeight);
  EXPECT_EQ(font.glyph(0xDB), Rows(0xFF)) << "full block";
  EXPECT_NE(font.glyph('A'), font.glyph('B'));
}

TEST(FontTest, SearchTakesTheBestFontAndFillsItsGaps) {
  e2e::TempDir first, second;
  // Preferred, but bad: passed over.
  picturetest::WriteFile(first / "default8x16.psfu.gz", "not a font");
  // Next best, with few characters.
  picturetest::WriteFile(second / "FullGreek-VGA16.psf.gz", TableFont());
  // A later one that has everything.
  picturetest::WriteGzip(first / "Lat15-VGA16.psf.gz",
                         Psf1Without(16, [](int i, int) { return i; }));
  const pc::Result<Font> found = FindConsoleFont({first.path(), second.path()});
  ASSERT_TRUE(found.ok()) << found.reason();
  const Font& font = *found;
  EXPECT_EQ(font.covered(), 256);
  EXPECT_EQ(font.glyph(0xC9), Psf2Glyph(2)) << "the better font's own glyphs stay";
  EXPECT_EQ(font.glyph('A'), Rows('A')) << "the gaps come from the next font";
  EXPECT_EQ(font.sources(), (std::vector<std::filesystem::path>{second / "FullGreek-VGA16.psf.gz",
                                                                first / "Lat15-VGA16.psf.gz"}));
}

TEST(FontTest, NoFontFoundIsAnError) {
  e2e::TempDir empty;
  const pc::Result<Font> found = FindConsoleFont({empty.path(), empty / "nowhere"});
  EXPECT_FALSE(found.ok());
  EXPECT_NE(found.reason().find(empty.path().string()), std::string::npos) << found.reason();
  EXPECT_NE(found.reason().find("console-setup-linux"), std::string::npos) << found.reason();
}

}  // namespace
