// Keys as the PC keyboard BIOS gives them (character code and scan code),
// and the code page 437 side of typed text. Shared by both front ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/cp437.h"
#include "platform/machine.h"

namespace pc {

// PC scan codes of the keys without a character.
namespace scan {
constexpr uint8_t kEsc = 0x01;
constexpr uint8_t kBackspace = 0x0E;
constexpr uint8_t kTab = 0x0F;
constexpr uint8_t kEnter = 0x1C;
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kPgUp = 0x49;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kPgDn = 0x51;
constexpr uint8_t kIns = 0x52;
constexpr uint8_t kDel = 0x53;
}  // namespace scan

enum class KeyModifier { kNone, kShift, kCtrl, kAlt };

// The key that types code page 437 character ch on a US keyboard: its scan
// code with it, or scan code 0 for characters no key has.
Key KeyForCharacter(uint8_t ch);
// Function key n (1 to 12) with a modifier; answers nullopt for another n.
std::optional<Key> FunctionKey(int n, KeyModifier modifier);
// Alt with a letter (either case): character 0 and the letter's scan code;
// nullopt for anything but a letter.
std::optional<Key> AltLetter(char letter);
// A key by its name as key scripts write it ("Enter", "F1", "Ctrl-C",
// "Alt-X", "PgDn", ...), in any case; nullopt for an unknown name.
std::optional<Key> NamedKey(std::string_view name);

// The code page 437 byte that shows Unicode character u; nullopt when the
// code page has none. Control characters map to themselves.
std::optional<uint8_t> UnicodeToCp437(char32_t u);
// Decodes one UTF-8 character (the code page's own decoder).
using cp437::NextUtf8;

}  // namespace pc
