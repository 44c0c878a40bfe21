#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/machine.h"

namespace pc::cp437 {

namespace {

// The code points of bytes 80h to FFh with their bytes, sorted by code point.
using ReverseTable = std::array<std::pair<char32_t, uint8_t>, 128>;
const ReverseTable& Reverse() {
  static const ReverseTable table = [] {
    ReverseTable t{};
    for (int c = 0x80; c < 0x100; ++c) {
      t[c - 0x80] = {Cp437ToUnicode(static_cast<uint8_t>(c)), static_cast<uint8_t>(c)};
    }
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

}  // namespace

bool NextUtf8(std::string_view text, size_t& pos, char32_t& out) {
  if (pos >= text.size()) return false;
  const auto lead = static_cast<uint8_t>(text[pos]);
  int more = 0;
  char32_t u = 0;
  if (lead < 0x80) {
    u = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    more = 1, u = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, u = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, u = lead & 0x07;
  } else {
    return false;
  }
  if (pos + static_cast<size_t>(more) >= text.size()) return false;
  for (int k = 1; k <= more; ++k) {
    const auto next = static_cast<uint8_t>(text[pos + k]);
    if ((next & 0xC0) != 0x80) return false;
    u = (u << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (u < kLeast[more] || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return false;
  out = u;
  pos += static_cast<size_t>(more) + 1;
  return true;
}

std::optional<uint8_t> FromUnicode(char32_t u) {
  if (u < 0x80) return static_cast<uint8_t>(u);
  const ReverseTable& t = Reverse();
  const auto it = std::lower_bound(t.begin(), t.end(), std::make_pair(u, uint8_t{0}));
  if (it == t.end() || it->first != u) return std::nullopt;
  return it->second;
}

std::optional<std::string> FromUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    char32_t u = 0;
    const std::optional<uint8_t> c = NextUtf8(utf8, at, u) ? FromUnicode(u) : std::nullopt;
    if (!c) return std::nullopt;
    out += static_cast<char>(*c);
  }
  return out;
}

std::string ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      AppendUtf8(out, Cp437ToUnicode(c));
    }
  }
  return out;
}

std::string Shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ToUtf8(std::string_view(&ch, 1));
    }
  }
  return out;
}

std::string ShownHost(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    char32_t u = 0;
    if (NextUtf8(text, i, u) && !(u < 0x20 || (u >= 0x7F && u < 0xA0))) {
      out.append(text.substr(at, i - at));
      continue;
    }
    const auto c = static_cast<uint8_t>(text[at]);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
    i = at + 1;
  }
  return out;
}

std::string ShownLines(std::string_view report) {
  std::string out;
  for (size_t at = 0; at < report.size();) {
    const size_t end = std::min(report.find('\n', at), report.size());
    out += ShownHost(report.substr(at, end - at));
    if (end < report.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace pc::cp437
