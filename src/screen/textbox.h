// TEXTBOX: a numbered message of the message file "Warn.mes" in a centred
// box with a double frame and a shadow, answered with one key.
#pragma once

#include <cstdint>

#include "control/types.h"

// Shows message messageNumber with "~" replaced by driveText and "^" by
// number, waits for one key and puts the screen back as it was. answer gets
// the key upper-cased (one character, or code 0 and the scan code for a key
// without a character; Ctrl-C is the character of code 3); hotKey gets the
// letter after the first double quote of the last line that has one, and is
// left alone when no line has one. Returns nothing; a bad message file is a
// fatal error.
void ShowMessage(const int16_t& messageNumber, Text& answer, const Text& driveText,
                 const int16_t& number, Text& hotKey);
