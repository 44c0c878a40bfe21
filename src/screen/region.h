// Frames, regions and saved rectangles, written straight into screen memory.
// Rows and columns count from 1, rectangles are inclusive; the callers keep
// every rectangle inside the screen. Attribute 255 leaves the cells' colours
// in DrawFrame and ClearRegion; PaintRegion writes it like any other value.
#pragma once

#include <cstdint>
#include <vector>

#include "control/types.h"

// An array of texts, index 0 included.
using TextArray = std::vector<Text>;

// The place in screen memory where the next cell write goes.
struct WritePlace {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

// Writes character and attribute at the write place (under the retrace wait
// when one is needed) and moves the place on by one cell. Returns nothing.
void WriteCell(WritePlace& place, const uint8_t& character, const uint8_t& attribute);
// Writes the character byte only and moves the place on by one byte; the
// caller steps over the attribute byte. Returns nothing.
void WriteCellChar(WritePlace& place, const uint8_t& character);

// Draws the frame of the rectangle in a line style (1 single, 2 double,
// 3 double horizontal, 4 double vertical, any other low byte: that
// character); the interior is not touched. Returns nothing.
void DrawFrame(const int16_t& top, const int16_t& left, const int16_t& bottom, const int16_t& right,
               const int16_t& style, const int16_t& attribute);
// Fills the rectangle with blanks in the attribute. Returns nothing.
void ClearRegion(const int16_t& top, const int16_t& left, const int16_t& bottom,
                 const int16_t& right, const int16_t& attribute);
// Sets the attribute of every cell of the rectangle, keeping the characters.
// Returns nothing.
void PaintRegion(const int16_t& top, const int16_t& left, const int16_t& bottom,
                 const int16_t& right, const int16_t& attribute);
// Copies the rectangle's cells, row by row, into buffer, which must hold
// (bottom - top + 1) * (right - left + 1) words. Returns nothing.
void SaveRegion(const int16_t& top, const int16_t& left, const int16_t& bottom,
                const int16_t& right, uint16_t* buffer);
// Copies the words saved by SaveRegion with the same corners back. Returns
// nothing.
void RestoreRegion(const int16_t& top, const int16_t& left, const int16_t& bottom,
                   const int16_t& right, const uint16_t* buffer);
// Answers the greatest length among all elements (0 for no elements).
int16_t LongestString(const TextArray& list);
