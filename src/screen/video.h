// Display adapter, pointer and positioned text.
#pragma once

#include <cstdint>

#include "control/types.h"

struct VideoState {
  int16_t cachedAdapter = 0;
  uint16_t videoSegment = 0;
  uint16_t retracePort = 0;
  uint8_t pointerFlag = 0;
};
extern VideoState Video;
// Puts the video module data back as at program start.
void ResetVideoState();

// Answers the adapter code (1 to 11), detecting it once.
int16_t DetectAdapter();
// present: -1 when a pointer driver answered the reset, else 0.
void ResetPointer(int16_t& present);
void HidePointer();
void ShowPointer();
// Writes text from (row, column) on in the attribute (255: characters only).
void PrintAt(const Text& text, const int16_t& row, const int16_t& column, const int16_t& attribute);

// Shared by the screen primitives: the text columns the BIOS reports now,
// the active page, and the retrace wait around one write.
int VideoColumns();
int VideoActivePage();
// Segment of the active page (the second page-start rule).
uint16_t ActivePageSegment();
// Waits for the start of a horizontal retrace with interrupts disabled; the
// caller does its one write and then calls EndRetraceWrite.
void BeginRetraceWrite();
void EndRetraceWrite();
