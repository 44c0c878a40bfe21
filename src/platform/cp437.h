// Code page 437 on the host: the UTF-8 spelling of code page text, and
// the readable form of a name in a report. Every direction goes through
// Cp437ToUnicode, the one table of the code page. Letter case is
// dosname's (platform/dos_names.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc::cp437 {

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
