// The full-screen notice page.
#pragma once

#include <cstdint>

// Shows message messageNumber of "Warn.mes" over the whole screen in a
// double frame (attribute Profile.attr5), closes every open file and waits
// for one key. Returns on any key but Ctrl-C, which ends the program through
// AbortRun.
void ShowNoticePage(const int16_t& messageNumber);
