#include "platform/dos_names.h"

#include <array>
#include <utility>

#include "platform/cp437.h"
#include "platform/machine.h"

namespace pc::dosname {

namespace {

// The letters of the code page that have both cases: lower, upper.
constexpr std::pair<uint8_t, uint8_t> kPairs[] = {
    {0x84, 0x8E},  // ä Ä
    {0x82, 0x90},  // é É
    {0x81, 0x9A},  // ü Ü
    {0x94, 0x99},  // ö Ö
    {0x86, 0x8F},  // å Å
    {0x91, 0x92},  // æ Æ
    {0x87, 0x80},  // ç Ç
    {0xA4, 0xA5},  // ñ Ñ
};

struct CaseTables {
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> lower{};
  constexpr CaseTables() {
    for (int c = 0; c < 256; ++c) upper[c] = lower[c] = static_cast<uint8_t>(c);
    for (int c = 'a'; c <= 'z'; ++c) {
      upper[c] = static_cast<uint8_t>(c - 32);
      lower[c - 32] = static_cast<uint8_t>(c);
    }
    for (const auto& [l, u] : kPairs) {
      upper[l] = u;
      lower[u] = l;
    }
  }
};
constexpr CaseTables kCase;

// The stand-in of a host character that the code page lacks: no pattern
// holds it, so only "?" takes it.
constexpr char kNoCodePageChar = '\0';

// The flag of one part when it holds a lower-case letter and no upper-case one.
uint8_t PartFlag(const char* p, size_t n, uint8_t flag) {
  bool lower = false;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(p[i]);
    if (IsUpper(c)) return 0;
    lower = lower || IsLower(c);
  }
  return lower ? flag : 0;
}

// A part of `length` characters from `from`: name characters, then blanks.
bool IsValidPart(const Name83& name, size_t from, size_t length) {
  bool blanks = false;
  for (size_t i = from; i < from + length; ++i) {
    const auto c = static_cast<uint8_t>(name[i]);
    if (c == ' ') {
      blanks = true;
    } else if (blanks || !IsNameChar(c)) {
      return false;
    }
  }
  return true;
}

// The characters of a part up to its blank fill.
size_t PartLength(const char* p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

void AppendPart(const char* p, size_t n, bool lower, std::string& out) {
  n = PartLength(p, n);
  if (!lower) {
    out.append(p, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(Lower(static_cast<uint8_t>(p[i])));
}

// Puts the UTF-8 characters of host, upper-cased in the code page, into
// out from `at`, at most `length` of them.
void PutHostPart(std::string_view host, Name83& out, size_t at, size_t length) {
  size_t n = 0;
  for (size_t pos = 0; pos < host.size() && n < length; ++n) {
    char32_t u = 0;
    std::optional<uint8_t> c;
    if (cp437::NextUtf8(host, pos, u)) {
      c = cp437::FromUnicode(u);
    } else {
      ++pos;  // a byte that forms no character stands for one
    }
    out[at + n] = c ? static_cast<char>(Upper(*c)) : kNoCodePageChar;
  }
}

}  // namespace

uint8_t Upper(uint8_t c) {
  return kCase.upper[c];
}

uint8_t Lower(uint8_t c) {
  return kCase.lower[c];
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

Name83 Upper(const Name83& name) {
  Name83 out;
  for (size_t i = 0; i < name.size(); ++i) {
    out[i] = static_cast<char>(Upper(static_cast<uint8_t>(name[i])));
  }
  return out;
}

bool SameName(const Name83& a, const Name83& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Upper(static_cast<uint8_t>(a[i])) != Upper(static_cast<uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

uint8_t LowerCaseFlags(const Name83& name) {
  return PartFlag(name.data(), 8, caseflag::kLowerBase) |
         PartFlag(name.data() + 8, 3, caseflag::kLowerExt);
}

std::string FoldedUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[at]);
    if (lead < 0x80) {
      out += static_cast<char>(Upper(lead));
      ++at;
      continue;
    }
    const size_t from = at;
    char32_t u = 0;
    const bool decoded = cp437::NextUtf8(utf8, at, u);
    if (!decoded) at = from + 1;
    const std::optional<uint8_t> c = decoded ? cp437::FromUnicode(u) : std::nullopt;
    if (c && Upper(*c) != *c) {
      AppendUtf8(out, Cp437ToUnicode(Upper(*c)));
    } else {
      out.append(utf8.substr(from, at - from));
    }
  }
  return out;
}

bool IsNameChar(uint8_t c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~";
  return c != 0 && kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsValidName(const Name83& name) {
  return name[0] != ' ' && IsValidPart(name, 0, 8) && IsValidPart(name, 8, 3);
}

std::optional<ParsedName> ParseName(std::string_view text) {
  const size_t point = text.find('.');
  const std::string_view base = text.substr(0, point);
  const std::string_view ext =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
  if (point != std::string_view::npos && ext.empty()) return std::nullopt;
  Name83 kept;
  kept.fill(' ');
  base.copy(kept.data(), base.size());
  ext.copy(kept.data() + 8, ext.size());
  // A blank in the text would pass for the fill.
  if (PartLength(kept.data(), 8) != base.size() || PartLength(kept.data() + 8, 3) != ext.size() ||
      !IsValidName(kept)) {
    return std::nullopt;
  }
  return ParsedName{Upper(kept), LowerCaseFlags(kept)};
}

void AppendText(const Name83& name, std::string& out, uint8_t caseFlags) {
  AppendPart(name.data(), 8, (caseFlags & caseflag::kLowerBase) != 0, out);
  if (PartLength(name.data() + 8, 3) == 0) return;
  out += '.';
  AppendPart(name.data() + 8, 3, (caseFlags & caseflag::kLowerExt) != 0, out);
}

std::string ToText(const Name83& name, uint8_t caseFlags) {
  std::string out;
  AppendText(name, out, caseFlags);
  return out;
}

bool PackName(std::string_view part, bool wildcards, Name83& out) {
  out.fill(' ');
  const size_t point = part.find('.');
  const std::string_view base = part.substr(0, point);
  const std::string_view ext =
      point == std::string_view::npos ? std::string_view() : part.substr(point + 1);
  auto pack = [&](std::string_view s, size_t at, size_t length) {
    const size_t kept = s.find_last_not_of(' ');
    s = kept == std::string_view::npos ? std::string_view() : s.substr(0, kept + 1);
    size_t n = 0;
    for (char ch : s) {
      const auto c = static_cast<uint8_t>(ch);
      if (c == '*' && wildcards) {
        for (; n < length; ++n) out[at + n] = '?';
        return true;
      }
      if (c == '?' && wildcards) {
        if (n < length) out[at + n++] = '?';
      } else if (IsNameChar(c)) {
        if (n < length) out[at + n++] = static_cast<char>(Upper(c));
      } else {
        return false;
      }
    }
    return true;
  };
  if (ext.find('.') != std::string_view::npos) return false;
  if (!pack(base, 0, 8) || !pack(ext, 8, 3)) return false;
  return out[0] != ' ';
}

bool Matches(const Name83& pattern, const Name83& name) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i] &&
        Upper(static_cast<uint8_t>(pattern[i])) != Upper(static_cast<uint8_t>(name[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<ParsedName> ParseHostName(std::string_view host) {
  const std::optional<std::string> text = cp437::FromUtf8(host);
  if (!text) return std::nullopt;
  return ParseName(*text);
}

Name83 HostMatchName(std::string_view host) {
  if (const std::optional<ParsedName> parsed = ParseHostName(host)) return parsed->name;
  Name83 out;
  out.fill(' ');
  const size_t point = host.rfind('.');
  PutHostPart(host.substr(0, point), out, 0, 8);
  if (point != std::string_view::npos) PutHostPart(host.substr(point + 1), out, 8, 3);
  return out;
}

}  // namespace pc::dosname
