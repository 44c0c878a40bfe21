// Text read from a disk or the host as floppyset-disk prints it: never a
// byte that a terminal takes as a control (an escape sequence in a crafted
// label or file name), every character readable. Names and labels go
// through pc::cp437::Shown, host text through pc::cp437::ShownHost; here are
// the columns and dates of the listings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>


namespace shown {

// The characters of UTF-8 text (each counted as one column).
inline size_t Width(std::string_view utf8) {
  size_t n = 0;
  for (char ch : utf8) n += (static_cast<uint8_t>(ch) & 0xC0) != 0x80;
  return n;
}

// UTF-8 text followed by blanks to width columns.
inline std::string Padded(std::string_view utf8, size_t width) {
  std::string out(utf8);
  for (size_t n = Width(utf8); n < width; ++n) out += ' ';
  return out;
}

// A DOS date and time as DIR shows them: "05-21-2024  9:07p".
inline std::string DateText(uint16_t date, uint16_t time) {
  char buf[32];
  const int hour = time >> 11;
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d  %2d:%02d%c", (date >> 5) & 0x0F, date & 0x1F,
                1980 + (date >> 9), hour % 12 == 0 ? 12 : hour % 12, (time >> 5) & 0x3F,
                hour < 12 ? 'a' : 'p');
  return buf;
}

// A DOS date and time as a report shows them: "2024-05-21 21:07".
inline std::string StampText(uint16_t date, uint16_t time) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", 1980 + (date >> 9), (date >> 5) & 0x0F,
                date & 0x1F, time >> 11, (time >> 5) & 0x3F);
  return buf;
}

}  // namespace shown
