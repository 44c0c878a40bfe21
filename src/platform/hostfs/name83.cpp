/*
 * Works on 11-byte names in which bytes 0 to 7 are the base and 8 to 10 the extension, with no
 * point stored. Equal and Matches both compare through SameLetter and so agree on case.
 */
#include "platform/hostfs/name83.h"

#include "platform/cp437.h"

namespace pc::name83 {

// Raises just a to z; code page letters keep their case, unlike in SameLetter.
Name83 Upper(const Name83& name) {
  Name83 out = name;
  for (char& c : out) c = Upper(c);
  return out;
}

namespace {

bool SameLetter(char a, char b) {
  return a == b || cp437::Upper(static_cast<uint8_t>(a)) == cp437::Upper(static_cast<uint8_t>(b));
}

}  // namespace

bool Equal(const Name83& a, const Name83& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameLetter(a[i], b[i])) return false;
  }
  return true;
}

bool Matches(const Name83& pattern, const Name83& name) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && !SameLetter(pattern[i], name[i])) return false;
  }
  return true;
}

// Trims each part from its end: "AB" padded to 8 with extension "C" padded to 3 gives "AB.C".
void AppendText(const Name83& name, std::string& out) {
  size_t base = 8;
  while (base > 0 && name[base - 1] == ' ') --base;
  size_t ext = 3;
  while (ext > 0 && name[8 + ext - 1] == ' ') --ext;
  out.append(name.data(), base);
  if (ext > 0) {
    out += '.';
    out.append(name.data() + 8, ext);
  }
}

std::string ToText(const Name83& name) {
  std::string text;
  AppendText(name, text);
  return text;
}

namespace {

// A part of `length` characters from `from`: name characters, then blanks.
bool IsValidPart(const Name83& name, size_t from, size_t length) {
  bool blanks = false;
  for (size_t i = from; i < from + length; ++i) {
    auto c = static_cast<uint8_t>(name[i]);
    if (c == ' ') {
      blanks = true;
    } else if (blanks || !IsNameChar(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The first byte is tested apart because IsValidPart accepts an all-blank part, as an empty
// extension needs.
bool IsValidFileName(const Name83& name) {
  return name[0] != ' ' && IsValidPart(name, 0, 8) && IsValidPart(name, 8, 3);
}

bool IsDotName(const Name83& name) {
  return name[0] == '.';
}

}  // namespace pc::name83
