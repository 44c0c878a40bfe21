#include "platform/fat/names.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_names.h"

namespace pc::fat {

namespace {

bool IsLabelChar(uint8_t c) {
  return c == ' ' || dosname::IsNameChar(c);
}

}  // namespace

std::string LabelProblem(std::string_view text) {
  if (text.empty()) return "a label needs at least one character";
  if (text.size() > 11) return "a label has at most 11 characters";
  if (text[0] == ' ') return "a label cannot begin with a blank";
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == 0x7F) return "a label cannot hold control characters";
    if (!IsLabelChar(c)) return std::string("a label cannot hold the character ") + ch;
  }
  return {};
}

std::optional<Name83> LabelName(std::string_view text) {
  if (!LabelProblem(text).empty()) return std::nullopt;
  Name83 out;
  out.fill(' ');
  std::copy(text.begin(), text.end(), out.begin());
  return dosname::Upper(out);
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
