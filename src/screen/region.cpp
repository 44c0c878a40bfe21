#include "screen/region.h"

#include <algorithm>

#include "platform/machine.h"
#include "screen/video.h"

namespace {

struct FramePieces {
  uint8_t horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
};

FramePieces PiecesFor(uint8_t style) {
  switch (style) {
    case 1:
      return {0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9};
    case 2:
      return {0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC};
    case 3:
      return {0xCD, 0xB3, 0xD5, 0xB8, 0xD4, 0xBE};
    case 4:
      return {0xC4, 0xBA, 0xD6, 0xB7, 0xD3, 0xBD};
    default:
      return {style, style, style, style, style, style};
  }
}

// Byte offset of the cell (row, column) from the start of a page.
uint16_t CellOffset(int row, int column, int columns) {
  return static_cast<uint16_t>(2 * ((row - 1) * columns + (column - 1)));
}

bool RetraceWaitNeeded() {
  return (Video.retracePort & 0xFF) != 0;
}

void EnsureDetected() {
  if (Video.videoSegment == 0) DetectAdapter();
}

}  // namespace

void WriteCell(WritePlace& place, const uint8_t& character, const uint8_t& attribute) {
  pc::Machine& m = pc::M();
  bool wait = RetraceWaitNeeded();
  if (wait) BeginRetraceWrite();
  m.PokeWord(place.segment, place.offset, static_cast<uint16_t>(character | (attribute << 8)));
  if (wait) EndRetraceWrite();
  place.offset = static_cast<uint16_t>(place.offset + 2);
}

void WriteCellChar(WritePlace& place, const uint8_t& character) {
  pc::Machine& m = pc::M();
  bool wait = RetraceWaitNeeded();
  if (wait) BeginRetraceWrite();
  m.Poke(place.segment, place.offset, character);
  if (wait) EndRetraceWrite();
  place.offset = static_cast<uint16_t>(place.offset + 1);
}

void DrawFrame(const int16_t& top, const int16_t& left, const int16_t& bottom, const int16_t& right,
               const int16_t& style, const int16_t& attribute) {
  EnsureDetected();
  int columns = VideoColumns();
  FramePieces pieces = PiecesFor(static_cast<uint8_t>(style & 0xFF));
  uint8_t attr = static_cast<uint8_t>(attribute & 0xFF);
  bool charactersOnly = attr == 255;
  WritePlace place{Video.videoSegment, 0};
  auto put = [&](uint8_t character) {
    if (charactersOnly) {
      WriteCellChar(place, character);
      place.offset = static_cast<uint16_t>(place.offset + 1);
    } else {
      WriteCell(place, character, attr);
    }
  };
  int innerWidth = right - left - 1;

  place.offset = CellOffset(top, left, columns);
  put(pieces.topLeft);
  for (int i = 0; i < innerWidth; ++i) put(pieces.horizontal);
  put(pieces.topRight);
  for (int row = top + 1; row <= bottom - 1; ++row) {
    place.offset = CellOffset(row, left, columns);
    put(pieces.vertical);
    place.offset = CellOffset(row, right, columns);
    put(pieces.vertical);
  }
  place.offset = CellOffset(bottom, left, columns);
  put(pieces.bottomLeft);
  for (int i = 0; i < innerWidth; ++i) put(pieces.horizontal);
  put(pieces.bottomRight);
}

void ClearRegion(const int16_t& top, const int16_t& left, const int16_t& bottom,
                 const int16_t& right, const int16_t& attribute) {
  EnsureDetected();
  pc::Machine& m = pc::M();
  int columns = VideoColumns();
  uint16_t segment = Video.videoSegment;
  uint8_t attr = static_cast<uint8_t>(attribute & 0xFF);
  bool charactersOnly = attr == 255;
  bool wait = RetraceWaitNeeded();
  uint16_t blank = static_cast<uint16_t>(' ' | (attr << 8));
  for (int row = top; row <= bottom; ++row) {
    uint16_t offset = CellOffset(row, left, columns);
    for (int column = left; column <= right; ++column) {
      if (wait) BeginRetraceWrite();
      if (charactersOnly) {
        m.Poke(segment, offset, ' ');
      } else {
        m.PokeWord(segment, offset, blank);
      }
      if (wait) EndRetraceWrite();
      offset = static_cast<uint16_t>(offset + 2);
    }
  }
}

void PaintRegion(const int16_t& top, const int16_t& left, const int16_t& bottom,
                 const int16_t& right, const int16_t& attribute) {
  EnsureDetected();
  pc::Machine& m = pc::M();
  int columns = VideoColumns();
  uint16_t segment = ActivePageSegment();
  uint8_t attr = static_cast<uint8_t>(attribute & 0xFF);
  bool wait = RetraceWaitNeeded();
  HidePointer();
  for (int row = top; row <= bottom; ++row) {
    uint16_t offset = CellOffset(row, left, columns);
    for (int column = left; column <= right; ++column) {
      if (wait) BeginRetraceWrite();
      m.Poke(segment, static_cast<uint16_t>(offset + 1), attr);
      if (wait) EndRetraceWrite();
      offset = static_cast<uint16_t>(offset + 2);
    }
  }
  ShowPointer();
}

void SaveRegion(const int16_t& top, const int16_t& left, const int16_t& bottom,
                const int16_t& right, uint16_t* buffer) {
  EnsureDetected();
  pc::Machine& m = pc::M();
  int columns = VideoColumns();
  uint16_t segment = ActivePageSegment();
  bool wait = RetraceWaitNeeded();
  HidePointer();
  for (int row = top; row <= bottom; ++row) {
    uint16_t offset = CellOffset(row, left, columns);
    for (int column = left; column <= right; ++column) {
      if (wait) BeginRetraceWrite();
      *buffer++ = m.PeekWord(segment, offset);
      if (wait) EndRetraceWrite();
      offset = static_cast<uint16_t>(offset + 2);
    }
  }
  ShowPointer();
}

void RestoreRegion(const int16_t& top, const int16_t& left, const int16_t& bottom,
                   const int16_t& right, const uint16_t* buffer) {
  EnsureDetected();
  pc::Machine& m = pc::M();
  int columns = VideoColumns();
  uint16_t segment = ActivePageSegment();
  bool wait = RetraceWaitNeeded();
  HidePointer();
  for (int row = top; row <= bottom; ++row) {
    uint16_t offset = CellOffset(row, left, columns);
    for (int column = left; column <= right; ++column) {
      if (wait) BeginRetraceWrite();
      m.PokeWord(segment, offset, *buffer++);
      if (wait) EndRetraceWrite();
      offset = static_cast<uint16_t>(offset + 2);
    }
  }
  ShowPointer();
}

int16_t LongestString(const TextArray& list) {
  uint16_t longest = 0;
  for (const Text& element : list) {
    longest = std::max(longest, static_cast<uint16_t>(element.size()));
  }
  return static_cast<int16_t>(longest);
}
