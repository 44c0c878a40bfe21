/*
 * Turns characters, key names and function key numbers into pairs of character code and scan code.
 * One table holds the scan codes of the printable characters, and letters typed with Ctrl or Alt
 * take theirs from it too. NamedKey tries the fixed names first and then builds on the other
 * lookups, while UnicodeToCp437 yields the byte that KeyForCharacter expects. Nothing here keeps
 * state, and a name, number or character without a match gives nullopt.
 */
#include "frontend/shared/keys.h"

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

// Needs 'A' to 'Z', which the callers make sure of, since the index is not checked. 'C' is 43h, so
// entry 23h is read, which holds 2Eh.
uint8_t LetterScan(char upper) {
  return kPrintableScan[static_cast<uint8_t>(upper) - 0x20];
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char can have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The name must be in lower case, because NamedKey lowers only the text it is given before
// comparing.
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
  // Control codes with a key of their own come before the Ctrl-letter rule below. Without this,
  // 0Dh would get the scan code of M (32h) instead of that of Enter (1Ch).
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
  // Code 1 is Ctrl-A and 1Ah is Ctrl-Z: 03h leads to 'A' + 2 = 'C' and so to scan code 2Eh.
  if (ch >= 0x01 && ch <= 0x1A) return Key{ch, LetterScan(static_cast<char>('A' + ch - 1))};
  // What is left is 80h to FFh, characters that no key of this keyboard types.
  return Key{ch, 0};
}

std::optional<Key> FunctionKey(int n, KeyModifier modifier) {
  if (n < 1 || n > 12) return std::nullopt;
  // F1 to F10 run in blocks of ten from each base; F11 and F12 come in pairs.
  static constexpr std::array<uint8_t, 4> kLow = {0x3B, 0x54, 0x5E, 0x68};
  static constexpr std::array<uint8_t, 4> kHigh = {0x85, 0x87, 0x89, 0x8B};
  // The modifier is the index into both tables, so their order must follow KeyModifier. Ctrl-F4 is
  // 5Eh + 3 = 61h, and Alt-F12 is 8Bh + 1 = 8Ch.
  size_t m = static_cast<size_t>(modifier);
  uint8_t code =
      n <= 10 ? static_cast<uint8_t>(kLow[m] + n - 1) : static_cast<uint8_t>(kHigh[m] + n - 11);
  return Key{0, code};
}

std::optional<Key> AltLetter(char letter) {
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // This check keeps the table index of LetterScan in range.
  if (upper < 'A' || upper > 'Z') return std::nullopt;
  return Key{0, LetterScan(upper)};
}

std::optional<Key> NamedKey(std::string_view name) {
  std::string n = Lower(name);
  for (const Named& k : kNamedKeys) {
    if (n == k.name) return k.key;
  }
  // Answers the number in "f1" to "f99", or 0 for any other text; 0 is free for this because there
  // is no F0.
  auto functionNumber = [](std::string_view rest) -> int {
    if (rest.size() < 2 || rest.size() > 3 || rest[0] != 'f') return 0;
    int v = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + (c - '0');
    }
    // A leading zero is refused, so "f01" is no second name for F1.
    return (rest.size() == 3 && rest[1] == '0') ? 0 : v;
  };
  struct Prefix {
    std::string_view text;
    KeyModifier modifier;
  };
  // The empty prefix fits every name, so a name that gives no key with it must go on to the next
  // prefix: "ctrl-f4" is too long for a function key until "ctrl-" is taken off.
  static constexpr Prefix kPrefixes[] = {{"", KeyModifier::kNone},
                                         {"shift-", KeyModifier::kShift},
                                         {"ctrl-", KeyModifier::kCtrl},
                                         {"alt-", KeyModifier::kAlt}};
  for (const Prefix& p : kPrefixes) {
    if (n.compare(0, p.text.size(), p.text) != 0) continue;
    std::string_view rest = std::string_view(n).substr(p.text.size());
    // An answer of nullopt ends the search here too: "f13" is read as 13 and refused by
    // FunctionKey.
    if (int f = functionNumber(rest); f != 0) return FunctionKey(f, p.modifier);
    if (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z') {
      if (p.modifier == KeyModifier::kCtrl) {
        return KeyForCharacter(static_cast<uint8_t>(rest[0] - 'a' + 1));
      }
      // With no modifier or with Shift a single letter falls through, so neither "a" nor "shift-a"
      // is a key name.
      if (p.modifier == KeyModifier::kAlt) return AltLetter(rest[0]);
    }
  }
  return std::nullopt;
}

std::optional<uint8_t> UnicodeToCp437(char32_t u) {
  // The code page's own mapping goes first, so a real control character such as a tab keeps its
  // code; the pictures are searched only after that.
  if (std::optional<uint8_t> c = cp437::FromUnicode(u)) return c;
  // The pictures the code page shows for its control bytes.
  for (int b = 1; b < 0x20; ++b) {
    if (Cp437ToUnicode(static_cast<uint8_t>(b)) == u) return static_cast<uint8_t>(b);
  }
  // 7Fh has a picture as well but lies outside the range of the loop.
  if (Cp437ToUnicode(0x7F) == u) return uint8_t{0x7F};
  return std::nullopt;
}

}  // namespace pc
