#include "frontend/shared/keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace pc {

namespace {

// Scan codes of the printable characters 20h to 7Eh on a US keyboard; the
// shifted character shares the key of the unshifted one.
constexpr std::array<uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

uint8_t LetterScan(char upper) {
  return kPrintableScan[static_cast<uint8_t>(upper) - 0x20];
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Named {
  const char* name;
  Key key;
};

constexpr Named kNamedKeys[] = {
    {"enter", {0x0D, scan::kEnter}}, {"esc", {0x1B, scan::kEsc}},
    {"escape", {0x1B, scan::kEsc}},  {"tab", {0x09, scan::kTab}},
    {"shift-tab", {0, scan::kTab}},  {"backspace", {0x08, scan::kBackspace}},
    {"space", {0x20, 0x39}},         {"up", {0, scan::kUp}},
    {"down", {0, scan::kDown}},      {"left", {0, scan::kLeft}},
    {"right", {0, scan::kRight}},    {"home", {0, scan::kHome}},
    {"end", {0, scan::kEnd}},        {"pgup", {0, scan::kPgUp}},
    {"pgdn", {0, scan::kPgDn}},      {"ins", {0, scan::kIns}},
    {"del", {0, scan::kDel}},
};

}  // namespace

Key KeyForCharacter(uint8_t ch) {
  if (ch >= 0x20 && ch <= 0x7E) return Key{ch, kPrintableScan[ch - 0x20]};
  switch (ch) {
    case 0x00:
      return Key{0x00, 0x03};  // Ctrl-@
    case 0x08:
      return Key{0x08, scan::kBackspace};
    case 0x09:
      return Key{0x09, scan::kTab};
    case 0x0A:
      return Key{0x0A, 0x24};  // Ctrl-J
    case 0x0D:
      return Key{0x0D, scan::kEnter};
    case 0x1B:
      return Key{0x1B, scan::kEsc};
    case 0x1C:
      return Key{0x1C, 0x2B};  // Ctrl-backslash
    case 0x1D:
      return Key{0x1D, 0x1B};  // Ctrl-]
    case 0x1E:
      return Key{0x1E, 0x07};  // Ctrl-^
    case 0x1F:
      return Key{0x1F, 0x0C};  // Ctrl-_
    case 0x7F:
      return Key{0x7F, scan::kBackspace};  // Ctrl-Backspace
    default:
      break;
  }
  if (ch >= 0x01 && ch <= 0x1A) return Key{ch, LetterScan(static_cast<char>('A' + ch - 1))};
  return Key{ch, 0};
}

std::optional<Key> FunctionKey(int n, KeyModifier modifier) {
  if (n < 1 || n > 12) return std::nullopt;
  // F1 to F10 run in blocks of ten from each base; F11 and F12 come in pairs.
  static constexpr std::array<uint8_t, 4> kLow = {0x3B, 0x54, 0x5E, 0x68};
  static constexpr std::array<uint8_t, 4> kHigh = {0x85, 0x87, 0x89, 0x8B};
  size_t m = static_cast<size_t>(modifier);
  uint8_t code =
      n <= 10 ? static_cast<uint8_t>(kLow[m] + n - 1) : static_cast<uint8_t>(kHigh[m] + n - 11);
  return Key{0, code};
}

std::optional<Key> AltLetter(char letter) {
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'A' || upper > 'Z') return std::nullopt;
  return Key{0, LetterScan(upper)};
}

std::optional<Key> NamedKey(std::string_view name) {
  std::string n = Lower(name);
  for (const Named& k : kNamedKeys) {
    if (n == k.name) return k.key;
  }
  auto functionNumber = [](std::string_view rest) -> int {
    if (rest.size() < 2 || rest.size() > 3 || rest[0] != 'f') return 0;
    int v = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + (c - '0');
    }
    return (rest.size() == 3 && rest[1] == '0') ? 0 : v;
  };
  struct Prefix {
    std::string_view text;
    KeyModifier modifier;
  };
  static constexpr Prefix kPrefixes[] = {{"", KeyModifier::kNone},
                                         {"shift-", KeyModifier::kShift},
                                         {"ctrl-", KeyModifier::kCtrl},
                                         {"alt-", KeyModifier::kAlt}};
  for (const Prefix& p : kPrefixes) {
    if (n.compare(0, p.text.size(), p.text) != 0) continue;
    std::string_view rest = std::string_view(n).substr(p.text.size());
    if (int f = functionNumber(rest); f != 0) return FunctionKey(f, p.modifier);
    if (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z') {
      if (p.modifier == KeyModifier::kCtrl) {
        return KeyForCharacter(static_cast<uint8_t>(rest[0] - 'a' + 1));
      }
      if (p.modifier == KeyModifier::kAlt) return AltLetter(rest[0]);
    }
  }
  return std::nullopt;
}

std::optional<uint8_t> UnicodeToCp437(char32_t u) {
  if (u <= 0x7F) return static_cast<uint8_t>(u);
  static const std::array<std::pair<char32_t, uint8_t>, 160> kTable = [] {
    std::array<std::pair<char32_t, uint8_t>, 160> t{};
    size_t i = 0;
    for (int b = 1; b < 0x20; ++b)
      t[i++] = {Cp437ToUnicode(static_cast<uint8_t>(b)), static_cast<uint8_t>(b)};
    for (int b = 0x7F; b <= 0xFF; ++b)
      t[i++] = {Cp437ToUnicode(static_cast<uint8_t>(b)), static_cast<uint8_t>(b)};
    std::sort(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(i));
    return t;
  }();
  auto end = kTable.begin() + 31 + 129;
  auto it = std::lower_bound(kTable.begin(), end, std::pair<char32_t, uint8_t>{u, 0});
  if (it != end && it->first == u) return it->second;
  return std::nullopt;
}

bool NextUtf8(std::string_view text, size_t& pos, char32_t& out) {
  if (pos >= text.size()) return false;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t b0 = byte(pos);
  size_t length;
  char32_t value;
  if (b0 < 0x80) {
    out = b0;
    ++pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    value = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    value = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    value = b0 & 0x07;
  } else {
    return false;
  }
  if (pos + length > text.size()) return false;
  for (size_t i = 1; i < length; ++i) {
    uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  out = value;
  pos += length;
  return true;
}

}  // namespace pc
