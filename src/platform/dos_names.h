// DOS file names, the one place of their rules: the letter case of code
// page 437 (a to z and the page's own pairs), which names DOS holds, how a
// pattern matches a name as DOS reads it, and the forms a name takes (the
// blank-padded 8.3 form of a directory, "NAME.EXT"). The working directory,
// the FAT volumes, the emulated DOS, the runs, the reports and the disk
// tool all ask here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drive.h"

namespace pc::dosname {

// Answers the upper-case letter of c: a to z, and the code page's own pairs
// (ä Ä, é É, ü Ü, ö Ö, å Å, æ Æ, ç Ç, ñ Ñ); every other byte as it is (â,
// ß and the other letters without an upper-case form stay, as DOS leaves
// them).
uint8_t Upper(uint8_t c);
// Answers the lower-case letter of c, the reverse of Upper; every other byte as it is.
uint8_t Lower(uint8_t c);
// Answers true for an upper-case letter that has a lower-case one.
inline bool IsUpper(uint8_t c) {
  return Lower(c) != c;
}
// Answers true for a lower-case letter that has an upper-case one.
inline bool IsLower(uint8_t c) {
  return Upper(c) != c;
}
// Answers c with a to z upper-cased only: drive letters and the host's
// ASCII words (image extensions, sizes), which hold no code page letters.
char UpperAscii(char c);
// Answers the name with each letter upper-cased (Upper).
Name83 Upper(const Name83& name);
// Answers true when both are one name: equal but for letter case (Upper).
bool SameName(const Name83& a, const Name83& b);
// Answers the lower-case flags (caseflag::) of the parts that hold letters
// with a case, all of them lower case.
uint8_t LowerCaseFlags(const Name83& name);
// Answers UTF-8 text with each letter that has a pair in the code page
// upper-cased (a to z among them), every other byte as it is: host names
// that spell one DOS name in any case have the same folded form, of the
// same length.
std::string FoldedUtf8(std::string_view utf8);

// Answers true for a byte that a DOS file name may hold: letters, digits,
// the punctuation DOS allows (! # $ % & ' ( ) - @ ^ _ ` { } ~) and the
// bytes from 80h; never a wildcard, blank, point, separator, 7Fh or other
// control character.
bool IsNameChar(uint8_t c);
// Answers true for a name that a file may bear: a first character, then
// name characters only, each part blank only at its end.
bool IsValidName(const Name83& name);

// A name read from text: the blank-padded form upper-cased, and the
// lower-case flags of the text's parts.
struct ParsedName {
  Name83 name{};
  uint8_t caseFlags = 0;
};
// Answers "README.TXT", "readme.txt" or "café.txt" (code page text) as an
// 8.3 name: a base of 1 to 8 and an extension of 0 to 3 name characters,
// one point between them and only when an extension follows. nullopt for
// any other text.
std::optional<ParsedName> ParseName(std::string_view text);
// Answers the 8.3 name that a host name (UTF-8) spells in code page 437, as
// ParseName reads it; nullopt when it spells none (no UTF-8, a character
// the code page lacks, no valid 8.3 name).
std::optional<ParsedName> ParseHostName(std::string_view host);
// Answers the "NAME.EXT" form of a blank-padded name ("NAME" when the
// extension is blank); a part whose flag (caseflag::) is given is lowered.
std::string ToText(const Name83& name, uint8_t caseFlags = 0);
// Appends ToText(name, caseFlags) to out.
void AppendText(const Name83& name, std::string& out, uint8_t caseFlags = 0);

// Reads one part of a path (code page text) as DOS reads it into the
// blank-padded form, upper-cased: the part splits at its point into 8 and 3
// characters, longer parts are cut, trailing blanks do not count; with
// wildcards, "*" fills the rest of its part with "?" and what follows it in
// that part is ignored. Answers false when the part can be no name (a
// character no name holds, a second point, an empty base).
bool PackName(std::string_view part, bool wildcards, Name83& out);
// Answers true when the pattern (as PackName reads it) takes the name: "?"
// takes any character and the blank fill, every other character the same
// letter in either case.
bool Matches(const Name83& pattern, const Name83& name);
// Answers the name a host name (UTF-8) is matched under: its DOS name when
// it is an 8.3 name; else, as DOS would read it if it were one, its part
// before the last point and its extension, upper-cased, cut to 8 and 3
// characters (a character the code page lacks stands as a byte that only
// "?" takes).
Name83 HostMatchName(std::string_view host);

}  // namespace pc::dosname
