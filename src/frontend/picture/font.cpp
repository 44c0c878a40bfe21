#include "frontend/picture/font.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "platform/machine.h"

namespace pc::picture {

namespace {

namespace fs = std::filesystem;

// No console font comes near this; a larger file is not one.
constexpr size_t kMaxFontBytes = size_t{4} << 20;

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint8_t kPsf1Mode512 = 0x01;
constexpr uint8_t kPsf1ModeHasTable = 0x02;
constexpr uint8_t kPsf1ModeHasSequences = 0x04;
constexpr uint32_t kPsf2HasTable = 0x01;
constexpr size_t kPsf2HeaderSize = 32;

// The fonts we look for, best first: the VGA ROM font of kbd, then the
// console-setup VGA fonts that hold all of code page 437's line and shade
// characters, then those that fill the few letters the first ones lack.
constexpr const char* kPreferredFonts[] = {
    "default8x16.psfu.gz",      "default8x16.psf.gz", "FullGreek-VGA16.psf.gz",
    "FullCyrSlav-VGA16.psf.gz", "Lat15-VGA16.psf.gz", "Uni2-VGA16.psf.gz",
    "Lat38-VGA16.psf.gz",       "Uni1-VGA16.psf.gz",  "CyrKoi-VGA16.psf.gz",
};

// Characters that fonts often hold under a neighbouring code point only.
struct Alternate {
  char32_t wanted;
  char32_t instead[2];
};
constexpr Alternate kAlternates[] = {
    {U'\u25BA', {U'\u25B6', U'\u25B8'}},  // black right-pointing pointer
    {U'\u25C4', {U'\u25C0', U'\u25C2'}},  // black left-pointing pointer
    {U'\u00A0', {U' ', U' '}},            // no-break space
    {U'\u2219', {U'\u00B7', U'\u2022'}},  // bullet operator
    {U'\u00B5', {U'\u03BC', U'\u03BC'}},  // micro sign
    {U'\u03A9', {U'\u2126', U'\u2126'}},  // capital omega
};

uint32_t load_u32le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t load_u16le(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct GzCloser {
  void operator()(gzFile_s* f) const { gzclose(f); }
};

// Reads a file, gunzipping it when it is compressed; answers its bytes, or
// the reason it cannot be read.
Result<std::vector<uint8_t>> ReadFontFile(const fs::path& file) {
  std::error_code ec;
  fs::file_status status = fs::status(file, ec);
  if (!fs::exists(status)) return Fail("no font file " + file.string());
  if (!fs::is_regular_file(status)) return Fail(file.string() + " is not a font file");
  errno = 0;
  std::unique_ptr<gzFile_s, GzCloser> gz(gzopen(file.c_str(), "rb"));
  if (!gz) {
    return Fail("cannot open the font " + file.string() + ": " +
                (errno ? std::strerror(errno) : "out of memory"));
  }
  std::vector<uint8_t> data;
  uint8_t chunk[1 << 16];
  for (;;) {
    int n = gzread(gz.get(), chunk, sizeof chunk);
    if (n <= 0) break;
    data.insert(data.end(), chunk, chunk + n);
    if (data.size() > kMaxFontBytes) {
      return Fail(file.string() + " is too large for a console font");
    }
  }
  int code = Z_OK;
  const char* message = gzerror(gz.get(), &code);
  if (code != Z_OK) {
    return Fail("cannot read the font " + file.string() + ": " +
                (code == Z_ERRNO ? std::strerror(errno) : message));
  }
  return data;
}

// The layout of a PSF file, taken from its header.
struct PsfLayout {
  uint64_t glyphs = 0;
  uint64_t glyphBytes = 0;
  uint64_t glyphStart = 0;
  uint32_t width = 0, height = 0;
  bool hasTable = false;
  bool utf8Table = false;  // version 2 tables are UTF-8, version 1 tables 16-bit words
};

// Reads the header; answers the layout when it fits the file, else the
// reason it does not.
Result<PsfLayout> ReadLayout(const std::vector<uint8_t>& d, const std::string& name) {
  PsfLayout l;
  if (d.size() >= 4 && std::equal(kPsf1Magic, kPsf1Magic + 2, d.begin())) {
    l.glyphs = (d[2] & kPsf1Mode512) ? 512 : 256;
    l.width = 8;
    l.height = d[3];
    l.glyphBytes = l.height;
    l.glyphStart = 4;
    l.hasTable = (d[2] & (kPsf1ModeHasTable | kPsf1ModeHasSequences)) != 0;
  } else if (d.size() >= kPsf2HeaderSize && std::equal(kPsf2Magic, kPsf2Magic + 4, d.begin())) {
    uint32_t headerSize = load_u32le(&d[8]);
    if (headerSize < kPsf2HeaderSize) return Fail(name + " has a bad PSF header");
    l.hasTable = (load_u32le(&d[12]) & kPsf2HasTable) != 0;
    l.utf8Table = true;
    l.glyphs = load_u32le(&d[16]);
    l.glyphBytes = load_u32le(&d[20]);
    l.height = load_u32le(&d[24]);
    l.width = load_u32le(&d[28]);
    l.glyphStart = headerSize;
    if (l.glyphBytes != uint64_t{l.height} * ((uint64_t{l.width} + 7) / 8)) {
      return Fail(name + " has a bad PSF header (glyph size)");
    }
  } else {
    return Fail(name + " is not a PSF console font");
  }
  if (l.width != Font::kWidth || l.height != Font::kHeight) {
    return Fail(name + " is a " + std::to_string(l.width) + "x" + std::to_string(l.height) +
                " font; screen pictures need an 8x16 font");
  }
  if (l.glyphs == 0 || l.glyphStart + l.glyphs * l.glyphBytes > d.size()) {
    return Fail(name + " is cut short: its glyphs do not fit in the file");
  }
  if (!l.hasTable && l.glyphs < 256) {
    return Fail(name + " has fewer than 256 glyphs and no Unicode table");
  }
  return l;
}

// Decodes one UTF-8 character at pos; answers false (pos unchanged) when
// the bytes there are not one.
bool NextUtf8(const std::vector<uint8_t>& d, size_t end, size_t& pos, char32_t& u) {
  uint8_t b = d[pos];
  int more = b < 0x80             ? 0
             : (b & 0xE0) == 0xC0 ? 1
             : (b & 0xF0) == 0xE0 ? 2
             : (b & 0xF8) == 0xF0 ? 3
                                  : -1;
  if (more < 0 || pos + static_cast<size_t>(more) >= end) return false;
  char32_t v = more == 0 ? b : b & (0x3F >> more);
  for (int i = 1; i <= more; ++i) {
    uint8_t c = d[pos + static_cast<size_t>(i)];
    if ((c & 0xC0) != 0x80) return false;
    v = v << 6 | (c & 0x3F);
  }
  pos += static_cast<size_t>(more) + 1;
  u = v;
  return true;
}

// Reads the Unicode table into a map from code point to glyph index (the
// first glyph that names a code point keeps it). Sequences of several code
// points are passed over; a table cut short gives the glyphs it reached.
std::unordered_map<char32_t, uint32_t> ReadTable(const std::vector<uint8_t>& d,
                                                 const PsfLayout& l) {
  std::unordered_map<char32_t, uint32_t> map;
  size_t pos = static_cast<size_t>(l.glyphStart + l.glyphs * l.glyphBytes);
  const size_t end = d.size();
  for (uint32_t glyph = 0; glyph < l.glyphs && pos < end; ++glyph) {
    bool inSequence = false;
    if (l.utf8Table) {
      while (pos < end && d[pos] != 0xFF) {
        if (d[pos] == 0xFE) {
          inSequence = true;
          ++pos;
          continue;
        }
        char32_t u = 0;
        if (!NextUtf8(d, end, pos, u)) {
          ++pos;
          continue;
        }
        if (!inSequence) map.emplace(u, glyph);
      }
      ++pos;
    } else {
      while (pos + 1 < end) {
        uint16_t u = load_u16le(&d[pos]);
        pos += 2;
        if (u == 0xFFFF) break;
        if (u == 0xFFFE) {
          inSequence = true;
        } else if (!inSequence) {
          map.emplace(u, glyph);
        }
      }
    }
  }
  return map;
}

}  // namespace

int Font::covered() const {
  return static_cast<int>(std::count(present_.begin(), present_.end(), true));
}

int Font::FillFrom(const Font& other) {
  int taken = 0;
  for (size_t ch = 0; ch < 256; ++ch) {
    if (!present_[ch] && other.present_[ch]) {
      glyphs_[ch] = other.glyphs_[ch];
      present_[ch] = true;
      ++taken;
    }
  }
  if (taken > 0) sources_.insert(sources_.end(), other.sources_.begin(), other.sources_.end());
  return taken;
}

Result<Font> LoadFont(const std::filesystem::path& file) {
  const Result<std::vector<uint8_t>> read = ReadFontFile(file);
  if (!read) return Fail(read.reason());
  const std::vector<uint8_t>& data = *read;
  const Result<PsfLayout> header = ReadLayout(data, file.string());
  if (!header) return Fail(header.reason());
  const PsfLayout& layout = *header;

  auto glyphAt = [&](uint64_t index) {
    Font::Glyph g{};
    std::copy_n(
        data.begin() + static_cast<std::ptrdiff_t>(layout.glyphStart + index * layout.glyphBytes),
        Font::kHeight, g.begin());
    return g;
  };

  Font loaded;
  loaded.sources_ = {file};
  if (!layout.hasTable) {
    for (size_t ch = 0; ch < 256; ++ch) {
      loaded.glyphs_[ch] = glyphAt(ch);
      loaded.present_[ch] = true;
    }
    return loaded;
  }

  const auto table = ReadTable(data, layout);
  auto find = [&](char32_t u) -> std::optional<uint32_t> {
    auto it = table.find(u);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
  std::optional<uint32_t> standIn = find(U'\uFFFD');
  if (!standIn) standIn = find(U'?');
  for (size_t ch = 0; ch < 256; ++ch) {
    const char32_t u = Cp437ToUnicode(static_cast<uint8_t>(ch));
    std::optional<uint32_t> index = find(u);
    for (const Alternate& a : kAlternates) {
      if (a.wanted != u) continue;
      for (char32_t instead : a.instead) {
        if (!index) index = find(instead);
      }
    }
    if (index) {
      loaded.glyphs_[ch] = glyphAt(*index);
      loaded.present_[ch] = true;
    } else if (standIn) {
      loaded.glyphs_[ch] = glyphAt(*standIn);
    }
  }
  return loaded;
}

std::vector<std::filesystem::path> ConsoleFontDirs() {
  return {"/usr/share/consolefonts", "/usr/share/kbd/consolefonts", "/usr/lib/kbd/consolefonts",
          "/lib/kbd/consolefonts"};
}

Result<Font> FindConsoleFont(const std::vector<std::filesystem::path>& dirs) {
  std::optional<Font> found;
  std::string firstError;
  for (const char* name : kPreferredFonts) {
    for (const fs::path& dir : dirs) {
      std::error_code ec;
      const fs::path file = dir / name;
      if (!fs::exists(file, ec)) continue;
      Result<Font> candidate = LoadFont(file);
      if (!candidate) {
        if (firstError.empty()) firstError = candidate.reason();
        continue;
      }
      if (!found) {
        found = std::move(candidate).value();
      } else {
        found->FillFrom(*candidate);
      }
      break;
    }
    if (found && found->covered() == 256) break;
  }
  if (!found) {
    std::string error = "no 8x16 console font for screen pictures in";
    for (size_t i = 0; i < dirs.size(); ++i) error += (i ? ", " : " ") + dirs[i].string();
    error += " (looked for";
    for (const char* name : kPreferredFonts) error += std::string(" ") + name;
    error += "; the console-setup-linux package has them)";
    if (!firstError.empty()) error += ": " + firstError;
    return Fail(error);
  }
  return std::move(*found);
}

}  // namespace pc::picture
