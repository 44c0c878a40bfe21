#include "platform/fat/names.h"

#include <algorithm>
#include <cstring>

#include "platform/cp437.h"

namespace pc::fat {

namespace {

constexpr std::string_view kForbidden = "*?.,;:/\\|+=<>[]\"";

bool ValidChar(uint8_t c) {
  return c >= 0x20 && kForbidden.find(static_cast<char>(c)) == std::string_view::npos;
}

bool IsLower(uint8_t c) {
  return c >= 'a' && c <= 'z';
}
bool IsUpper(uint8_t c) {
  return c >= 'A' && c <= 'Z';
}

// A part (base or extension): valid characters, blanks only at its end.
bool ValidPart(const char* p, size_t n) {
  bool blank = false;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(p[i]);
    if (c == ' ') {
      blank = true;
    } else if (blank || !ValidChar(c)) {
      return false;
    }
  }
  return true;
}

uint8_t PartFlag(const char* p, size_t n, uint8_t flag) {
  bool lower = false;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(p[i]);
    if (IsUpper(c)) return 0;
    if (IsLower(c)) lower = true;
  }
  return lower ? flag : 0;
}

}  // namespace

uint8_t UpperAscii(uint8_t c) {
  return IsLower(c) ? static_cast<uint8_t>(c - 32) : c;
}

Name83 UpperName(const Name83& name) {
  Name83 out = name;
  for (char& c : out) c = static_cast<char>(UpperAscii(static_cast<uint8_t>(c)));
  return out;
}

uint8_t LowerCaseFlags(const Name83& name) {
  return PartFlag(name.data(), 8, caseflag::kLowerBase) |
         PartFlag(name.data() + 8, 3, caseflag::kLowerExt);
}

bool ValidFileName(const Name83& name) {
  return name[0] != ' ' && ValidPart(name.data(), 8) && ValidPart(name.data() + 8, 3);
}

std::string LabelProblem(std::string_view text) {
  if (text.empty()) return "a label needs at least one character";
  if (text.size() > 11) return "a label has at most 11 characters";
  if (text[0] == ' ') return "a label cannot begin with a blank";
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x20) return "a label cannot hold control characters";
    if (!ValidChar(c)) return std::string("a label cannot hold the character ") + ch;
  }
  return {};
}

std::optional<Name83> LabelName(std::string_view text) {
  if (!LabelProblem(text).empty()) return std::nullopt;
  Name83 out;
  out.fill(' ');
  std::copy(text.begin(), text.end(), out.begin());
  return UpperName(out);
}

std::optional<Name83> ParseName83(std::string_view text) {
  const size_t dot = text.find('.');
  const std::string_view base = text.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
  if (dot != std::string_view::npos && ext.empty()) return std::nullopt;
  Name83 out;
  out.fill(' ');
  std::copy(base.begin(), base.end(), out.begin());
  std::copy(ext.begin(), ext.end(), out.begin() + 8);
  if (base.find(' ') != std::string_view::npos || ext.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  out = UpperName(out);
  if (!ValidFileName(out)) return std::nullopt;
  return out;
}

std::string FormatName83(const Name83& name, uint8_t caseFlags) {
  auto part = [](const char* p, size_t n, bool lower) {
    std::string s(p, n);
    s.erase(s.find_last_not_of(' ') + 1);
    if (lower) {
      for (char& c : s) c = static_cast<char>(cp437::Lower(static_cast<uint8_t>(c)));
    }
    return s;
  };
  std::string out = part(name.data(), 8, caseFlags & caseflag::kLowerBase);
  const std::string ext = part(name.data() + 8, 3, caseFlags & caseflag::kLowerExt);
  if (!ext.empty()) out += "." + ext;
  return out;
}

std::string NameText(const Name83& name) {
  return std::string(name.data(), name.size());
}

std::string TrimmedLabel(const Name83& label) {
  std::string s = NameText(label);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

DosStamp StampOf(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return DosStamp{(0 << 9) | (1 << 5) | 1, 0};
  int year = tm.tm_year + 1900;
  if (year < 1980) return DosStamp{(0 << 9) | (1 << 5) | 1, 0};
  if (year > 2107) return DosStamp{(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};
  DosStamp s;
  s.date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  s.time =
      static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 59) / 2));
  return s;
}

DosStamp StampNow() {
  // The stamp changes once a second: it is worked out once a second.
  static std::time_t last = -1;
  static DosStamp stamp{};
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    stamp = StampOf(now);
    last = now;
  }
  return stamp;
}

}  // namespace pc::fat
