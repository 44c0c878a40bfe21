// Code page 437 as DOS names use it: the case pairs of its letters, the
// UTF-8 spelling of a name on the host, and the readable form of a name
// in a report. Every direction goes through Cp437ToUnicode, the one table
// of the code page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc::cp437 {

// The upper-case letter of c: a to z, and the code page's own pairs (ä Ä,
// é É, ü Ü, ö Ö, å Å, æ Æ, ç Ç, ñ Ñ); every other byte as it is (â, ß and
// the other letters without an upper-case form stay, as DOS leaves them).
uint8_t Upper(uint8_t c);
// The lower-case letter of c, the reverse of Upper; every other byte as it is.
uint8_t Lower(uint8_t c);
inline bool IsUpper(uint8_t c) {
  return Lower(c) != c;
}
inline bool IsLower(uint8_t c) {
  return Upper(c) != c;
}

// Decodes one UTF-8 character of text at pos and moves pos past it; false
// (pos unchanged) for a malformed sequence, an overlong form, a surrogate or
// a code point past U+10FFFF.
bool NextUtf8(std::string_view text, size_t& pos, char32_t& out);

// The code page's byte for code point u: itself below 80h, the byte whose
// character u is from 80h; nullopt when the code page has no such character
// (and for the pictures the table shows for control bytes).
std::optional<uint8_t> FromUnicode(char32_t u);

// The code page bytes of UTF-8 text; nullopt when the text is no valid
// UTF-8 or holds a character the code page lacks.
std::optional<std::string> FromUtf8(std::string_view utf8);
// The UTF-8 spelling of code page text, byte for byte (for names, which
// hold no control bytes).
std::string ToUtf8(std::string_view text);
// UTF-8 text with each letter that has a pair in the code page upper-cased
// (a to z among them), every other byte as it is: host names that spell
// one DOS name in any case have the same folded form, of the same length.
std::string FoldedUtf8(std::string_view utf8);
// Code page text as a report on the host shows it: UTF-8, with each control
// byte (below 20h, and 7Fh) as \xNN.
std::string Shown(std::string_view text);
// Host text (a path, a message that holds one) as a report shows it: its
// UTF-8 characters as they are; control characters (C0, DEL, C1) and bytes
// that form no UTF-8 character as \xNN. A line end is a control character:
// one line of a report, shown, is one line on the terminal.
std::string ShownHost(std::string_view text);
// A report of whole lines, each ending in a line end, as the terminal is to
// show it: each line through ShownHost, its line end kept. Every part of a
// line taken from a name, a path or a word of the user is shown already
// (Shown or ShownHost): a line end in it would start a line of its own here.
// Text that is shown already stays as it is.
std::string ShownLines(std::string_view report);

}  // namespace pc::cp437
