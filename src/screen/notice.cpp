#include "screen/notice.h"

#include <algorithm>

#include "control/abort.h"
#include "control/types.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "screen/mesfile.h"
#include "screen/region.h"
#include "screen/video.h"

namespace {

// The frame's interior: 22 lines (rows 2 to 23, the prompt on row 24 at the
// latest) of 77 characters (columns 3 to 79). Lines beyond are not shown,
// and a line is cut at column 79.
constexpr int32_t kMaxPageLines = 22;
constexpr size_t kMaxPageLineLength = 77;

}  // namespace

void ShowNoticePage(const int16_t& messageNumber) {
  const int16_t attr = Profile.attr5;
  MessageFile file;
  Text header = ReadRecordText(file, messageNumber);
  ClearRegion(1, 1, 25, 80, attr);
  DrawFrame(1, 1, 25, 80, 2, attr);
  MessageHeader fields = ParseMessageHeader(header);

  const int16_t column = 3;
  int16_t row = 1;
  const int64_t first = fields.firstRecord;
  const int64_t last =
      std::min<int64_t>(first + int64_t{fields.lineCount}, first + kMaxPageLines - 1);
  for (int64_t r = first; r <= last; ++r) {
    Text line = ReadRecordText(file, static_cast<int32_t>(r));
    if (line.size() > kMaxPageLineLength) line.resize(kMaxPageLineLength);
    ++row;
    PrintAt(line, row, column, attr);
  }
  file.Close();
  pc::files::CloseAll();

  const int16_t promptRow = static_cast<int16_t>(row + 1);
  const int16_t promptColumn = 30;
  PrintAt("Press any key to continue...", promptRow, promptColumn, attr);
  pc::Key key = pc::M().WaitKey();
  PrintAt(Text(30, ' '), promptRow, promptColumn, attr);
  if (key.ch == 3) AbortRun();
}
