// Blank-padded 8.3 names: the characters a DOS name may hold, comparison,
// wildcard matching and the NAME.EXT form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/drive.h"

namespace pc::name83 {

// True for a byte that a DOS file name may hold: letters, digits, the
// punctuation DOS allows and the bytes from 80h (wildcards, blanks, points,
// separators and control characters excluded).
inline bool IsNameChar(uint8_t c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~";
  return c != 0 && kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}
// c with a to z upper-cased.
inline char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
// The name with a to z upper-cased.
Name83 Upper(const Name83& name);
// True when both names are the same, letters compared without case (a to z
// and the code page's pairs, cp437::Upper).
bool Equal(const Name83& a, const Name83& b);
// True when name matches pattern: "?" in the pattern matches any character
// (a padding blank included), letters compared without case as by Equal.
bool Matches(const Name83& pattern, const Name83& name);
// "NAME.EXT" of a blank-padded name; "NAME" when the extension is blank.
std::string ToText(const Name83& name);
// Appends ToText(name) to out.
void AppendText(const Name83& name, std::string& out);
// True for a name that a file may be created under: a first character and
// then only name characters, each part blank only at its end.
bool IsValidFileName(const Name83& name);
// True for the names of the "." and ".." entries (a point at the start).
bool IsDotName(const Name83& name);

}  // namespace pc::name83
