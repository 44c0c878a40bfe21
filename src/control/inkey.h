// Keys as texts, as the runs and the message box take them.
#pragma once

#include "control/types.h"
#include "platform/machine.h"

// Answers the key as a text: its character, or code 0 and the scan code for
// a key without a character.
Text KeyText(const pc::Key& key);
// Answers the key waiting in the keyboard as a text, without waiting; empty
// when no key waits.
Text InKey();
